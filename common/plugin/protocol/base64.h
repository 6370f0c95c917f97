// Standard base64 (RFC 4648: the alphabet with "+" and "/", "=" padding), as
// the agent uses it for task inputs and for the old body of an error reply.
//
// Decoding is lenient in the same ways as the agent's own decoder: carriage
// returns and line feeds anywhere in the input are skipped, and non-zero bits
// left over in the last character before the padding are accepted. Everything
// else must be exact: the padding is required, nothing may follow it, and any
// other character outside the alphabet is refused with its byte offset in the
// input ("illegal base64 data at input byte N").
//
// Thread-safe: pure functions of their arguments.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/exception/error.h"

namespace protocol {

// The padded base64 form of bytes, without line breaks.
std::string EncodeBase64(std::string_view bytes);
// Appends the padded base64 form of bytes to out.
void AppendBase64(std::string& out, std::string_view bytes);

// The bytes that text encodes; empty text (or only line breaks) gives empty
// bytes.
std::expected<std::string, exception::Error> DecodeBase64(std::string_view text);

}  // namespace protocol
