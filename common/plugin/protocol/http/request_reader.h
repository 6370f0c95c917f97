// ReadRequest: reads one HTTP/1.x request head (RFC 7230) from a buffered
// reader and frames its body.
//
// The head is the request line and the header fields up to the empty line,
// at most kMaxHeadBytes in all. Field names are put in canonical form; "Host"
// and "Transfer-Encoding" are taken out of the fields, and so is
// "Content-Length" when the body is chunked (the chunked coding overrides it).
// The body is framed by "Content-Length" or by chunked coding and is read on
// demand through the same reader; a request with neither has an empty body.
//
// Not thread-safe: the reader belongs to the caller until the body is read.
// REQUIRES: a non-null reader.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "common/exception/error.h"
#include "common/io/io.h"
#include "common/plugin/protocol/http/buffered_reader.h"
#include "common/plugin/protocol/http/request_target.h"
#include "common/plugin/protocol/protocol.h"

namespace http {

// The request line and header fields together may take at most this many
// bytes, so that hostile input cannot exhaust memory.
inline constexpr size_t kMaxHeadBytes = 1 << 20;

struct RequestHead {
  std::string method;
  RequestTarget target;
  int proto_major = 1;
  int proto_minor = 1;
  protocol::Headers headers;
  std::shared_ptr<io::Reader> body;  // never null; empty when the request has none
};

std::expected<RequestHead, exception::Error> ReadRequest(std::shared_ptr<BufferedReader> reader);

}  // namespace http
