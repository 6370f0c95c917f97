/*
 * Tests the HTTP server by feeding it request text through string readers and capturing its
 * replies in string writers. The tests cover how a request is parsed and matched against
 * registered routes, how reader errors pass through, when bytes read ahead survive for the next
 * request, how routes build up over calls and how refused routes are logged. They also cover the
 * reply wire form and switching streams. The last test drives the server with a writer that splits
 * each write and yields, and checks that replies sent from two threads never interleave.
 */
#include "common/plugin/protocol/http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/plugin/protocol/http/buffered_reader.h"
#include "common/runtime/logger/logger.h"

namespace http {
namespace {

// Only Path is set and Handle stays empty, which is enough here: the tests compare route pointers
// and never call a handler.
std::shared_ptr<const protocol::Route> route(std::string path) {
  auto r = std::make_shared<protocol::Route>();
  r->Path = std::move(path);
  return r;
}

// A request is expected to carry a Body even when it has no content. A missing one records a test
// failure and reads as empty text. ReadAll returns an Error that is false on success.
std::string readBody(const protocol::Request& request) {
  std::string body;
  EXPECT_TRUE(request.Body != nullptr);
  if (request.Body) {
    EXPECT_FALSE(io::ReadAll(*request.Body, body));
  }
  return body;
}

// Each row checks both routing and parsing. The query and a leading scheme and host are ignored
// for matching, and %-escapes are decoded before matching, so "4%32" binds id to "42". A trailing
// slash or a different letter case finds no route.
TEST(ServerHTTPTest, ReceivesAndRoutesARequest) {
  auto command = route("/filesystem/command");
  auto item = route("/items/{id:[0-9]+}");
  struct Row {
    std::string target;
    std::shared_ptr<const protocol::Route> want_route;  // null: no match
    std::map<std::string, std::string> want_params;
  } rows[] = {
      {"/filesystem/command", command, {}},
      {"/filesystem/command?x=1", command, {}},
      {"/filesystem%2Fcommand", command, {}},
      {"http://agent/filesystem/command", command, {}},
      {"/filesystem/command/", nullptr, {}},
      {"/Filesystem/command", nullptr, {}},
      {"/items/42?x", item, {{"id", "42"}}},
      {"/items/4%32", item, {{"id", "42"}}},
      {"/items/x", nullptr, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    // Each row gets a fresh server. Content-Length 2 limits the body to "[]", so the trailing
    // "AFTER" must not leak into it.
    auto server = GetServer(
        std::make_shared<io::StringReader>("POST " + row.target +
                                           " HTTP/1.1\r\nx-request-id: a1\r\nContent-Length: "
                                           "2\r\n\r\n[]AFTER"),
        std::make_shared<io::StringWriter>());
    server->RegisterRoutes({command, item});
    auto request = server->ReceiveRequest();
    ASSERT_TRUE(request.has_value()) << request.error().Message();
    const protocol::Request& r = **request;
    // Path keeps the target exactly as sent, query, escapes and absolute form included, even
    // though matching used a normalised form.
    EXPECT_EQ(r.Path, row.target);
    // The header arrives in lower case, yet the lookup by its canonical spelling finds it, so the
    // server stores received header names in that form.
    EXPECT_EQ(r.Headers.GetKeyValue("X-Request-Id"), "a1");
    EXPECT_EQ(r.Route, row.want_route);
    // PathParams is present exactly when a route matched, even when the route has no variables
    // (then it is an empty map).
    EXPECT_EQ(r.PathParams.has_value(), row.want_route != nullptr);
    if (r.PathParams) {
      EXPECT_EQ(*r.PathParams, row.want_params);
    }
    // The server fills neither Params from the query nor TransactionID from the request-id header;
    // both stay empty.
    EXPECT_TRUE(r.Params.empty());
    EXPECT_TRUE(r.TransactionID.empty());
    EXPECT_EQ(readBody(r), "[]");
  }
}

// With no routes registered nothing matches. A request without Content-Length still gets a Body,
// and it reads as empty.
TEST(ServerHTTPTest, LeavesRouteAbsentWithoutRoutes) {
  auto server = GetServer(std::make_shared<io::StringReader>("GET / HTTP/1.1\r\n\r\n"),
                          std::make_shared<io::StringWriter>());
  auto request = server->ReceiveRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)->Route, nullptr);
  EXPECT_FALSE((*request)->PathParams.has_value());
  EXPECT_EQ(readBody(**request), "");
}

// Each row fails at a different stage: no bytes at all, a request line without a version, and
// headers that end before the blank line. The server's error message must match the reader's word
// for word.
TEST(ServerHTTPTest, ReturnsTheReadersErrorUnchanged) {
  struct Row {
    const char* input;
    const char* error;
  } rows[] = {
      {"", "EOF"},
      {"GET /filesystem/command\r\n\r\n", "malformed HTTP request \"GET /filesystem/command\""},
      {"GET /filesystem/command HTTP/1.1\r\n", "unexpected EOF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // Built through the factory object rather than the free GetServer, so that path is covered as
    // well.
    auto server = ServerHTTPFactory{}.GetServer(std::make_shared<io::StringReader>(row.input),
                                                std::make_shared<io::StringWriter>());
    server->RegisterRoutes({route("/filesystem/command")});
    auto request = server->ReceiveRequest();
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().Message(), row.error);
  }
}

// Two requests back to back: only a stream that already is a large enough
// buffered reader keeps the bytes read ahead for the next call.
TEST(ServerHTTPTest, ReusesALargeEnoughBufferedReader) {
  // Both requests arrive in one stream, so a reader that fills a buffer reads part of the second
  // request while reading the first.
  const std::string two_requests =
      "POST /first HTTP/1.1\r\nContent-Length: 1\r\n\r\n1"
      "POST /second HTTP/1.1\r\nContent-Length: 1\r\n\r\n2";
  struct Row {
    size_t buffer_size;  // 0: a plain reader
    bool second_read;    // whether the second request can still be read
  } rows[] = {{4096, true}, {8192, true}, {0, false}, {16, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.buffer_size);
    std::shared_ptr<io::Reader> stream = std::make_shared<io::StringReader>(two_requests);
    if (row.buffer_size > 0) stream = std::make_shared<BufferedReader>(stream, row.buffer_size);
    auto server = GetServer(stream, std::make_shared<io::StringWriter>());
    auto first = server->ReceiveRequest();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)->Path, "/first");
    EXPECT_EQ(readBody(**first), "1");
    auto second = server->ReceiveRequest();
    ASSERT_EQ(second.has_value(), row.second_read);
    if (second) {
      EXPECT_EQ((*second)->Path, "/second");
      EXPECT_EQ(readBody(**second), "2");
    }
  }
}

