// responseSerializeRaw: writes a reply as one complete HTTP/1.1 response
// whose end is the end of the stream.
//
// The wire form: "HTTP/1.1 <status, at least three digits> <reason>" CRLF,
// "Connection: close" CRLF, one line per header value (names in ascending
// byte order, values in list order, CR and LF in values replaced by spaces and
// the value trimmed), an empty line, then the body unchanged. "X-Request-Id"
// always has exactly one line: the reply's TransactionID when set, else its
// own first "X-Request-Id" value, else an empty value. Framing fields
// ("Content-Length", "Transfer-Encoding", "Trailer", in any letter case) and
// names that are not tokens are never written: the first would contradict the
// end-of-stream framing, the second would break the header block.
//
// The body is read to its end before anything is written, and the whole reply
// goes to the writer in one Write call, so concurrent writers serialised by
// the caller never interleave within a reply.
//
// Not thread-safe for one Response. The Response is left as it was, except
// that its Body has been read.
#pragma once

#include "common/exception/error.h"
#include "common/io/io.h"
#include "common/plugin/protocol/protocol.h"

namespace http {

// Writes the wire form of response to out. A body read error is returned with
// nothing written; a write error is returned as the writer reports it.
exception::Error responseSerializeRaw(protocol::Response& response, io::Writer& out);

}  // namespace http
