// Reading a block of header fields (the request head's fields, a chunked
// body's trailer) up to its empty line, and the token and name rules they
// share with the request line.
//
// Lines end in "\n"; a "\r" before it is dropped, so bare LF is accepted as
// lenient readers do. Strict otherwise: a folded (continued) line, a name
// that is not a token, whitespace before the colon and control bytes in a
// value are refused.
//
// Thread-safe: pure functions over the caller's reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/exception/error.h"
#include "common/plugin/protocol/http/buffered_reader.h"
#include "common/plugin/protocol/protocol.h"

namespace http {

// The most field lines a block may hold: many tiny fields would cost far more
// memory than the bytes they take.
inline constexpr size_t kMaxHeaderFields = 10000;

// tchar of RFC 7230: the bytes of methods and header names.
bool IsTokenChar(char c);
bool IsToken(std::string_view text);

// The first letter and every letter after "-" in upper case, all other
// letters in lower case ("x-request-id" -> "X-Request-Id").
std::string CanonicalHeaderKey(std::string_view name);

// Drops "\r" ending a line, when there is one.
std::string_view TrimLineEnd(std::string_view line);

// Reads field lines up to and including the empty line and adds them to out
// under their canonical names, values trimmed of surrounding spaces and tabs,
// repeated fields in order. budget is the number of bytes the block may take;
// it is reduced by what was read. too_large is returned when the block does not
// fit; "too many header fields (more than N)" when it holds more than
// max_fields field lines.
exception::Error ReadHeaderBlock(BufferedReader& reader, size_t& budget, size_t max_fields,
                                 const exception::Error& too_large, protocol::Headers& out);

// The error when a block of the kind what does not fit in limit bytes.
exception::Error TooLarge(std::string_view what, size_t limit);

}  // namespace http
