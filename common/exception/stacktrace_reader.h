// byteReader: a bounds-checked little-endian reader over bytes of an ELF
// file (debug sections, notes, symbol tables), for the symbol lookup.
//
// The bytes come from a file on disk and may be truncated or corrupt: a read
// past the end yields zeros and marks the reader failed (ok() turns false);
// it never reads outside its span. Callers check ok() once after a group of
// reads instead of after each one.
//
// Thread-safe: a reader is a small value over memory nobody changes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace exception {

class byteReader {
 public:
  byteReader() = default;
  explicit byteReader(std::string_view bytes) : data_(bytes) {}

  bool ok() const { return ok_; }
  size_t offset() const { return offset_; }
  size_t size() const { return data_.size(); }
  bool atEnd() const { return offset_ >= data_.size(); }
  std::string_view bytes() const { return data_; }

  // Moves to an absolute offset; past the end fails the reader.
  void seek(size_t offset) {
    if (offset > data_.size()) {
      fail();
      return;
    }
    offset_ = offset;
  }
  void skip(uint64_t count) {
    if (count > data_.size() - offset_) {
      fail();
      return;
    }
    offset_ += count;
  }

  uint8_t u8() { return static_cast<uint8_t>(fixed(1)); }
  uint16_t u16() { return static_cast<uint16_t>(fixed(2)); }
  uint32_t u24() { return static_cast<uint32_t>(fixed(3)); }
  uint32_t u32() { return static_cast<uint32_t>(fixed(4)); }
  uint64_t u64() { return fixed(8); }
  // A value of 1 to 8 bytes.
  uint64_t fixed(size_t width) {
    if (width > 8 || width > data_.size() - offset_) {
      fail();
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      value |= static_cast<uint64_t>(static_cast<uint8_t>(data_[offset_ + i])) << (8 * i);
    }
    offset_ += width;
    return value;
  }

  uint64_t uleb() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (atEnd()) {
        fail();
        return 0;
      }
      const uint8_t byte = static_cast<uint8_t>(data_[offset_++]);
      if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  int64_t sleb() {
    uint64_t value = 0;
    int shift = 0;
    uint8_t byte = 0;
    do {
      if (atEnd()) {
        fail();
        return 0;
      }
      byte = static_cast<uint8_t>(data_[offset_++]);
      if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) value |= ~uint64_t{0} << shift;
    return static_cast<int64_t>(value);
  }

  // A NUL-terminated text; its bytes stay in the span.
  std::string_view cstr() {
    const size_t left = data_.size() - offset_;
    const void* nul = left == 0 ? nullptr : std::memchr(data_.data() + offset_, 0, left);
    if (nul == nullptr) {
      fail();
      return {};
    }
    const size_t length = static_cast<const char*>(nul) - (data_.data() + offset_);
    std::string_view text = data_.substr(offset_, length);
    offset_ += length + 1;
    return text;
  }

  // The length field that opens a DWARF unit: 32-bit, or 0xffffffff and a
  // 64-bit length (then dwarf64 is set). Returns the unit's end offset,
  // checked against the span.
  size_t unitEnd(bool& dwarf64) {
    uint64_t length = u32();
    dwarf64 = length == 0xffffffff;
    if (dwarf64) length = u64();
    if (!ok_ || length > data_.size() - offset_) {
      fail();
      return offset_;
    }
    return offset_ + length;
  }

  void fail() {
    ok_ = false;
    offset_ = data_.size();
  }

 private:
  std::string_view data_;
  size_t offset_ = 0;
  bool ok_ = true;
};

// The NUL-terminated text at offset in a string section, or empty text when
// the offset or the terminator lies outside it.
inline std::string_view textAt(std::string_view section, uint64_t offset) {
  if (offset >= section.size()) return {};
  byteReader reader(section);
  reader.seek(offset);
  std::string_view text = reader.cstr();
  return reader.ok() ? text : std::string_view();
}

}  // namespace exception
