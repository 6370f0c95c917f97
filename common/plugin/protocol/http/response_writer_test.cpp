/*
 * Checks responseSerializeRaw byte for byte against whole expected replies. reply builds a
 * Response from a header list, an optional body and a TransactionID. RecordingWriter keeps each
 * Write separately, and wire fails the test unless there was no error and exactly one Write. The
 * tests cover typical replies, the X-Request-Id rule, header ordering, cleaning and filtering,
 * status-line formatting, and both error paths.
 */
#include "common/plugin/protocol/http/response_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/plugin/protocol/http/testing_readers.h"

namespace http {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A null body leaves Body unset, while "" gives an empty reader; the "no body" and "empty body"
// rows expect the same framing either way.
protocol::Response reply(int64_t status, const HeaderList& headers,
                         const char* body = nullptr,  // null: no body
                         std::string transaction_id = "") {
  protocol::Response r;
  r.Status = status;
  for (const auto& [name, values] : headers) r.Headers.SetKeyValues(name, values);
  if (body) r.Body = std::make_shared<io::StringReader>(body);
  r.TransactionID = std::move(transaction_id);
  return r;
}

// Records every Write, so that a test can see how the reply was cut up.
class RecordingWriter final : public io::Writer {
 public:
  // Always succeeds and reports the whole length as written, so only the serializer's own
  // behaviour is seen.
  std::expected<size_t, io::Error> Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return bytes.size();
  }
  std::vector<std::string> writes;
};

// If nothing was written, it returns "" rather than indexing an empty vector, so the comparison
// fails instead of crashing.
std::string wire(protocol::Response response) {
  RecordingWriter out;
  const exception::Error err = responseSerializeRaw(response, out);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(out.writes.size(), 1u) << "a reply goes out in one write";
  return out.writes.empty() ? "" : out.writes.front();
}

