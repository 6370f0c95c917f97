#include "src/handler/handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/plugin/protocol/http/server.h"
#include "common/runtime/util/fake_clock.h"
#include "src/handler/input_watch.h"

namespace handler {
namespace {

using namespace std::chrono_literals;

// A sink that serialises whole writes, as standard output does; the replies
// and log lines of both threads go into one.
class lockedSink final : public io::Writer {
 public:
  std::expected<size_t, exception::Error> Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    text_ += bytes;
    return bytes.size();
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// The read end of a pipe, closed when the last owner (perhaps the abandoned
// receiving thread) lets go of it.
class pipeReader final : public io::Reader {
 public:
  explicit pipeReader(int fd) : fd_(fd), reader_(fd) {}
  ~pipeReader() override { close(fd_); }
  std::expected<size_t, exception::Error> Read(std::span<char> buffer) override {
    return reader_.Read(buffer);
  }

 private:
  int fd_;
  io::FdReader reader_;
};

// Passes reads on, noting whether any ran on a thread other than its
// creator's.
class threadNotingReader final : public io::Reader {
 public:
  explicit threadNotingReader(std::shared_ptr<io::Reader> inner) : inner_(std::move(inner)) {}
  std::expected<size_t, exception::Error> Read(std::span<char> buffer) override {
    if (std::this_thread::get_id() != creator_) elsewhere_ = true;
    return inner_->Read(buffer);
  }
  bool ReadElsewhere() const { return elsewhere_; }

 private:
  std::shared_ptr<io::Reader> inner_;
  const std::thread::id creator_ = std::this_thread::get_id();
  std::atomic<bool> elsewhere_ = false;
};

struct CycleResult {
  std::string replies;
  std::string log;
  bool read_off_the_cycle_thread = false;  // some read of the input ran on another thread
};

// A sink that can hold its first write back until the test opens it, as a
// slow writer of a read-failure reply would be (its stack is symbolized
// first). Later writes pass at once.
class gatedSink final : public io::Writer {
 public:
  explicit gatedSink(bool gated) : open_(!gated) {}
  std::expected<size_t, exception::Error> Write(std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    if (++writes_ == 1) {
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    text_ += bytes;
    return bytes.size();
  }
  void AwaitFirstWrite() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return writes_ > 0; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;         // guarded by mutex_
  int writes_ = 0;    // guarded by mutex_
  std::string text_;  // guarded by mutex_
};

// The test's side of a running cycle.
struct Driver {
  util::FakeClock& clock;
  gatedSink& replies;
  const std::atomic<bool>& finished;

  // Once the cycle waits, moves the fake time on by `by`, then lets the
  // cycle look at it: waits until it has polled twice more, or has finished.
  void Advance(std::chrono::nanoseconds by) {
    // The cycle reads the clock for its deadline before it first waits.
    while (!finished && clock.Waits() == 0) std::this_thread::yield();
    clock.Advance(by);
    const int polls = clock.Waits();
    while (!finished && clock.Waits() < polls + 2) std::this_thread::yield();
  }
};

// Runs one cycle with the given time-out on a thread of its own, on a fake
// clock that only `drive` moves. input is written to the request pipe;
// close_input closes it afterwards (end of stream), otherwise the pipe stays
// open and silent for the rest of the test process. gate_replies holds the
// first reply back until drive opens the sink. read_ahead watches the input
// and reads it ahead, as the process does with standard input.
CycleResult runCycle(const std::string& timeout, const std::string& input, bool close_input,
                     const std::function<void(Driver&)>& drive = {}, bool gate_replies = false,
                     bool read_ahead = false) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  if (!input.empty()) {
    EXPECT_EQ(io::WriteFully(fds[1], input), 0);
  }
  if (close_input) close(fds[1]);  // else deliberately left open: silent input

  logger::ResetRegistryForTesting();
  logger::Config log_config;
  log_config.Destination = logger::kStderr;
  auto created = logger::Create(log_config);
  EXPECT_TRUE(created.has_value());
  if (!created) return {};
  std::shared_ptr<logger::Log> log = *created;
  auto log_sink = std::make_shared<lockedSink>();
  log->SetWriter(log_sink);

  auto cfg = std::make_shared<model::FileSystemPluginConfig>();
  cfg->PluginPath.Command = "/filesystem/command";
  cfg->AgentPath.Data = "/filesystem";
  cfg->RequestTimeout = timeout;
  auto replies = std::make_shared<gatedSink>(gate_replies);
  util::FakeClock clock;