// The catch-all template was registered first and "/a" second. Since the first still wins,
// matching goes in registration order and a later call adds to the earlier routes instead of
// replacing them.
TEST(ServerHTTPTest, RegisterRoutesAddsToEarlierRoutes) {
  auto first = route("/{any:.*}");
  auto second = route("/a");
  auto server = GetServer(std::make_shared<io::StringReader>("GET /a HTTP/1.1\r\n\r\n"),
                          std::make_shared<io::StringWriter>());
  server->RegisterRoutes({first});
  server->RegisterRoutes({second});
  auto request = server->ReceiveRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)->Route, first);
}

TEST(ServerHTTPTest, LogsARefusedRouteWhichThenNeverMatches) {
  // The logger registry is global, so it is reset before and after this test so that no other test
  // sees this logger.
  logger::ResetRegistryForTesting();
  logger::Config config;
  // The destination is discarded and the writer is then swapped for a string writer, so the log
  // text can be searched.
  config.Destination = logger::kDiscard;
  auto created = logger::Create(config);
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  std::shared_ptr<logger::Log> log = *created;
  auto log_text = std::make_shared<io::StringWriter>();
  log->SetWriter(log_text);

  auto refused = route("filesystem/command");
  auto server =
      GetServer(std::make_shared<io::StringReader>("GET filesystem/command HTTP/1.1\r\n\r\n"),
                std::make_shared<io::StringWriter>());
  // Both routes are refused: one template lacks the leading "/", the other has a capturing group.
  // The request for the refused path must then also match nothing.
  server->RegisterRoutes({refused, route("/{x:(a)}")});
  EXPECT_NE(log_text->Text().find(" 00000000-0000-0000-0000-000000000000 "), std::string::npos);
  EXPECT_NE(log_text->Text().find(
                "ERROR  ErrInvalidPluginPath route \"filesystem/command\" refused: path template "
                "\"filesystem/command\" does not begin with \"/\"\n"),
            std::string::npos)
      << log_text->Text();
  EXPECT_NE(log_text->Text().find("ErrInvalidPluginPath route \"/{x:(a)}\" refused: variable "
                                  "\"x\": pattern \"(a)\" has a capturing group; use (?:...)\n"),
            std::string::npos)
      << log_text->Text();
  logger::ResetRegistryForTesting();
}

