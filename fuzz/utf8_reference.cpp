/*
 * A reference UTF-8 decoder: validLength decodes one sequence at a time, and IsValidUTF8 and
 * ReplaceInvalidUTF8 both step through the text with it.
 */
#include "fuzz/utf8_reference.h"

#include <cstdint>

namespace fuzz {
namespace {

// The byte count of the valid sequence at text[at], or 0. Decodes the code
// point first and judges it afterwards, unlike the table-driven scanners it
// checks.
size_t validLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length;
  uint32_t code;
  uint32_t smallest;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  // Guards against a truncated sequence at the end of the text.
  if (text.size() - at < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Rejects overlong, surrogate and out-of-range code points. For example, C0 80 decodes to 0,
  // below 0x80; ED A0 80 decodes to 0xD800; F4 90 80 80 decodes to 0x110000.
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool IsValidUTF8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = validLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string ReplaceInvalidUTF8(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = validLength(text, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Advancing by one byte gives each bad byte its own U+FFFD, so C0 80 becomes two
      // replacements.
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace fuzz
