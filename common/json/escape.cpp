#include "common/json/escape.h"

#include <array>
#include <cstddef>

#include "common/json/utf8.h"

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

    const std::size_t length = ValidSequenceLength(text, i);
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
