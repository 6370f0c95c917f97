/*
 * Drives ReadRequest through tables of raw inputs and expected outcomes. readWith wraps each input
 * in a BufferedReader, reads it, and flattens the result into an Outcome of plain strings.
 * expectRows then compares that Outcome field by field, once from a whole string and once from a
 * byte-at-a-time source. Two further tests cover the field-count limit, which needs ten thousand
 * lines, and read errors from the underlying source, which must reach the caller unchanged.
 */
#include "common/plugin/protocol/http/request_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/plugin/protocol/http/header_block.h"
#include "common/plugin/protocol/http/testing_readers.h"

namespace http {
namespace {

// What reading a request yields, flattened to texts so that a table row can
// state it.
struct Outcome {
  // When set, readWith returns at once, so every other field stays empty; rows build such outcomes
  // with failure().
  std::string error;       // the head's error; the rest is empty then
  std::string path;        // the target as written back
  std::string route_path;  // the decoded path routes match against
  std::string headers;     // "Name: v1|v2\n" per field
  std::string body;
  // Kept apart from the head's error: the body is read on demand, only after the head was
  // accepted.
  std::string body_error;
};

// Writes one line per field in the order Fields() walks them: the name, a colon, then the values,
// with a space before the first and "|" before each later one. So "Accept: a" followed by "ACCEPT:
// b" becomes "Accept: a|b\n", and an empty value gives "Empty: \n". The rows list fields sorted by
// name, not in the order they were sent.
std::string headerText(const protocol::Headers& headers) {
  std::string out;
  for (const auto& [name, values] : headers.Fields()) {
    out += name + ":";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "|" : " ") + values[i];
    out += "\n";
  }
  return out;
}

Outcome readWith(std::shared_ptr<io::Reader> source, const Limits& limits) {
  Outcome out;
  // The body is later read through this same BufferedReader.
  auto head = ReadRequest(std::make_shared<BufferedReader>(std::move(source), 4096), limits);
  if (!head) {
    out.error = head.error().Message();
    return out;
  }
  out.path = head->target.String();
  out.route_path = head->target.path;
  out.headers = headerText(head->headers);
  // Bytes read before a failure stay in out.body, which is why the "Content-Length: 5" row expects
  // both "ab" and "unexpected EOF".
  if (auto err = io::ReadAll(*head->body, out.body); err) out.body_error = err.Message();
  return out;
}

struct Row {
  std::string input;
  Outcome want;
};

void expectRows(const std::vector<Row>& rows, const Limits& limits = {}) {
  for (const Row& row : rows) {
    // Every row is read twice: in one piece and a byte at a time, so that
    // no result depends on where the reads split the input.
    for (const bool trickle : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << (trickle ? "trickled " : "") << "input of " << row.input.size()
                   << " bytes: " << ::testing::PrintToString(row.input.substr(0, 100)));
      std::shared_ptr<io::Reader> source;
      if (trickle) {
        source = std::make_shared<fakes::TrickleReader>(row.input);
      } else {
        source = std::make_shared<io::StringReader>(row.input);
      }
      const Outcome got = readWith(source, limits);
      EXPECT_EQ(got.error, row.want.error);
      EXPECT_EQ(got.path, row.want.path);
      EXPECT_EQ(got.route_path, row.want.route_path);
      EXPECT_EQ(got.headers, row.want.headers);
      EXPECT_EQ(got.body, row.want.body);
      EXPECT_EQ(got.body_error, row.want.body_error);
    }
  }
}

// An outcome in which only the head's error is set.
Outcome failure(std::string error) { return Outcome{std::move(error), "", "", "", "", ""}; }

