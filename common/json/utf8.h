// UTF-8 validity as the JSON writer and the task-input reader see it.
//
// A sequence is valid when its lead byte announces its length, its
// continuation bytes follow, and its code point is neither overlong, a UTF-16
// surrogate nor above U+10FFFF.
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// The length of the valid UTF-8 sequence that starts at text[i] (1 for an
// ASCII byte), or 0 when the byte there starts none: a stray continuation
// byte, C0, C1, F5..FF, an overlong form, a surrogate, a code point above
// U+10FFFF or a cut-off sequence.
// REQUIRES: i < text.size().
std::size_t ValidSequenceLength(std::string_view text, std::size_t i);

// text with every byte that is not part of a valid sequence replaced by
// U+FFFD, one replacement per byte.
std::string ReplaceInvalidUTF8(std::string_view text);

}  // namespace json
