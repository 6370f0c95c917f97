/*
 * Turns a Response into its complete HTTP/1.1 byte form in memory and hands that to the writer in
 * one call. wireForm reads the body to its end first, so a read failure returns before anything is
 * written. It then builds the status line, a fixed "Connection: close" line, one line per kept
 * header value, a blank line and the body. It works on a copy of the headers, so the caller's
 * record changes only in that its Body has been read.
 */
#include "common/plugin/protocol/http/response_writer.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/plugin/protocol/http/header_block.h"
#include "common/plugin/protocol/http/status_text.h"
#include "common/runtime/util/ascii.h"

namespace http {
namespace {

// Compared without regard to letter case, so "content-length" and "TRAILER" are dropped as well.
bool isFramingField(std::string_view name) {
  return util::EqualsIgnoreCase(name, "Content-Length") ||
         util::EqualsIgnoreCase(name, "Transfer-Encoding") ||
         util::EqualsIgnoreCase(name, "Trailer");
}

// CR and LF become spaces; spaces, tabs, CRs and LFs around the value go.
std::string cleanValue(std::string_view value) {
  // Example: " \t\r\nx\r\n\t " first becomes "    x    " with tabs kept, and is then trimmed to
  // "x".
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(util::StripAsciiBlanks(out));
}

// Examples: 7 gives "007", 0 gives "000", -1 gives "-001" with the sign before the padding, and
// 1000 gives "1000" unpadded.
void appendStatus(std::string& out, int64_t status) {
  // The magnitude is taken unsigned so that the most negative status cannot
  // overflow.
  uint64_t magnitude =
      status < 0 ? 0 - static_cast<uint64_t>(status) : static_cast<uint64_t>(status);
  std::string digits;
  // A do-while, so that 0 still yields the digit "0" before padding.
  do {
    // The digits come out least significant first, so each one is inserted at the front.
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude > 0);
  if (status < 0) out += '-';
  if (digits.size() < 3) out.append(3 - digits.size(), '0');
  out += digits;
}

std::expected<std::string, exception::Error> wireForm(protocol::Response& response) {
  std::string body;
  if (response.Body) {
    if (auto err = io::ReadAll(*response.Body, body); err) return std::unexpected(err);
  }

  // SetKeyValue on this copy leaves exactly one X-Request-Id value, whatever number the reply
  // held.
  protocol::Headers block = response.Headers;
  block.SetKeyValue(protocol::kHeaderRequestID,
                    response.TransactionID.empty()
                        ? response.Headers.GetKeyValue(protocol::kHeaderRequestID)
                        : response.TransactionID);

  std::string wire = "HTTP/1.1 ";
  appendStatus(wire, response.Status);
  wire += ' ';
  wire += StatusText(response.Status);
  // No Content-Length or Transfer-Encoding is ever sent, so the reply's end is marked only by the
  // end of the stream.
  wire += "\r\nConnection: close\r\n";
  for (const auto& [name, values] : block.Fields()) {
    if (isFramingField(name) || !IsToken(name)) continue;
    for (const std::string& value : values) {
      wire += name;
      wire += ": ";
      wire += cleanValue(value);
      wire += "\r\n";
    }
  }
  wire += "\r\n";
  wire += body;
  return wire;
}

}  // namespace

// The read error from wireForm is returned by the macro before the writer is touched.
exception::Error responseSerializeRaw(protocol::Response& response, io::Writer& out) {
  FSP_ASSIGN_OR_RETURN(const std::string wire, wireForm(response));
  if (auto written = out.Write(wire); !written) return written.error();
  return {};
}

}  // namespace http
