/*
 * Encodes bytes three at a time into four alphabet characters and pads a short tail with "=".
 * Decoding gathers quanta of up to four alphabet characters, skipping line breaks, and checks the
 * padding by hand. kDecodeMap is built at compile time and turns each byte into its six-bit value
 * or kNotInAlphabet. Every decode failure reports a byte offset through corruptInput.
 */
#include "common/plugin/protocol/base64.h"

#include <array>
#include <cstdint>

namespace protocol {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr uint8_t kNotInAlphabet = 0xff;

constexpr std::array<uint8_t, 256> makeDecodeMap() {
  std::array<uint8_t, 256> map{};
  // Bytes the loop below does not set keep kNotInAlphabet, including "=", "\r" and "\n"; the
  // decoder tests for those itself.
  map.fill(kNotInAlphabet);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    map[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return map;
}

constexpr std::array<uint8_t, 256> kDecodeMap = makeDecodeMap();

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

size_t skipLineBreaks(std::string_view text, size_t at) {
  while (at < text.size() && isLineBreak(text[at])) ++at;
  return at;
}

uint32_t byteAt(std::string_view bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }

std::unexpected<exception::Error> corruptInput(size_t offset) {
  return std::unexpected(exception::Errorf("illegal base64 data at input byte %d", offset));
}

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  // Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group =
        byteAt(bytes, i) << 16 | byteAt(bytes, i + 1) << 8 | byteAt(bytes, i + 2);
    out += kAlphabet[group >> 18 & 0x3f];
    out += kAlphabet[group >> 12 & 0x3f];
    out += kAlphabet[group >> 6 & 0x3f];
    out += kAlphabet[group & 0x3f];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // Tail of one or two bytes. For "f" (0x66), group is 0x660000, giving sextets 25 and 32 and the
  // output "Zg==".
  uint32_t group = byteAt(bytes, i) << 16;
  if (rest == 2) group |= byteAt(bytes, i + 1) << 8;
  out += kAlphabet[group >> 18 & 0x3f];
  out += kAlphabet[group >> 12 & 0x3f];
  out += rest == 2 ? kAlphabet[group >> 6 & 0x3f] : kPad;
  out += kPad;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

std::expected<std::string, exception::Error> DecodeBase64(std::string_view text) {
  std::string out;
  // Reserves by whole quanta; padding and line breaks only make the result shorter.
  out.reserve(text.size() / 4 * 3);
  size_t at = 0;
  // One quantum of up to four characters per round; line breaks inside a
  // quantum do not count towards it.
  while (at < text.size()) {
    uint8_t sextets[4] = {};
    size_t count = 0;
    while (count < 4) {
      if (at == text.size()) {
        if (count == 0) return out;  // only line breaks after the last quantum
        // Input ended inside a quantum. The offset is at minus the characters counted, so "Zm9"
        // fails at 0 and "Zm9vYg" fails at 4.
        return corruptInput(at - count);
      }
      const char c = text[at++];
      const uint8_t value = kDecodeMap[static_cast<unsigned char>(c)];
      if (value != kNotInAlphabet) {
        sextets[count++] = value;
        continue;
      }
      if (isLineBreak(c)) continue;
      // Padding may only stand for the third and fourth characters.
      if (c != kPad || count < 2) return corruptInput(at - 1);
      // Padding after two characters needs a second "=", with line breaks allowed between them.
      // "Zg=\r\n=" decodes, "Zg=" fails at 3 and "Zg=x" fails at 2.
      if (count == 2) {
        at = skipLineBreaks(text, at);
        if (at == text.size()) return corruptInput(text.size());
        if (text[at] != kPad) return corruptInput(at - 1);
        ++at;
      }
      at = skipLineBreaks(text, at);
      // Only line breaks may follow the padding, so "Zg==Zg==" fails at 4, the first byte after
      // it.
      if (at < text.size()) return corruptInput(at);
      break;
    }
    // Sextets that were never read stay zero, so a padded quantum still forms a full 24-bit group.
    const uint32_t group = uint32_t{sextets[0]} << 18 | uint32_t{sextets[1]} << 12 |
                           uint32_t{sextets[2]} << 6 | uint32_t{sextets[3]};
    // count characters carry count - 1 whole bytes; leftover bits are dropped.
    out += static_cast<char>(group >> 16 & 0xff);
    if (count >= 3) out += static_cast<char>(group >> 8 & 0xff);
    if (count == 4) out += static_cast<char>(group & 0xff);
  }
  return out;
}

}  // namespace protocol
