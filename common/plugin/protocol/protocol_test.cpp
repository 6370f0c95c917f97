/*
 * Tests the protocol records: Headers lookup and replacement rules, the empty state of new
 * requests and replies, and Response::SetError. The SetError tests check the reply's status,
 * headers and body for a plain error, an error with its own detailed form, pre-existing headers,
 * an absent error and an old body. The old body is read in chunks, ends or fails, and must come
 * back appended in base64 and then be released.
 */
#include "common/plugin/protocol/protocol.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace protocol {
namespace {

using Values = std::vector<std::string>;

// Reading a missing key must not insert it, since the map exposed by Fields would then grow.
TEST(Headers, MissingKeysAndEmptyListsReadAsEmpty) {
  Headers headers;
  EXPECT_EQ(headers.GetKeyValue("X-Request-Id"), "");
  EXPECT_TRUE(headers.GetKeyValues("X-Request-Id").empty());
  EXPECT_FALSE(headers.Contains("X-Request-Id"));
  EXPECT_TRUE(headers.Fields().empty()) << "reading must not create the key";

  // An empty list still creates the key, so Contains turns true while both getters still read as
  // empty.
  headers.SetKeyValues("X-Request-Id", {});
  EXPECT_TRUE(headers.Contains("X-Request-Id"));
  EXPECT_EQ(headers.GetKeyValue("X-Request-Id"), "");
  EXPECT_TRUE(headers.GetKeyValues("X-Request-Id").empty());
}

// Keys differ by case, and Fields lists them by byte value: 'C' (0x43) < 'X' (0x58) < 'x' (0x78).
TEST(Headers, KeysAreCaseSensitiveAndOrderedByBytes) {
  Headers headers;
  headers.SetKeyValue("X-Request-Id", "upper");
  headers.SetKeyValue("x-request-id", "lower");
  headers.SetKeyValue("Content-Type", "text/json");

  EXPECT_EQ(headers.GetKeyValue("X-Request-Id"), "upper");
  EXPECT_EQ(headers.GetKeyValue("x-request-id"), "lower");
  EXPECT_EQ(headers.GetKeyValue("X-REQUEST-ID"), "");

  std::vector<std::string> keys;
  for (const auto& [key, values] : headers.Fields()) keys.push_back(key);
  EXPECT_EQ(keys, (Values{"Content-Type", "X-Request-Id", "x-request-id"}));
}

// Duplicate values are kept in order, GetKeyValue returns the first, and each set replaces the
// whole list under the one key.
TEST(Headers, SetReplacesEveryEarlierValue) {
  Headers headers;
  headers.SetKeyValues("Accept", {"a", "b", "a"});
  EXPECT_EQ(headers.GetKeyValues("Accept"), (Values{"a", "b", "a"}));
  EXPECT_EQ(headers.GetKeyValue("Accept"), "a");

  headers.SetKeyValue("Accept", "c");
  EXPECT_EQ(headers.GetKeyValues("Accept"), Values{"c"});

  headers.SetKeyValues("Accept", {"d", "e"});
  EXPECT_EQ(headers.GetKeyValues("Accept"), (Values{"d", "e"}));
  EXPECT_EQ(headers.Fields().size(), 1u);
}

// Two calls must give distinct records, so no default record is shared between them.
TEST(Records, ConstructorsStartEmpty) {
  auto response = NewResponse();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Status, 200);
  EXPECT_EQ(response->Body, nullptr);
  EXPECT_TRUE(response->Headers.Fields().empty());
  EXPECT_EQ(response->TransactionID, "");

  auto request = NewRequest();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->Body, nullptr);
  EXPECT_EQ(request->Route, nullptr);
  EXPECT_FALSE(request->PathParams.has_value());
  EXPECT_TRUE(request->Params.empty());
  EXPECT_TRUE(request->Headers.Fields().empty());
  EXPECT_NE(NewResponse(), response) << "each call makes a new record";
}

// Marker texts instead of test failures let the expected string show when a body is missing or its
// read failed.
std::string readBody(const Response& response) {
  if (!response.Body) return "<no body>";
  std::string text;
  if (Error err = io::ReadAll(*response.Body, text)) return "<read error: " + err.Message() + ">";
  return text;
}

// An error with forms of its own, shaped like the coded exception: its
// message is its code, its detailed form spans several lines.
class codedError final : public exception::ErrorValue {
 public:
  std::string Error() const override { return "ErrFileSystemLogMsgListener"; }
  bool FormatSelf(format::State& state, char verb) const override {
    if (verb == 'v' && state.plus) {
      state.out += "ErrFileSystemLogMsgListener\nhandler.cpp:42 handleRequest\ninner failure\n";
    } else {
      state.out += "short form";
    }
    return true;
  }
};

// For a plain error, the detailed form is just the message. The 20 bytes are exactly the length of
// "ErrInvalidPluginPath", so no newline is added.
TEST(SetError, PlainErrorOnNewReply) {
  auto response = NewResponse();
  response->SetError(404, Error::New("ErrInvalidPluginPath"));

  EXPECT_EQ(response->Status, 404);
  EXPECT_EQ(response->Headers.GetKeyValues(kHeaderErrorCode), Values{"ErrInvalidPluginPath"});
  EXPECT_EQ(response->Headers.GetKeyValues(kHeaderContentType), Values{"text/plain"});
  // Two fields, the error code and the content type, so SetError adds no other header.
  EXPECT_EQ(response->Headers.Fields().size(), 2u);
  const std::string body = readBody(*response);
  EXPECT_EQ(body, "ErrInvalidPluginPath");
  EXPECT_EQ(body.size(), 20u);
}