TEST(ReadRequestTest, ReadsTargetsHeadersAndBodies) {
  // A body ends where its framing says: after "ab" the bytes "NEXT" stay unread, and with the
  // equal lengths "3" and "003" the trailing "d" does too. In the chunked row the size line "A ;
  // ext" announces ten bytes despite its extension, and the Transfer-Encoding field is gone from
  // the headers.
  expectRows({
      {"POST /filesystem/command HTTP/1.1\r\nContent-Length: 2\r\n\r\nabNEXT",
       {"", "/filesystem/command", "/filesystem/command", "Content-Length: 2\n", "ab", ""}},
      {"POST /filesystem/command?x=1 HTTP/1.1\r\n\r\n",
       {"", "/filesystem/command?x=1", "/filesystem/command", "", "", ""}},
      // A "?" without a query is kept, as the target was written.
      {"GET /a? HTTP/1.1\r\n\r\n", {"", "/a?", "/a", "", "", ""}},
      // Escapes stay as sent; the route path is decoded.
      {"GET /filesystem%2Fcommand HTTP/1.0\r\n\r\n",
       {"", "/filesystem%2Fcommand", "/filesystem/command", "", "", ""}},
      // Bytes that may not stand in a path are escaped when written back.
      {"GET /caf\xc3\xa9/\"x\" HTTP/1.1\r\n\r\n",
       {"", "/caf%C3%A9/%22x%22", "/caf\xc3\xa9/\"x\"", "", "", ""}},
      {"GET http://agent:8080/filesystem/command?x=1 HTTP/1.1\r\nHost: agent\r\n\r\n",
       {"", "http://agent:8080/filesystem/command?x=1", "/filesystem/command", "", "", ""}},
      // Names in canonical form, values trimmed, repeated fields in order,
      // Host taken out.
      {"GET / HTTP/1.1\r\nx-request-id: a1\r\nHOST: h\r\nvelmora-PLUGIN-task-input:  \t[\"/\"] "
       "\t\r\n"
       "Accept: a\r\nACCEPT: b\r\nEmpty:\r\n\r\n",
       {"", "/", "/",
        "Accept: a|b\nEmpty: \nVelmora-Plugin-Task-Input: [\"/\"]\nX-Request-Id: a1\n", "", ""}},
      // Bare LF ends head lines as well.
      {"GET / HTTP/1.1\nA: b\n\n", {"", "/", "/", "A: b\n", "", ""}},
      // Without framing the body is empty, whatever follows.
      {"POST / HTTP/1.1\r\nA: b\r\n\r\nnot a body", {"", "/", "/", "A: b\n", "", ""}},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nnot a body",
       {"", "/", "/", "Content-Length: 0\n", "", ""}},
      // Repeated equal lengths are one length.
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 003\r\n\r\nabcd",
       {"", "/", "/", "Content-Length: 3|003\n", "abc", ""}},
      // Chunked coding, with chunk extensions and trailers; the field goes.
      {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "3\r\nabc\r\n2;name=value\r\nde\r\nA ; ext\r\n0123456789\r\n0\r\nTrailer-Field: "
       "x\r\n\r\nNEXT",
       {"", "/", "/", "", "abcde0123456789", ""}},
      // A length beyond the input fails on reading the body, not the head.
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",
       {"", "/", "/", "Content-Length: 5\n", "ab", "unexpected EOF"}},
  });
}

TEST(ReadRequestTest, RefusesMalformedRequestLines) {
  expectRows({
      {"", failure("EOF")},
      {"GET /filesystem/command\r\n\r\n",
       failure("malformed HTTP request \"GET /filesystem/command\"")},
      {"\r\n", failure("malformed HTTP request \"\"")},
      // A request line cut off by the end of input is still judged as a line.
      {"GARBAGE", failure("malformed HTTP request \"GARBAGE\"")},
      {"GET / HTTP/1.1", failure("unexpected EOF")},
      {"GET / HTTP/1.1\r\nA: b\r\n", failure("unexpected EOF")},
      {"GET / HTTP/1.1\r\nA: b", failure("unexpected EOF")},
      {"GET / HTTP\r\n\r\n", failure("malformed HTTP version \"HTTP\"")},
      {"GET / HTTP/\r\n\r\n", failure("malformed HTTP version \"HTTP/\"")},
      {"GET / HTTP/1,1\r\n\r\n", failure("malformed HTTP version \"HTTP/1,1\"")},
      {"GET / HTTP/+1.1\r\n\r\n", failure("malformed HTTP version \"HTTP/+1.1\"")},
      {"GET / HTTP/3.14\r\n\r\n", failure("malformed HTTP version \"HTTP/3.14\"")},
      {"GET / http/1.1\r\n\r\n", failure("malformed HTTP version \"http/1.1\"")},
      {"GET / HTTP/1.1 \r\n\r\n", failure("malformed HTTP version \"HTTP/1.1 \"")},
      {"GET  / HTTP/1.1\r\n\r\n", failure("malformed HTTP version \"/ HTTP/1.1\"")},
      {"GET / HTTP/2.0\r\n\r\n", failure("unsupported HTTP version \"HTTP/2.0\"")},
      {"GET / HTTP/0.9\r\n\r\n", failure("unsupported HTTP version \"HTTP/0.9\"")},
      {"G(T / HTTP/1.1\r\n\r\n", failure("invalid method \"G(T\"")},
      {" / HTTP/1.1\r\n\r\n", failure("invalid method \"\"")},
      {"GET * HTTP/1.1\r\n\r\n",
       failure("invalid request target \"*\": neither a path nor an absolute URL")},
      {"GET /a%zz HTTP/1.1\r\n\r\n",
       failure("invalid request target \"/a%zz\": invalid URL escape \"%zz\"")},
      {"GET /a%2 HTTP/1.1\r\n\r\n",
       failure("invalid request target \"/a%2\": invalid URL escape \"%2\"")},
      {"GET /a#b HTTP/1.1\r\n\r\n",
       failure("invalid request target \"/a#b\": fragment not allowed")},
      {std::string("GET /a\0b HTTP/1.1\r\n\r\n", 22),
       failure("invalid request target \"/a\\x00b\": control byte")},
      {"GET http:///x HTTP/1.1\r\n\r\n",
       failure("invalid request target \"http:///x\": empty host")},
      {"GET http://a b/ HTTP/1.1\r\n\r\n", failure("malformed HTTP version \"b/ HTTP/1.1\"")},
  });
}

