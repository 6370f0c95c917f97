/*
 * Maps an ELF file read-only and reads it as a byte view: Open checks the identification and
 * header-entry size, and the section lookups walk the section header table. Section finds a
 * section by matching names against the section-name string table. BuildId scans note sections for
 * the GNU build ID, and FunctionSymbol searches the full symbol table, then the dynamic one, for a
 * function whose extent holds an address. Each field is read through byteReader with offset
 * checks, so a damaged file gives zero fields and empty views instead of reads outside the
 * mapping.
 */
#include "common/exception/stacktrace_elf.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/exception/stacktrace_reader.h"

namespace exception {
namespace {

// Field offsets in the 64-bit ELF structures (read through byteReader, so
// that a short or misaligned file cannot be read past its end).
constexpr size_t kShName = offsetof(Elf64_Shdr, sh_name);
constexpr size_t kShType = offsetof(Elf64_Shdr, sh_type);
constexpr size_t kShFlags = offsetof(Elf64_Shdr, sh_flags);
constexpr size_t kShOffset = offsetof(Elf64_Shdr, sh_offset);
constexpr size_t kShSize = offsetof(Elf64_Shdr, sh_size);
constexpr size_t kShLink = offsetof(Elf64_Shdr, sh_link);
constexpr size_t kShAlign = offsetof(Elf64_Shdr, sh_addralign);

// Reads a little-endian field of width bytes at offset; 0 when it lies outside bytes, which
// callers treat like an empty count or a missing section.
uint64_t field(std::string_view bytes, size_t offset, size_t width) {
  byteReader reader(bytes);
  reader.seek(offset);
  const uint64_t value = reader.fixed(width);
  return reader.ok() ? value : 0;
}

}  // namespace

std::unique_ptr<elfImage> elfImage::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* map = MAP_FAILED;
  // Only regular files at least as large as the ELF header are mapped, so the identification bytes
  // read below are present.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<size_t>(st.st_size) >= sizeof(Elf64_Ehdr)) {
    map = ::mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (map == MAP_FAILED) return nullptr;
  // From here the image owns the mapping, and its destructor unmaps it on every return that
  // follows.
  std::unique_ptr<elfImage> image(new elfImage(map, st.st_size));
  const std::string_view ident = image->file_.substr(0, EI_NIDENT);
  if (ident.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG) ||
      ident[EI_CLASS] != ELFCLASS64 || ident[EI_DATA] != ELFDATA2LSB ||
      field(image->file_, offsetof(Elf64_Ehdr, e_shentsize), 2) != sizeof(Elf64_Shdr)) {
    return nullptr;
  }
  return image;
}

elfImage::~elfImage() { ::munmap(const_cast<char*>(file_.data()), file_.size()); }

std::string_view elfImage::sectionHeader(size_t index) const {
  const uint64_t table = field(file_, offsetof(Elf64_Ehdr, e_shoff), 8);
  const uint64_t count = field(file_, offsetof(Elf64_Ehdr, e_shnum), 2);
  // Checking table against the size first keeps the subtraction below from wrapping; index is
  // below a 16-bit count, so index * 64 cannot overflow.
  if (index >= count || table > file_.size()) return {};
  const uint64_t at = table + index * sizeof(Elf64_Shdr);
  if (at > file_.size() || file_.size() - at < sizeof(Elf64_Shdr)) return {};
  return file_.substr(at, sizeof(Elf64_Shdr));
}

std::string_view elfImage::sectionBytes(std::string_view header) const {
  // SHT_NOBITS sections, .bss among them, take no bytes in the file, so their offset and size
  // describe nothing that could be read.
  if (header.empty() || field(header, kShType, 4) == SHT_NOBITS) return {};
  const uint64_t offset = field(header, kShOffset, 8);
  const uint64_t size = field(header, kShSize, 8);
  if (offset > file_.size() || size > file_.size() - offset) return {};
  return file_.substr(offset, size);
}

