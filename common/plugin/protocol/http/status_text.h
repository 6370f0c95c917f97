// The reason phrases of HTTP status codes (RFC 7231 and the RFCs that added
// codes since), for reply status lines.
//
// Thread-safe: a pure function over a constant table.
#pragma once

#include <cstdint>
#include <string_view>

namespace http {

// The reason phrase for status ("Not Found" for 404); empty text for a status
// without one.
std::string_view StatusText(int64_t status);

}  // namespace http
