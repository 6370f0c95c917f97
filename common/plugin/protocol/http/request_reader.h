// ReadRequest: reads one HTTP/1.x request head (RFC 7230) from a buffered
// reader and frames its body.
//
// The head is the request line and the header fields up to the empty line,
// at most kMaxHeadBytes in all, in at most kMaxHeaderFields field lines. Field names are put in
// canonical form; "Host" and "Transfer-Encoding" are taken out of the fields, and so is
// "Content-Length" when the body is chunked (the chunked coding overrides it).
// The body is framed by "Content-Length" or by chunked coding and is read on
// demand through the same reader; a request with neither has an empty body.
// A Content-Length above kMaxBodyBytes is refused here ("request body larger
// than 67108864 bytes"); a chunked body fails the same way when it reaches it.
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
#include "common/plugin/protocol/http/body_reader.h"
#include "common/plugin/protocol/http/buffered_reader.h"
#include "common/plugin/protocol/http/request_target.h"
#include "common/plugin/protocol/protocol.h"

namespace http {

// The request line and header fields together may take at most this many
// bytes, so that hostile input cannot exhaust memory; the task input may ride
// in a header, and ten thousand long paths in base64 take some megabytes.
// Memory grows only with the bytes that actually arrive.
inline constexpr size_t kMaxHeadBytes = size_t{64} << 20;

// What a request may take; tests set smaller limits.
struct Limits {
  size_t head_bytes = kMaxHeadBytes;
  uint64_t body_bytes = kMaxBodyBytes;
};

struct RequestHead {
  std::string method;
  RequestTarget target;
  int proto_major = 1;
  int proto_minor = 1;
  protocol::Headers headers;
  std::shared_ptr<io::Reader> body;  // never null; empty when the request has none
};

std::expected<RequestHead, exception::Error> ReadRequest(std::shared_ptr<BufferedReader> reader,
                                                         const Limits& limits = {});

}  // namespace http
