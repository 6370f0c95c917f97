#include "common/json/escape.h"

#include <array>
#include <cstddef>

namespace json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// For each ASCII byte, what replaces it: 0 keeps the byte, 'u' asks for the
// \u00XX form, any other letter is the character after the backslash.
constexpr std::array<char, 128> makeAsciiEscapes() {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = 'u';
  table['>'] = 'u';
  table['&'] = 'u';
  return table;
}
constexpr std::array<char, 128> kAsciiEscapes = makeAsciiEscapes();

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence that starts at text[i] (whose byte is
// at least 0x80), or 0 when that byte does not start one. Overlong forms,
// UTF-16 surrogates, code points above U+10FFFF and cut-off sequences are all
// invalid; only the first byte is then replaced, and decoding resumes at the
// next byte.
std::size_t validSequenceLength(std::string_view text, std::size_t i) {
  const auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte_at(i);
  const std::size_t left = text.size() - i;

  // The allowed range of the second byte narrows for a few lead bytes; the
  // remaining bytes are plain continuation bytes.
  unsigned char low = 0x80, high = 0xBF;
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // a stray continuation byte, C0, C1 or F5..FF
  }
  if (left < length) return 0;
  const unsigned char second = byte_at(i + 1);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(byte_at(i + k))) return 0;
  }
  return length;
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t copied = 0;  // text[copied, i) is waiting to be copied unchanged
  std::size_t i = 0;
  const auto flush = [&] { out.append(text.substr(copied, i - copied)); };

  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char escape = kAsciiEscapes[c];
      if (escape == 0) {
        ++i;
        continue;
      }
      flush();
      out.push_back('\\');
      if (escape == 'u') {
        const char digits[] = {'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
        out.append(digits, sizeof digits);
      } else {
        out.push_back(escape);
      }
      copied = ++i;
      continue;
    }

    const std::size_t length = validSequenceLength(text, i);
    if (length == 0) {
      flush();
      out.append("\\ufffd");
      copied = ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (last == 0xA8 || last == 0xA9) {
        flush();
        out.append(last == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
        copied = i;
        continue;
      }
    }
    i += length;
  }
  flush();
  out.push_back('"');
}

}  // namespace json