TEST(SetError, BodyIsTheDetailedFormAndHeaderTheMessage) {
  auto response = NewResponse();
  response->SetError(500, Error(std::make_shared<const codedError>()));

  EXPECT_EQ(response->Status, 500);
  EXPECT_EQ(response->Headers.GetKeyValue(kHeaderErrorCode), "ErrFileSystemLogMsgListener");
  EXPECT_EQ(readBody(*response),
            "ErrFileSystemLogMsgListener\nhandler.cpp:42 handleRequest\ninner failure\n");
}

// Both multi-valued headers shrink to the single new value, and the unrelated request-id header
// survives.
TEST(SetError, ReplacesEarlierContentTypeAndErrorCodeKeepsOtherHeaders) {
  auto response = NewResponse();
  response->Headers.SetKeyValues(kHeaderContentType, {"text/json", "charset=utf-8"});
  response->Headers.SetKeyValues(kHeaderErrorCode, {"ErrOld", "ErrOlder"});
  response->Headers.SetKeyValue(kHeaderRequestID, "req-1");

  response->SetError(500, Error::New("ErrProcessingTask"));

  EXPECT_EQ(response->Headers.GetKeyValues(kHeaderContentType), Values{"text/plain"});
  EXPECT_EQ(response->Headers.GetKeyValues(kHeaderErrorCode), Values{"ErrProcessingTask"});
  EXPECT_EQ(response->Headers.GetKeyValues(kHeaderRequestID), Values{"req-1"});
}

// With an absent error the header holds its own key name, the content type is left as it was, and
// the old body keeps the same object, unread.
TEST(SetError, AbsentErrorChangesOnlyStatusAndErrorCode) {
  auto response = NewResponse();
  response->Headers.SetKeyValue(kHeaderContentType, "text/json");
  auto old_body = std::make_shared<io::StringReader>("abc");
  response->Body = old_body;

  response->SetError(500, Error());

  EXPECT_EQ(response->Status, 500);
  EXPECT_EQ(response->Headers.GetKeyValues(kHeaderErrorCode), Values{"Velmora-Plugin-Error-Code"});
  EXPECT_EQ(response->Headers.GetKeyValues(kHeaderContentType), Values{"text/json"});
  EXPECT_EQ(response->Headers.Fields().size(), 2u);
  EXPECT_EQ(response->Body, old_body);
  EXPECT_EQ(readBody(*response), "abc") << "the old body must not have been read";
}

// Hands out its chunks one read at a time, then ends or fails.
class chunkReader final : public io::Reader {
 public:
  chunkReader(std::deque<std::string> chunks, bool fail_at_end)
      : chunks_(std::move(chunks)), fail_at_end_(fail_at_end) {}

  std::expected<size_t, Error> Read(std::span<char> buffer) override {
    if (chunks_.empty()) {
      // Once the chunks are used up, the reader either ends normally (0) or fails instead of
      // ending, like a dropped connection.
      if (fail_at_end_) return std::unexpected(Error::New("connection reset"));
      return 0;
    }
    std::string& chunk = chunks_.front();
    const size_t n = std::min(buffer.size(), chunk.size());
    chunk.copy(buffer.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) chunks_.pop_front();
    return n;
  }

 private:
  std::deque<std::string> chunks_;
  bool fail_at_end_;
};

struct OldBodyCase {
  const char* name;
  std::deque<std::string> chunks;
  bool fails;
  std::string encoded;  // what follows the label line
};

TEST(SetError, OldBodyIsAppendedInBase64) {
  // "abc" fills one whole group. The split bytes give the alphabet's '+' and '/' and then '=='
  // padding for the single trailing byte. A failing read still encodes the four bytes read before
  // the failure, and an empty or at-once-failing body gives only the label line.
  const OldBodyCase cases[] = {
      {"three bytes", {"abc"}, false, "YWJj"},
      {"present but empty", {}, false, ""},
      {"bytes split across reads", {"\xfb", "\xff\xbf", "f"}, false, "+/+/Zg=="},
      {"read fails midway", {"ab", "cd"}, true, "YWJjZA=="},
      {"read fails at once", {}, true, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto response = NewResponse();
    auto old_body = std::make_shared<chunkReader>(row.chunks, row.fails);
    // The weak pointer shows whether SetError dropped its last reference to the old body after
    // reading it.
    std::weak_ptr<chunkReader> old_body_ref = old_body;
    response->Body = std::move(old_body);

    response->SetError(500, Error::New("ErrHandlingRequest"));

    EXPECT_EQ(readBody(*response), "ErrHandlingRequest\nContent (Base64 Encoded):\n" + row.encoded);
    EXPECT_TRUE(old_body_ref.expired()) << "the old body is still referenced";
    EXPECT_EQ(response->Headers.GetKeyValue(kHeaderContentType), "text/plain");
  }
}

}  // namespace
}  // namespace protocol