// Every reply carries "Connection: close" and an X-Request-Id header, the latter empty when no id
// was set. The status line takes its reason phrase from the status code.
TEST(ServerHTTPTest, SendsRepliesAndSwitchesStreams) {
  auto first_out = std::make_shared<io::StringWriter>();
  auto server = GetServer(std::make_shared<io::StringReader>(""), first_out);
  auto response = protocol::NewResponse();
  response->Headers.SetKeyValue("X-Request-Id", "r1");
  response->Body = std::make_shared<io::StringReader>("ok");
  EXPECT_FALSE(server->SendResponse(*response));
  const std::string first_reply =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: r1\r\n\r\nok";
  EXPECT_EQ(first_out->Text(), first_reply);

  auto second_out = std::make_shared<io::StringWriter>();
  // Both streams are replaced at once. Later requests come from the new reader and replies go only
  // to the new writer.
  server->SetReqRespStream(std::make_shared<io::StringReader>("GET /x HTTP/1.1\r\n\r\n"),
                           second_out);
  auto request = server->ReceiveRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)->Path, "/x");
  auto not_found = protocol::NewResponse();
  not_found->Status = 404;
  EXPECT_FALSE(server->SendResponse(*not_found));
  EXPECT_EQ(second_out->Text(),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nX-Request-Id: \r\n\r\n");
  EXPECT_EQ(first_out->Text(), first_reply) << "the old stream gets nothing more";
}

// A writer that is unsafe on purpose: it appends a reply in two halves and
// yields in between, so two unserialised writers would interleave.
class SlowWriter final : public io::Writer {
 public:
  // writing_ counts the calls in progress, so a second call entering before the first has finished
  // sets overlapped.
  std::expected<size_t, io::Error> Write(std::string_view bytes) override {
    if (++writing_ > 1) overlapped = true;
    // Half a reply, a chance for the other thread, then the rest.
    text.append(bytes.substr(0, bytes.size() / 2));
    std::this_thread::yield();
    text.append(bytes.substr(bytes.size() / 2));
    --writing_;
    return bytes.size();
  }
  // Unguarded on purpose: the server must serialise its writers. Without that,
  // ThreadSanitizer reports the race here, and other builds may see the
  // overlap or the interleaved bytes.
  std::string text;
  std::atomic<bool> overlapped = false;

 private:
  std::atomic<int> writing_ = 0;
};

// Each of two threads sends ten 500 replies with a different body. The bodies are only labels that
// tell the two threads' replies apart.
TEST(ServerHTTPTest, RepliesFromTwoThreadsNeverInterleave) {
  auto out = std::make_shared<SlowWriter>();
  auto server = GetServer(std::make_shared<io::StringReader>(""), out);
  const auto wire = [](const char* body) {
    return std::string(
               "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nX-Request-Id: "
               "\r\n\r\n") +
           body;
  };
  constexpr int kRepliesPerThread = 10;
  const auto send = [&](const char* body) {
    for (int i = 0; i < kRepliesPerThread; ++i) {
      auto response = protocol::NewResponse();
      response->Status = 500;
      response->Body = std::make_shared<io::StringReader>(body);
      EXPECT_FALSE(server->SendResponse(*response));
    }
  };
  std::thread receiving(send, "ErrFileSystemLogMsgListener");
  std::thread calling(send, "ErrRequestNotReceive");
  receiving.join();
  calling.join();

  // The output must split into whole replies.
  std::string_view rest = out->text;
  int replies = 0;
  // The output is consumed one whole reply at a time. Any prefix that is neither full reply means
  // two writes interleaved.
  while (!rest.empty()) {
    const std::string a = wire("ErrFileSystemLogMsgListener");
    const std::string b = wire("ErrRequestNotReceive");
    if (rest.starts_with(a)) {
      rest.remove_prefix(a.size());
    } else if (rest.starts_with(b)) {
      rest.remove_prefix(b.size());
    } else {
      FAIL() << "interleaved output at: " << rest.substr(0, 80);
    }
    ++replies;
  }
  // 2 threads × 10 replies each gives 20 whole replies. A missing or extra reply would change the
  // count even without interleaving.
  EXPECT_EQ(replies, 2 * kRepliesPerThread);
  EXPECT_FALSE(out->overlapped);
}

}  // namespace
}  // namespace http
