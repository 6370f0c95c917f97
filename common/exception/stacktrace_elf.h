// elfImage: an ELF file on disk, mapped read-only, as the symbol lookup
// needs it: its sections by name, its build ID and its function symbols.
//
// Only 64-bit little-endian files are read (the targets are x86-64 and
// arm64 Linux). Open fails (an empty pointer) for anything else, and for a
// file that cannot be opened or mapped; everything read from a mapped file is
// bounds-checked, so a truncated or corrupt file yields missing sections or
// symbols, never a read outside the mapping. Compressed sections count as
// missing.
//
// Thread-safe after Open: every member only reads the mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace exception {

class elfImage {
 public:
  // Maps the file at path; empty when it is no readable ELF file of ours.
  static std::unique_ptr<elfImage> Open(const std::string& path);
  ~elfImage();
  elfImage(const elfImage&) = delete;
  elfImage& operator=(const elfImage&) = delete;

  // The contents of the section of that name; empty when it is absent, has
  // no bytes in the file, or is compressed.
  std::string_view Section(std::string_view name) const;

  // The GNU build ID (raw bytes) from the file's notes; empty when none.
  std::string_view BuildId() const;

  // The function symbol whose extent holds the link-time address addr, from
  // the full symbol table or else the dynamic one: its name as stored
  // (mangled), or empty text.
  std::string_view FunctionSymbol(uint64_t addr) const;

 private:
  elfImage(const void* map, size_t size) : file_(static_cast<const char*>(map), size) {}

  // The section header at index, as bytes; empty when out of range.
  std::string_view sectionHeader(size_t index) const;
  std::string_view sectionBytes(std::string_view header) const;
  std::string_view symbolIn(uint32_t table_type, uint64_t addr) const;

  std::string_view file_;  // the whole mapped file
};

// The GNU build ID in a run of ELF notes (a PT_NOTE segment or an SHT_NOTE
// section), or empty text.
std::string_view BuildIdInNotes(std::string_view notes, size_t alignment);

}  // namespace exception