TEST(ReadRequestTest, RefusesMalformedHeaderFields) {
  // Control bytes show escaped in the messages, as "\x1b", "\r" and "\x00", while the byte 0xFF in
  // a name is kept as it is. The last row passes the block and is refused afterwards for its two
  // Host fields.
  expectRows({
      {"GET / HTTP/1.1\r\nFoo\r\n\r\n", failure("malformed MIME header line: \"Foo\"")},
      // Raw control bytes never reach the reply or the log.
      {"GET / HTTP/1.1\r\nA\x1b[2Jb\rc\r\n\r\n",
       failure("malformed MIME header line: \"A\\x1b[2Jb\\rc\"")},
      {"GET / HTTP/1.1\r\nFoo : bar\r\n\r\n",
       failure("malformed MIME header: whitespace before colon in \"Foo : bar\"")},
      {"GET / HTTP/1.1\r\nFoo\t: bar\r\n\r\n",
       failure("malformed MIME header: whitespace before colon in \"Foo\\t: bar\"")},
      {"GET / HTTP/1.1\r\n: bar\r\n\r\n",
       failure("malformed MIME header: invalid field name \"\"")},
      {std::string("GET / HTTP/1.1\r\nF\0o: bar\r\n\r\n", 29),
       failure("malformed MIME header: invalid field name \"F\\x00o\"")},
      {"GET / HTTP/1.1\r\nF\xffo: bar\r\n\r\n",
       failure("malformed MIME header: invalid field name \"F\xffo\"")},
      {"GET / HTTP/1.1\r\nF o: bar\r\n\r\n",
       failure("malformed MIME header: invalid field name \"F o\"")},
      {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n",
       failure("malformed MIME header: invalid byte in value of \"A\"")},
      {"GET / HTTP/1.1\r\nA: b\x7f\r\n\r\n",
       failure("malformed MIME header: invalid byte in value of \"A\"")},
      {"GET / HTTP/1.1\r\nA: b\r\r\n\r\n",
       failure("malformed MIME header: invalid byte in value of \"A\"")},
      // Folded lines are refused wherever they stand.
      {"GET / HTTP/1.1\r\n Foo: bar\r\n\r\n",
       failure("malformed MIME header: folded line \" Foo: bar\"")},
      {"GET / HTTP/1.1\r\nFoo: bar\r\n\tbaz\r\n\r\n",
       failure("malformed MIME header: folded line \"\\tbaz\"")},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", failure("too many Host headers")},
  });
}

TEST(ReadRequestTest, RefusesUnusableFraming) {
  // Transfer-Encoding is examined first, so the last row is refused for carrying both fields even
  // though its "-1" is malformed. "9223372036854775808" is one above the largest int64. "2, 2"
  // fails as a single value, since lists are not split. Two "chunked" fields count as two codings.
  expectRows({
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", failure("bad Content-Length \"abc\"")},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", failure("bad Content-Length \"-1\"")},
      {"POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", failure("bad Content-Length \"+1\"")},
      {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", failure("bad Content-Length \"\"")},
      {"POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", failure("bad Content-Length \"1 2\"")},
      {"POST / HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\n", failure("bad Content-Length \"2, 2\"")},
      {"POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n",
       failure("bad Content-Length \"9223372036854775808\"")},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
       failure("conflicting Content-Length values \"2\" and \"3\"")},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       failure("unsupported transfer encoding \"gzip\"")},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       failure("unsupported transfer encoding \"gzip, chunked\"")},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       failure("unsupported transfer encoding \"chunked, chunked\"")},
      {"POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n",
       failure("unsupported transfer encoding \"\"")},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       failure("Transfer-Encoding in an HTTP/1.0 request")},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n",
       failure("Transfer-Encoding together with Content-Length")},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\nTransfer-Encoding: chunked\r\n\r\n",
       failure("Transfer-Encoding together with Content-Length")},
  });
}