// In the "time-out" row the headers are given out of name order but expected in ascending order.
// No X-Request-Id was given there, so an empty one is still written.
TEST(ResponseSerializeRawTest, WritesTheSystemsReplies) {
  struct Row {
    const char* name;
    protocol::Response response;
    std::string want;
  } rows[] = {
      {"result",
       reply(200,
             {{"Content-Type", {"text/json"}},
              {"Velmora-Plugin-Broker-Path", {"/filesystem"}},
              {"Velmora-Plugin-Persist-Data", {"true"}},
              {"X-Request-Id", {"r1"}}},
             R"([{"path":"/"}])"),
       "HTTP/1.1 200 OK\r\n"
       "Connection: close\r\n"
       "Content-Type: text/json\r\n"
       "Velmora-Plugin-Broker-Path: /filesystem\r\n"
       "Velmora-Plugin-Persist-Data: true\r\n"
       "X-Request-Id: r1\r\n"
       "\r\n"
       R"([{"path":"/"}])"},
      {"time-out",
       reply(500,
             {{"Velmora-Plugin-Error-Code", {"ErrRequestNotReceive"}},
              {"Content-Type", {"text/plain"}},
              {"Velmora-Plugin-Broker-Path", {"/errors"}}},
             "ErrRequestNotReceive"),
       "HTTP/1.1 500 Internal Server Error\r\n"
       "Connection: close\r\n"
       "Content-Type: text/plain\r\n"
       "Velmora-Plugin-Broker-Path: /errors\r\n"
       "Velmora-Plugin-Error-Code: ErrRequestNotReceive\r\n"
       "X-Request-Id: \r\n"
       "\r\n"
       "ErrRequestNotReceive"},
      {"route miss",
       reply(404,
             {{"Velmora-Plugin-Error-Code", {"ErrInvalidPluginPath"}},
              {"Content-Type", {"text/plain"}},
              {"Velmora-Plugin-Broker-Path", {"/errors"}}},
             "ErrInvalidPluginPath"),
       "HTTP/1.1 404 Not Found\r\n"
       "Connection: close\r\n"
       "Content-Type: text/plain\r\n"
       "Velmora-Plugin-Broker-Path: /errors\r\n"
       "Velmora-Plugin-Error-Code: ErrInvalidPluginPath\r\n"
       "X-Request-Id: \r\n"
       "\r\n"
       "ErrInvalidPluginPath"},
      {"no body", reply(200, {}), "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
      {"empty body", reply(204, {}, ""),
       "HTTP/1.1 204 No Content\r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
  };
  // The response is moved because wire takes it by value.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wire(std::move(row.response)), row.want);
  }
}

// The TransactionID wins over the header, and otherwise the first header value is used even when
// it is empty (the {"", "a2"} row). With neither, the line is still written, with an empty value.
TEST(ResponseSerializeRawTest, WritesExactlyOneRequestIdLine) {
  struct Row {
    std::string transaction_id;
    std::vector<std::string> header_values;  // empty: no entry at all
    std::string want_line;
  } rows[] = {
      {"", {"a1"}, "X-Request-Id: a1\r\n"},       {"t9", {"a1"}, "X-Request-Id: t9\r\n"},
      {"t9", {}, "X-Request-Id: t9\r\n"},         {"", {}, "X-Request-Id: \r\n"},
      {"", {"a1", "a2"}, "X-Request-Id: a1\r\n"}, {"", {"", "a2"}, "X-Request-Id: \r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "TransactionID " << row.transaction_id << ", values "
                                      << ::testing::PrintToString(row.header_values));
    HeaderList headers;
    if (!row.header_values.empty()) headers.push_back({"X-Request-Id", row.header_values});
    protocol::Response response = reply(200, headers, nullptr, row.transaction_id);
    // No other headers are set, so the request-id line is the only header line after "Connection:
    // close".
    EXPECT_EQ(wire(response), "HTTP/1.1 200 OK\r\nConnection: close\r\n" + row.want_line + "\r\n");
    // The record itself is left as it was.
    EXPECT_EQ(response.Headers.GetKeyValues("X-Request-Id"), row.header_values);
  }
}

// Ordering is by byte, so "lower" (0x6C) follows "Zeta" (0x5A). "Empty" has no values and so
// writes no line. In "Multi", each CR and LF becomes its own space, giving "a  b  c". All four
// spellings of framing fields are dropped, and so are the three names with CR/LF, a colon, or
// nothing at all.
TEST(ResponseSerializeRawTest, WritesHeaderLinesSortedCleanedAndFiltered) {
  const std::string want =
      "HTTP/1.1 200 OK\r\n"
      "Connection: close\r\n"
      "Alpha: 1\r\n"
      "Alpha: 2\r\n"
      "Multi: a  b  c\r\n"
      "Trimmed: x\r\n"
      "X-Request-Id: \r\n"
      "Zeta: z\r\n"
      "lower: kept as stored\r\n"
      "\r\n";
  EXPECT_EQ(wire(reply(200, {{"Zeta", {"z"}},
                             {"Alpha", {"1", "2"}},
                             {"lower", {"kept as stored"}},
                             {"Multi", {"a\r\nb\n\rc"}},
                             {"Trimmed", {" \t\r\nx\r\n\t "}},
                             {"Empty", {}},
                             {"Content-Length", {"99"}},
                             {"content-length", {"99"}},
                             {"Transfer-Encoding", {"chunked"}},
                             {"TRAILER", {"X"}},
                             {"Bad\r\nName", {"v"}},
                             {"Bad: Name", {"v"}},
                             {"", {"v"}}})),
            want);
}

// Codes without reason text (299, 7, 0, 1000 and the negatives) leave an empty reason, so a space
// still precedes CRLF. INT64_MIN is written in full, which checks the unsigned magnitude path.
TEST(ResponseSerializeRawTest, WritesStatusLines) {
  struct Row {
    int64_t status;
    const char* want;
  } rows[] = {
      {100, "HTTP/1.1 100 Continue\r\n"},
      {201, "HTTP/1.1 201 Created\r\n"},
      {413, "HTTP/1.1 413 Payload Too Large\r\n"},
      {505, "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
      {299, "HTTP/1.1 299 \r\n"},
      {7, "HTTP/1.1 007 \r\n"},
      {0, "HTTP/1.1 000 \r\n"},
      {1000, "HTTP/1.1 1000 \r\n"},
      {-1, "HTTP/1.1 -001 \r\n"},
      {INT64_MIN, "HTTP/1.1 -9223372036854775808 \r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(wire(reply(row.status, {})),
              std::string(row.want) + "Connection: close\r\nX-Request-Id: \r\n\r\n");
  }
}

// The body reader fails with "disk gone"; the writer must see no Write at all, not even a partial
// reply.
TEST(ResponseSerializeRawTest, WritesNothingWhenTheBodyCannotBeRead) {
  protocol::Response response = reply(200, {{"A", {"b"}}});
  response.Body = std::make_shared<fakes::FailingReader>("partial", "disk gone");
  RecordingWriter out;
  EXPECT_EQ(responseSerializeRaw(response, out).Message(), "disk gone");
  EXPECT_TRUE(out.writes.empty());
}

// The writer's error comes back with its message unchanged.
TEST(ResponseSerializeRawTest, ReturnsTheWriteError) {
  class BrokenPipe final : public io::Writer {
   public:
    std::expected<size_t, io::Error> Write(std::string_view) override {
      return std::unexpected(io::Error::New("write /dev/stdout: broken pipe"));
    }
  } out;
  protocol::Response response = reply(200, {});
  EXPECT_EQ(responseSerializeRaw(response, out).Message(), "write /dev/stdout: broken pipe");
}

}  // namespace
}  // namespace http
