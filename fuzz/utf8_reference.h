// A plain UTF-8 decoder that the fuzz targets use as the reference for what
// the program's own scanners must do: a sequence is valid when its lead byte
// announces its length, the continuation bytes follow, and the code point is
// neither overlong, a UTF-16 surrogate nor above U+10FFFF.
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace fuzz {

bool IsValidUTF8(std::string_view text);

// text with every byte that is not part of a valid sequence replaced by
// U+FFFD, one replacement per byte.
std::string ReplaceInvalidUTF8(std::string_view text);

}  // namespace fuzz