// The limits are the reader's own (64 MiB each); smaller ones keep the
// byte-at-a-time reads of this table quick.
TEST(ReadRequestTest, CapsTheHeadAndBodySizes) {
  const Limits limits{.head_bytes = 4096, .body_bytes = 100};
  const std::string line = "GET / HTTP/1.1\r\n";
  // big_value alone is as long as the whole limit, so any head holding it is over.
  const std::string big_value(limits.head_bytes, 'v');
  const std::string at_limit =
      "A: " + std::string(limits.head_bytes - line.size() - 2 - 5, 'v') + "\r\n";  // 2: final CRLF
  const std::string post = "POST / HTTP/1.1\r\n";
  // The chunked row announces 0x40 = 64 bytes, which are read, then 0x25 = 37 more. That would
  // reach 101, above the 100-byte limit, so the body yields 64 bytes and then the error.
  expectRows(
      {
          {line + "A: " + big_value + "\r\n\r\n", failure("request head larger than 4096 bytes")},
          {"GET /" + big_value + " HTTP/1.1\r\n\r\n",
           failure("request head larger than 4096 bytes")},
          // Many small lines count as much as one long one.
          {[&] {
             std::string many = line;
             while (many.size() <= limits.head_bytes) many += "A: b\r\n";
             return many + "\r\n";
           }(),
           failure("request head larger than 4096 bytes")},
          {line + at_limit + "\r\n",
           {"", "/", "/", "A: " + std::string(limits.head_bytes - line.size() - 7, 'v') + "\n", "",
            ""}},
          {post + "Content-Length: 101\r\n\r\n", failure("request body larger than 100 bytes")},
          {post + "Content-Length: 100\r\n\r\n" + std::string(100, 'b'),
           {"", "/", "/", "Content-Length: 100\n", std::string(100, 'b'), ""}},
          // A chunked body fails when its chunks announce more than the limit,
          // before their data is read.
          {post + "Transfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'c') + "\r\n25\r\n",
           {"", "/", "/", "", std::string(64, 'c'), "request body larger than 100 bytes"}},
      },
      limits);
}

TEST(ReadRequestTest, CountsHeaderFields) {
  std::string head = "GET / HTTP/1.1\r\n";
  // Each "A: b\r\n" is six bytes, so ten thousand of them stay far below the default head limit,
  // and only the field count can refuse the extra line.
  for (size_t i = 0; i < kMaxHeaderFields; ++i) head += "A: b\r\n";
  auto at_limit = ReadRequest(
      std::make_shared<BufferedReader>(std::make_shared<io::StringReader>(head + "\r\n"), 4096));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().Message();
  // All repeats of "A" collect under one name, one value per line.
  EXPECT_EQ(at_limit->headers.Fields().at("A").size(), kMaxHeaderFields);
  auto over = ReadRequest(std::make_shared<BufferedReader>(
      std::make_shared<io::StringReader>(head + "A: b\r\n\r\n"), 4096));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "too many header fields (more than 10000)");
}

TEST(ReadRequestTest, PassesTheSourcesReadErrorOnUnchanged) {
  // Each source yields before_failure and then fails with the given message. An empty
  // want_head_error means the head must be accepted and the error must come from the body instead.
  struct Case {
    std::string before_failure;
    std::string want_head_error;
    std::string want_body_error;
  } cases[] = {
      {"", "read /dev/stdin: input/output error", ""},
      {"GET / HTT", "read /dev/stdin: input/output error", ""},
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "", "read /dev/stdin: input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before_failure);
    auto head = ReadRequest(std::make_shared<BufferedReader>(
        std::make_shared<fakes::FailingReader>(c.before_failure,
                                               "read /dev/stdin: input/output error"),
        4096));
    if (!c.want_head_error.empty()) {
      ASSERT_FALSE(head.has_value());
      EXPECT_EQ(head.error().Message(), c.want_head_error);
      continue;
    }
    ASSERT_TRUE(head.has_value()) << head.error().Message();
    std::string body;
    // The body yields the two bytes that arrived, then the source's own error rather than
    // "unexpected EOF" for the two that are missing.
    EXPECT_EQ(io::ReadAll(*head->body, body).Message(), c.want_body_error);
    EXPECT_EQ(body, "ab");
  }
}

}  // namespace
}  // namespace http
