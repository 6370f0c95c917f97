// JSON string literals as the agent expects them.
//
// AppendString writes text as a quoted JSON string: the quotation mark and the
// backslash take a backslash, line feed, carriage return and tab become \n, \r
// and \t, every other control character below 0x20 and the characters <, > and
// & become \u00XX with lowercase hex digits, U+2028 and U+2029 become \u2028
// and \u2029 (JavaScript treats them as line ends), and every byte that is not
// part of a valid UTF-8 sequence becomes \ufffd, one per byte. Everything else,
// DEL included, is copied as it stands.
//
// Thread-safe: a pure function of its arguments. Any byte string is accepted.
#pragma once

#include <string>
#include <string_view>

namespace json {

// Appends text to out as a quoted JSON string.
void AppendString(std::string& out, std::string_view text);

}  // namespace json