std::string_view elfImage::Section(std::string_view name) const {
  const std::string_view names =
      sectionBytes(sectionHeader(field(file_, offsetof(Elf64_Ehdr, e_shstrndx), 2)));
  const uint64_t count = field(file_, offsetof(Elf64_Ehdr, e_shnum), 2);
  // Index 0 is the null section header in ELF, so the scan starts at 1.
  for (size_t i = 1; i < count; ++i) {
    const std::string_view header = sectionHeader(i);
    if (header.empty()) break;
    if (textAt(names, field(header, kShName, 4)) != name) continue;
    // Compressed sections would need inflating before DWARF could be read, so they count as
    // absent.
    if (field(header, kShFlags, 8) & SHF_COMPRESSED) return {};
    return sectionBytes(header);
  }
  return {};
}

std::string_view elfImage::BuildId() const {
  const uint64_t count = field(file_, offsetof(Elf64_Ehdr, e_shnum), 2);
  for (size_t i = 1; i < count; ++i) {
    const std::string_view header = sectionHeader(i);
    if (header.empty()) break;
    if (field(header, kShType, 4) != SHT_NOTE) continue;
    const std::string_view id =
        BuildIdInNotes(sectionBytes(header), field(header, kShAlign, 8) == 8 ? 8 : 4);
    if (!id.empty()) return id;
  }
  return {};
}

std::string_view elfImage::symbolIn(uint32_t table_type, uint64_t addr) const {
  const uint64_t count = field(file_, offsetof(Elf64_Ehdr, e_shnum), 2);
  for (size_t i = 1; i < count; ++i) {
    const std::string_view header = sectionHeader(i);
    if (header.empty()) break;
    if (field(header, kShType, 4) != table_type) continue;
    const std::string_view symbols = sectionBytes(header);
    // sh_link of a symbol table gives the index of its string table.
    const std::string_view names = sectionBytes(sectionHeader(field(header, kShLink, 4)));
    // Of several symbols for one function (aliases), a global name is the
    // one its callers know.
    std::string_view found;
    bool found_global = false;
    // A linear pass (the table is not sorted): tens of microseconds, and
    // nothing allocated.
    for (size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.size(); at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, symbols.data() + at, sizeof symbol);  // the file need not be aligned
      const uint8_t type = ELF64_ST_TYPE(symbol.st_info);
      if (type != STT_FUNC && type != STT_GNU_IFUNC) continue;
      // Undefined symbols are references to other images and have no code here.
      if (symbol.st_shndx == SHN_UNDEF) continue;
      // Symbol extents are [st_value, st_value + st_size); a symbol of size 0 never matches.
      if (addr < symbol.st_value || addr - symbol.st_value >= symbol.st_size) continue;
      const bool global = ELF64_ST_BIND(symbol.st_info) != STB_LOCAL;
      // The first name found is kept, and later ones replace it only when it is local and they are
      // global. Local, then global, then global again keeps the first global.
      if (!found.empty() && (found_global || !global)) continue;
      const std::string_view name = textAt(names, symbol.st_name);
      if (name.empty()) continue;
      found = name;
      found_global = global;
    }
    if (!found.empty()) return found;
  }
  return {};
}

std::string_view elfImage::FunctionSymbol(uint64_t addr) const {
  std::string_view name = symbolIn(SHT_SYMTAB, addr);
  // The dynamic table is used only when the full table is absent (stripped files) or names nothing
  // at addr.
  return name.empty() ? symbolIn(SHT_DYNSYM, addr) : name;
}

// Walks the note headers (name size, descriptor size, type), skipping each padded name and
// descriptor, until it finds a build-ID note owned by "GNU" or the notes end or are truncated.
std::string_view BuildIdInNotes(std::string_view notes, size_t alignment) {
  byteReader reader(notes);
  const auto aligned = [alignment](uint64_t size) {
    // Rounds up to the alignment, which must be a power of two: 20 becomes 20 with alignment 4 and
    // 24 with alignment 8.
    return (size + alignment - 1) & ~(alignment - 1);
  };
  while (!reader.atEnd()) {
    const uint32_t name_size = reader.u32();
    const uint32_t desc_size = reader.u32();
    const uint32_t type = reader.u32();
    const size_t name_at = reader.offset();
    reader.skip(aligned(name_size));
    const size_t desc_at = reader.offset();
    reader.skip(aligned(desc_size));
    if (!reader.ok()) return {};
    if (type == NT_GNU_BUILD_ID && name_size == 4 &&
        notes.substr(name_at, 4) == std::string_view("GNU\0", 4)) {
      return notes.substr(desc_at, desc_size);
    }
  }
  return {};
}

}  // namespace exception