  std::atomic<bool> finished = false;
  std::shared_ptr<threadNotingReader> noting;
  std::thread cycle([&] {
    std::shared_ptr<io::Reader> reader = std::make_shared<pipeReader>(fds[0]);
    FileSystemPluginServer server{nullptr, cfg, log, &clock};
    if (read_ahead) {
      auto watch = std::make_shared<InputWatch>(reader, fds[0]);
      server.inputPending = [watch] { return watch->Busy(); };
      server.readWholeInputAhead = [watch] { return watch->ReadAhead(kReadAheadLimit); };
      reader = watch;
    }
    noting = std::make_shared<threadNotingReader>(reader);
    server.server = http::GetServer(noting, replies);
    server.registerRoutes();
    server.handleRequest();
    finished = true;
  });
  Driver driver{clock, *replies, finished};
  if (drive) drive(driver);
  cycle.join();
  return {replies->Text(), log_sink->Text(), noting->ReadElsewhere()};
}

std::string request(const std::string& target, const std::string& headers,
                    const std::string& body = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: agent\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string errorReply(int status, const std::string& reason, const std::string& code,
                       const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nConnection: close\r\nContent-Type: text/plain\r\n"
         "Velmora-Plugin-Broker-Path: /errors\r\nVelmora-Plugin-Error-Code: " +
         code + "\r\nX-Request-Id: \r\n\r\n" + body;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

TEST(CycleTest, SuccessRepliesWithTheCommandsResult) {
  auto result = runCycle("2s", request("/filesystem/command", "X-Request-Id: r1\r\n", "[]"), true);
  EXPECT_EQ(result.replies,
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
            "Velmora-Plugin-Broker-Path: /filesystem\r\nVelmora-Plugin-Persist-Data: true\r\n"
            "X-Request-Id: r1\r\n\r\n[]");
  // The fake clock never moved: the reply did not wait for the time-out.
  EXPECT_EQ(result.log.find("ERROR"), std::string::npos) << result.log;
}

// Input wholly in hand (the writer closed its end first) is received on the
// cycle's own thread, with the same reply; input still open goes to the
// receiving thread, which gets what was read ahead first.
TEST(CycleTest, InputInHandIsReceivedWithoutAReceivingThread) {
  const std::string ok =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
      "Velmora-Plugin-Broker-Path: /filesystem\r\nVelmora-Plugin-Persist-Data: true\r\n"
      "X-Request-Id: r1\r\n\r\n[]";
  const std::string input = request("/filesystem/command", "X-Request-Id: r1\r\n", "[]");
  auto in_hand = runCycle("2s", input, /*close_input=*/true, {}, false, /*read_ahead=*/true);
  EXPECT_EQ(in_hand.replies, ok);
  EXPECT_FALSE(in_hand.read_off_the_cycle_thread);

  auto still_open = runCycle("2s", input, /*close_input=*/false, {}, false, /*read_ahead=*/true);
  EXPECT_EQ(still_open.replies, ok);
  EXPECT_TRUE(still_open.read_off_the_cycle_thread);
}

// An empty input in hand fails on the cycle's own thread: its reply comes
// first, and the time-out reply still waits for the deadline, as when a
// receiving thread meets the end of the stream.
TEST(CycleTest, EmptyInputInHandGivesTheSameTwoReplies) {
  bool timed_out_early = false;
  auto result = runCycle(
      "300ms", "", true,
      [&](Driver& driver) {
        driver.replies.AwaitFirstWrite();
        driver.replies.Open();
        driver.Advance(299ms);
        timed_out_early = driver.replies.Text().find("ErrRequestNotReceive") != std::string::npos;
        driver.Advance(1ms);
      },
      /*gate_replies=*/true, /*read_ahead=*/true);
  EXPECT_FALSE(timed_out_early);
  EXPECT_FALSE(result.read_off_the_cycle_thread);
  EXPECT_TRUE(result.replies.starts_with(
      "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
      "Content-Type: text/plain\r\nVelmora-Plugin-Broker-Path: /errors\r\n"
      "Velmora-Plugin-Error-Code: ErrFileSystemLogMsgListener\r\n"))
      << result.replies;
  EXPECT_TRUE(result.replies.ends_with(
      errorReply(500, "Internal Server Error", "ErrRequestNotReceive", "ErrRequestNotReceive")))
      << result.replies;
  EXPECT_EQ(countOf(result.replies, "HTTP/1.1 "), 2u);
}

TEST(CycleTest, UnknownPathGetsA404) {
  auto result = runCycle("2s", request("/other", "X-Request-Id: q9\r\n", "[]"), true);
  EXPECT_EQ(result.replies,
            errorReply(404, "Not Found", "ErrInvalidPluginPath", "ErrInvalidPluginPath"));
  EXPECT_NE(result.log.find(" q9 handler.cpp:"), std::string::npos) << result.log;
  EXPECT_NE(result.log.find("ERROR  ErrHandlingRequest Error details: ErrInvalidPluginPath\n"),
            std::string::npos);
  EXPECT_NE(result.log.find("ERROR  ErrHandlingRequest Response failure: Status 404\n"),
            std::string::npos);
  EXPECT_EQ(countOf(result.log, "\n"), 2u) << result.log;
}

TEST(CycleTest, HandlerErrorGetsA500WithoutTheRequestId) {
  auto result = runCycle("2s", request("/filesystem/command", "X-Request-Id: e1\r\n"), true);
  EXPECT_EQ(result.replies,
            errorReply(500, "Internal Server Error", "ErrTaskInputIsBlank", "ErrTaskInputIsBlank"));
  EXPECT_NE(result.log.find(" e1 handler.cpp:"), std::string::npos);
  EXPECT_NE(result.log.find("ErrHandlingRequest Error while handle request ErrTaskInputIsBlank:\n"),
            std::string::npos)
      << result.log;
  EXPECT_EQ(countOf(result.log, "\n"), 3u) << result.log;
}

TEST(CycleTest, RequestWithoutIdLogsAnEmptyTransactionId) {
  auto result = runCycle("2s", request("/nowhere", ""), true);
  // The service name (here the test's process name) is followed by the empty ID.
  EXPECT_NE(result.log.find(" handler_tests  handler.cpp:"), std::string::npos) << result.log;
}

// The read-failure reply comes first even when the time-out passes while the
// receiving thread is still writing it.
TEST(CycleTest, EmptyInputGivesTwoRepliesTheReadFailureFirst) {
  auto result = runCycle(
      "300ms", "", true,
      [](Driver& driver) {
        driver.replies.AwaitFirstWrite();  // the read-failure reply is on its way
        driver.Advance(300ms);             // and the time-out passes meanwhile
        driver.replies.Open();
      },
      /*gate_replies=*/true);
  const std::string first =
      "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
      "Content-Type: text/plain\r\nVelmora-Plugin-Broker-Path: /errors\r\n"
      "Velmora-Plugin-Error-Code: ErrFileSystemLogMsgListener\r\n"
      "X-Request-Id: \r\n\r\nErrFileSystemLogMsgListener\n\t\t";
  ASSERT_EQ(result.replies.substr(0, first.size()), first) << result.replies;
  const std::string second =
      errorReply(500, "Internal Server Error", "ErrRequestNotReceive", "ErrRequestNotReceive");
  ASSERT_GT(result.replies.size(), second.size());
  EXPECT_EQ(result.replies.substr(result.replies.size() - second.size()), second);
  const std::string first_body = result.replies.substr(0, result.replies.size() - second.size());
  EXPECT_TRUE(first_body.ends_with("\nEOF\n")) << first_body;
  EXPECT_NE(first_body.find("receiveRequest"), std::string::npos) << "first frame: " << first_body;
  EXPECT_EQ(countOf(result.log, "00000000-0000-0000-0000-000000000000"), 5u) << result.log;
}

// The time-out waits for the deadline the time-out text gives, on the
// injected clock; an empty text falls back to five seconds.
TEST(CycleTest, SilentInputTimesOutOnce) {
  struct Row {
    const char* timeout;
    std::chrono::nanoseconds waits;  // 0: replies at once
    bool parse_error;
  } rows[] = {
      {"200ms", 200ms, false},
      {"0s", 0ms, false},
      {"-1s", 0ms, false},
      {"", 5s, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.timeout);
    auto result = runCycle(row.timeout, "", false, [&](Driver& driver) {
      if (row.waits == 0ms) return;
      driver.Advance(row.waits - 1ns);
      EXPECT_EQ(driver.replies.Text(), "") << "replied before the time-out";
      EXPECT_FALSE(driver.finished);
      driver.Advance(1ns);
    });
    EXPECT_EQ(result.replies, errorReply(500, "Internal Server Error", "ErrRequestNotReceive",
                                         "ErrRequestNotReceive"));
    EXPECT_EQ(result.log.find("Error while parsing timeout time: invalid duration \"\":") !=
                  std::string::npos,
              row.parse_error)
        << result.log;
    EXPECT_NE(result.log.find("Error while handle request ErrRequestNotReceive:"),
              std::string::npos);
    EXPECT_EQ(countOf(result.log, "\n"), row.parse_error ? 4u : 3u) << result.log;
    EXPECT_EQ(countOf(result.log, " 00000000-0000-0000-0000-000000000000 "),
              countOf(result.log, "\n"));
  }
}

}  // namespace
}  // namespace handler
