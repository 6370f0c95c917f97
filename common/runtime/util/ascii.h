// ASCII character helpers for protocol text: letter case, white space and hex
// digits.
//
// Only the 128 ASCII characters have a class or a case here; any other byte
// (UTF-8 included) is no letter, no digit and no space, and case mapping
// leaves it as it is. Unlike <cctype>, nothing depends on the locale.
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool AsciiIsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool AsciiIsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool AsciiIsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Space and tab: HTTP's optional white space.
constexpr bool AsciiIsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr char AsciiToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiToUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string AsciiStrToLower(std::string_view text);
std::string AsciiStrToUpper(std::string_view text);

// Equal once ASCII letters are folded to one case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// text without the AsciiIsSpace characters at either end.
std::string_view StripAsciiWhitespace(std::string_view text);

// text without the spaces and tabs at either end.
std::string_view StripAsciiBlanks(std::string_view text);

}  // namespace util
