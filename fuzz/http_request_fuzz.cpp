/*
 * Checks the HTTP request reader on arbitrary bytes: each input is read once from a whole-string
 * reader and once a byte at a time, and the two outcomes must match field for field. When the read
 * succeeds, it also checks the parsed headers, Content-Length framing, agreement of Route and
 * PathParams, and a request line rebuilt from the parsed path, which must read back and route the
 * same way. Last, a reply built from the request's fields and body must keep an intact head. Every
 * read goes through the one shared server, whose streams receive swaps before each read, so reads
 * must not overlap.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/io/io.h"
#include "common/plugin/protocol/http/header_block.h"
#include "common/plugin/protocol/http/response_writer.h"
#include "common/plugin/protocol/http/server.h"
#include "common/plugin/protocol/http/testing_readers.h"
#include "fuzz/fuzz_targets.h"

namespace fuzz {
namespace {

// Body reads ask for a few bytes at a time, so that reads end inside chunks
// and lines.
constexpr size_t kReadSize = 7;

// One transport for all inputs, its routes compiled once; each input gets
// fresh streams.
protocol::Server& server() {
  // The server is built on the first call and never freed; its empty reader and writer are only
  // placeholders until receive installs real streams.
  static protocol::Server* const made = [] {
    auto* s = new http::serverHTTP(std::make_shared<io::StringReader>(""),
                                   std::make_shared<io::StringWriter>());
    std::vector<std::shared_ptr<const protocol::Route>> routes;
    // An exact path, a parameter limited to digits and a two-parameter catch-all, so a generated
    // path can hit a literal route, a parameter route or none.
    for (const char* path : {"/filesystem/command", "/items/{id:[0-9]+}", "/{a}/{b:.*}"}) {
      auto route = std::make_shared<protocol::Route>();
      route->Path = path;
      routes.push_back(route);
    }
    s->RegisterRoutes(routes);
    return s;
  }();
  return *made;
}

// Everything one read of an input yields; broken holds a fault of the body stream itself and is
// left out of the comparison below.
struct Outcome {
  std::string error;
  std::string path;
  protocol::Headers headers;
  std::string body;
  std::string body_error;
  const protocol::Route* route = nullptr;
  std::optional<std::map<std::string, std::string>> params;
  std::string broken;  // an invariant of the body stream that broke

  // Routes are compared by address, which works because both reads resolve against the same shared
  // route objects.
  bool operator==(const Outcome& other) const {
    return error == other.error && path == other.path &&
           headers.Fields() == other.headers.Fields() && body == other.body &&
           body_error == other.body_error && route == other.route && params == other.params;
  }
};

// input_size only bounds how many body reads are tried before the body is judged endless.
Outcome receive(std::shared_ptr<io::Reader> source, size_t input_size) {
  Outcome out;
  server().SetReqRespStream(std::move(source), std::make_shared<io::StringWriter>());
  auto request = server().ReceiveRequest();
  if (!request) {
    out.error = request.error().Message();
    if (out.error.empty()) out.broken = "a failed read has an empty error text";
    return out;
  }
  const protocol::Request& r = **request;
  out.path = r.Path;
  out.headers = r.Headers;
  out.route = r.Route.get();
  out.params = r.PathParams;
  if (!r.Body) {
    out.broken = "the request has no body stream";
    return out;
  }
  char buffer[kReadSize];
  for (size_t reads = 0;; ++reads) {
    // An honest body needs at most one read per input byte plus one read that returns 0, so reads
    // 0 through input_size + 1 are allowed; with a 10-byte input the loop gives up on read 12.
    if (reads > input_size + 1) {
      out.broken = "the body keeps returning bytes past the input";
      return out;
    }
    auto n = r.Body->Read(buffer);
    if (!n) {
      // A failing read ends the body; its message is kept so that both readers must fail the same
      // way.
      out.body_error = n.error().Message();
      break;
    }
    if (*n == 0) break;
    if (*n > kReadSize) {
      out.broken = "a body read returned more than was asked";
      return out;
    }
    out.body.append(buffer, *n);
  }
  // One more read after the end must repeat it: 0 bytes again, or the same error message.
  auto again = r.Body->Read(buffer);
  const std::string again_error = again ? std::string() : again.error().Message();
  if ((again && *again != 0) || again_error != out.body_error) {
    out.broken = "the end of the body (or its error) does not stay put";
  }
  return out;
}

bool isControlOrSpace(char c) {
  const auto b = static_cast<unsigned char>(c);
  // All bytes up to and including space, plus DEL.
  return b <= 0x20 || b == 0x7f;
}

// Fields kept after parsing must have canonical token names, must not include the framing fields
// Host and Transfer-Encoding, and must have values free of CR, LF and NUL and not padded with
// spaces or tabs.
std::string checkHeaders(const protocol::Headers& headers) {
  for (const auto& [name, values] : headers.Fields()) {
    if (!http::IsToken(name) || http::CanonicalHeaderKey(name) != name) {
      return "header name not a canonical token: " + name;
    }
    if (name == "Host" || name == "Transfer-Encoding") return "framing field kept: " + name;
    for (const std::string& value : values) {
      for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return "control byte in the value of " + name;
      }
      if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                             value.back() == '\t')) {
        return "untrimmed value of " + name;
      }
    }
  }
  return {};
}

// The reply carrying the request's fields and body must keep its header block
// intact, whatever the fields hold.
std::string checkReply(const Outcome& request) {
  protocol::Response response;
  // The request's fields are copied as they are, so fuzzed values reach the reply writer.
  response.Headers = request.headers;
  response.Body = std::make_shared<io::StringReader>(request.body);
  io::StringWriter out;
  if (auto err = http::responseSerializeRaw(response, out); err) {
    return "reply not written: " + err.Message();
  }
  const std::string& wire = out.Text();
  // The head ends at the first empty line; checkHeaders has already kept CR and LF out of values,
  // so a value cannot end the head early.
  const size_t head_end = wire.find("\r\n\r\n");
  if (head_end == std::string::npos) return "reply without an empty line";
  if (wire.substr(head_end + 4) != request.body) return "reply body differs from the request body";
  // The head keeps the CRLF of its last line, so every line in the loop below ends in CRLF.
  const std::string head = wire.substr(0, head_end + 2);
  if (!head.starts_with("HTTP/1.1 200 OK\r\nConnection: close\r\n")) return "reply status line";
  int request_id_lines = 0;
  for (size_t start = 0; start < head.size();) {
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos) return "bare CR or LF in a reply line";
    // The status line (start 0) is the only line allowed to lack ": ".
    if (start > 0 && line.find(": ") == std::string::npos) return "reply line without \": \"";
    // The reply must not carry Content-Length, even when the request did.
    if (line.starts_with("Content-Length:")) return "Content-Length written";
    if (line.starts_with("X-Request-Id: ")) ++request_id_lines;
    start = end + 2;
  }
  if (request_id_lines != 1) return "not exactly one X-Request-Id line";
  return {};
}

}  // namespace

std::string HttpRequestOneInput(std::string_view data) {
  const std::string input(data);
  const Outcome whole = receive(std::make_shared<io::StringReader>(input), input.size());
  const Outcome trickled =
      receive(std::make_shared<http::fakes::TrickleReader>(input), input.size());
  if (!whole.broken.empty()) return whole.broken;
  if (!trickled.broken.empty()) return "byte by byte: " + trickled.broken;
  // Equality leaves out broken, which has already been reported above for either read.
  if (!(whole == trickled)) {
    return "the outcome depends on how reads split the input: \"" + whole.error + "\" vs \"" +
           trickled.error + "\"";
  }
  // A refused input only has to be refused the same way by both readers.
  if (!whole.error.empty()) return {};

  if (whole.body.size() > input.size()) return "more body bytes than input bytes";
  if (std::string broken = checkHeaders(whole.headers); !broken.empty()) return broken;
  if (whole.headers.Contains("Content-Length")) {
    // A length-framed body is a run of the input of exactly that length.
    if (input.find(whole.body) == std::string::npos) return "body bytes not from the input";
    // The length is compared only when the body read ended without an error.
    if (whole.body_error.empty() &&
        whole.body.size() != std::stoull(whole.headers.GetKeyValue("Content-Length"))) {
      return "body length differs from Content-Length";
    }
  }
  // Route is set exactly when PathParams is.
  if ((whole.route != nullptr) != whole.params.has_value()) {
    return "Route and PathParams disagree";
  }

  // The path as written back is a valid target that reads back to itself and
  // routes the same way.
  for (const char c : whole.path) {
    // The path goes into a request line below, so a space, control byte or '#' in it would change
    // how that line reads.
    if (isControlOrSpace(c) || c == '#') return "unsafe byte in the written-back path";
  }
  const Outcome again = receive(
      std::make_shared<io::StringReader>("GET " + whole.path + " HTTP/1.1\r\n\r\n"), input.size());
  if (!again.error.empty()) return "written-back path does not read back: " + again.error;
  if (again.path != whole.path) return "written-back path changes when read back";
  // The rebuilt request must resolve to the same route object and parameters.
  if (again.route != whole.route || again.params != whole.params) {
    return "written-back path routes differently";
  }
  return checkReply(whole);
}

}  // namespace fuzz
