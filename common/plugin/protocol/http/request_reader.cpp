/*
 * Turns the bytes of one request head into a RequestHead. The request line is split at its first
 * two spaces, and its version, method and target are checked in that order. The header block is
 * then read against the same byte budget, Host is taken out, and frameBody picks how the body is
 * read. Transfer-Encoding is looked at before Content-Length, so a request carrying both is
 * refused even when its length is malformed.
 */
#include "common/plugin/protocol/http/request_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "common/plugin/protocol/http/body_reader.h"
#include "common/plugin/protocol/http/header_block.h"
#include "common/runtime/util/ascii.h"

namespace http {
namespace {

using exception::Error;

struct Version {
  int major;
  int minor;
};

// "HTTP/" DIGIT "." DIGIT, and only major version 1.
std::expected<Version, Error> parseVersion(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Exactly eight bytes with one digit on each side of the dot, so "HTTP/1.10", "HTTP/+1.1" and
  // "http/1.1" all fail here.
  if (text.size() != 8 || text.substr(0, 5) != "HTTP/" || !digit(text[5]) || text[6] != '.' ||
      !digit(text[7])) {
    return std::unexpected(exception::Errorf("malformed HTTP version %q", text));
  }
  const Version v{text[5] - '0', text[7] - '0'};
  if (v.major != 1) return std::unexpected(exception::Errorf("unsupported HTTP version %q", text));
  return v;
}

std::expected<uint64_t, Error> parseContentLength(std::string_view text) {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  const auto bad = [&] {
    return std::unexpected(exception::Errorf("bad Content-Length %q", text));
  };
  if (text.empty()) return bad();
  uint64_t n = 0;
  for (const char c : text) {
    if (!util::AsciiIsDigit(c)) return bad();
    // Checks before multiplying that n * 10 + digit cannot pass kMax. For "9223372036854775808"
    // the last step has n = 922337203685477580 and (kMax - 8) / 10 = 922337203685477579, so it is
    // refused; a final 7 instead would be accepted.
    if (n > (kMax - static_cast<uint64_t>(c - '0')) / 10) return bad();
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// Chunked must be the one and only coding; nothing else is supported.
Error checkTransferEncoding(const std::vector<std::string>& values) {
  // joined keeps the field values as sent and is used only for the error message.
  std::string joined;
  size_t codings = 0;
  bool only_chunked = true;
  for (const std::string& value : values) {
    if (!joined.empty()) joined += ", ";
    joined += value;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view coding = util::StripAsciiBlanks(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (coding.empty()) continue;  // empty list elements are allowed and mean nothing
      ++codings;
      only_chunked = only_chunked && util::EqualsIgnoreCase(coding, "chunked");
    }
  }
  // Exactly one non-empty coding is allowed, and it must be "chunked" in any letter case. Two
  // "chunked" fields count as two codings, and an empty value counts as none.
  if (codings != 1 || !only_chunked) {
    return exception::Errorf("unsupported transfer encoding %q", joined);
  }
  return {};
}

// Chooses the body framing and takes the framing fields out of headers.
std::expected<std::shared_ptr<io::Reader>, Error> frameBody(
    const std::shared_ptr<BufferedReader>& reader, const Version& version,
    protocol::Headers& headers, uint64_t max_body_bytes) {
  auto& fields = headers.MutableFields();
  if (auto te = fields.find("Transfer-Encoding"); te != fields.end()) {
    // parseVersion lets only major 1 through, so minor 0 here means HTTP/1.0.
    if (version.minor == 0) {
      // An HTTP/1.0 sender cannot mean chunked; its framing is faulty.
      return std::unexpected(Error::New("Transfer-Encoding in an HTTP/1.0 request"));
    }
    if (Error err = checkTransferEncoding(te->second); err) return std::unexpected(err);
    // Both framings at once is how requests are smuggled past a reader that
    // picks the other one: refuse rather than guess.
    if (fields.contains("Content-Length")) {
      return std::unexpected(Error::New("Transfer-Encoding together with Content-Length"));
    }
    // Only Transfer-Encoding is erased; Content-Length cannot be present at this point.
    fields.erase(te);
    return std::make_shared<ChunkedReader>(reader, max_body_bytes);
  }
  if (auto cl = fields.find("Content-Length"); cl != fields.end()) {
    std::optional<uint64_t> length;
    // Every value must parse, and all must be equal as numbers, so "3" and "003" agree. The
    // message names the first value and the one that differs.
    for (const std::string& value : cl->second) {
      auto n = parseContentLength(value);
      if (!n) return std::unexpected(n.error());
      if (length && *length != *n) {
        return std::unexpected(exception::Errorf("conflicting Content-Length values %q and %q",
                                                 cl->second.front(), value));
      }
      length = *n;
    }
    if (length && *length > max_body_bytes) {
      return std::unexpected(TooLarge("request body", max_body_bytes));
    }
    // Content-Length stays among the headers. If the field holds no values, length stays empty and
    // the body falls through to empty.
    if (length) return std::make_shared<ContentLengthReader>(reader, *length);
  }
  // Without either framing field the body is empty, whatever bytes follow the head.
  return std::make_shared<io::StringReader>(std::string());
}

}  // namespace

std::expected<RequestHead, Error> ReadRequest(std::shared_ptr<BufferedReader> reader,
                                              const Limits& limits) {
  size_t budget = limits.head_bytes;
  auto first = reader->ReadLine(budget);
  if (!first) return std::unexpected(first.error());
  switch (first->end) {
    case BufferedReader::LineEnd::kEnd:
      return std::unexpected(Error::New("EOF"));
    case BufferedReader::LineEnd::kTooLong:
      return std::unexpected(TooLarge("request head", limits.head_bytes));
    case BufferedReader::LineEnd::kNewline:
    case BufferedReader::LineEnd::kPartial:
      // A request line cut off by the end of input is still parsed, so that
      // junk is reported as such; the missing header block is reported next.
      break;
  }
  // The line's bytes plus its "\n" come off the budget. min keeps the unsigned budget from
  // wrapping when a partial line without "\n" used it to the last byte.
  budget -= std::min(budget, first->text.size() + 1);  // a cut-off line has no "\n"
  const std::string_view line = TrimLineEnd(first->text);

  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Fewer than two spaces lands here, as with "GARBAGE" or "GET /x". Any further spaces stay in
  // the version text, so "GET  / HTTP/1.1" is reported as the bad version "/ HTTP/1.1".
  if (sp2 == std::string_view::npos) {
    return std::unexpected(exception::Errorf("malformed HTTP request %q", line));
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The version is checked before the method, so " / HTTP/1.1" gets past this and fails on its
  // empty method.
  auto version = parseVersion(line.substr(sp2 + 1));
  if (!version) return std::unexpected(version.error());
  if (!IsToken(method)) return std::unexpected(exception::Errorf("invalid method %q", method));
  auto parsed_target = ParseRequestTarget(target);
  if (!parsed_target) return std::unexpected(parsed_target.error());

  RequestHead head;
  head.method = std::string(method);
  head.target = std::move(*parsed_target);
  head.proto_major = version->major;
  head.proto_minor = version->minor;
  // The header block draws on whatever budget the request line left, so one head limit covers
  // both.
  if (Error err = ReadHeaderBlock(*reader, budget, kMaxHeaderFields,
                                  TooLarge("request head", limits.head_bytes), head.headers);
      err) {
    return std::unexpected(err);
  }

  auto& fields = head.headers.MutableFields();
  if (auto host = fields.find("Host"); host != fields.end()) {
    // Several Host fields are refused; a single one is dropped from the headers.
    if (host->second.size() > 1) return std::unexpected(Error::New("too many Host headers"));
    fields.erase(host);
  }
  auto body = frameBody(reader, *version, head.headers, limits.body_bytes);
  if (!body) return std::unexpected(body.error());
  head.body = std::move(*body);
  return head;
}

}  // namespace http
