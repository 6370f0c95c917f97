/*
 * Pins the program path, host name and clock through the logger's test seams, resets the registry
 * around each test and captures lines by installing a StringWriter with SetWriter. The tests cover
 * the exact line layout, the level filter, message edge cases, source positions at several depths,
 * name clashes in the registry, Config defaults, the FILE destination and whole lines under
 * concurrent calls.
 */
#include "common/runtime/logger/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/exception/error.h"
#include "common/runtime/util/fake_clock.h"
#include "common/runtime/util/util.h"

namespace logger {
namespace {

using std::chrono::microseconds;
using std::chrono::sys_days;

constexpr std::string_view kTx = "5b0c3a1e-7f7d-4c39-9f0e-2a1d0c9e8b11";

// 14:05:09.004211 UTC on 7 March 2019, the moment of the worked example.
std::chrono::system_clock::time_point exampleTime() {
  using namespace std::chrono;
  // The 999 ns below a microsecond show that the printed time is truncated, not rounded: it reads
  // .004211.
  return sys_days(year(2019) / March / 7) + hours(14) + minutes(5) + seconds(9) +
         microseconds(4211) + nanoseconds(999);
}

// Fixes the clock and host name and captures a fresh logger's lines.
class LoggerTest : public ::testing::Test {
 protected:
  // Program path "/usr/local/bin/worker" makes the process name "worker", from which default
  // logger names and file names derive.
  void SetUp() override {
    util::SetProgramPathForTesting("/usr/local/bin/worker");
    ResetRegistryForTesting();
    SetHostnameForTesting("host-17");
    SetClockForTesting(clock_);
  }
  // Puts back the system clock and host name so tests after this one see them.
  void TearDown() override {
    SetClockForTesting(nullptr);
    SetHostnameForTesting("");
    ResetRegistryForTesting();
  }

  // Each call points sink_ at a fresh StringWriter for the newest logger. Earlier loggers keep
  // their own sinks, which a test must save first, as deep_sink is. A clash records a failure and
  // returns null.
  std::shared_ptr<Log> makeLogger(Config config) {
    auto log = Create(std::move(config));
    if (!log) {
      ADD_FAILURE() << log.error().Message();
      return nullptr;
    }
    sink_ = std::make_shared<io::StringWriter>();
    (*log)->SetWriter(sink_);
    return *log;
  }
  // STDERR keeps Create from opening a file before SetWriter replaces the writer. Name stays
  // empty, so a second logger in one test needs a name of its own.
  static Config serviceConfig(LogLevel level) {
    Config config;
    config.ServiceName = "FILESYSTEM-PLUGIN";
    config.LogLevel = std::move(level);
    config.Destination = kStderr;
    return config;
  }
  std::string lines() const { return sink_->Text(); }
  // "logger_test.cpp:<line>:" for a call made on line.
  static std::string here(int line) { return "logger_test.cpp:" + std::to_string(line) + ":"; }

  // Shared by every logger the test creates, so Advance and SetWall move all their timestamps.
  const std::shared_ptr<util::FakeClock> clock_ = std::make_shared<util::FakeClock>(exampleTime());
  std::shared_ptr<io::StringWriter> sink_;
};

TEST_F(LoggerTest, WritesTheFixedLineLayout) {
  auto log = makeLogger(serviceConfig(kInfo));
  const int info_line = __LINE__ + 1;
  log->Info(kTx, "received request body: %s", std::string("[/var/log]"));
  // 746 µs later: 004211 + 746 gives the second line's .004957.
  clock_->Advance(microseconds(746));
  const int error_line = __LINE__ + 1;
  log->Error(kTx, "ErrProcessingTask", "error reading task input %s",
             exception::Error::New("stream closed"));
  // DEBUG (50) is above INFO (40), so this call writes nothing.
  log->Debug(kTx, "never written");

  EXPECT_EQ(lines(), "2019/03/07 14:05:09.004211 host-17 FILESYSTEM-PLUGIN " + std::string(kTx) +
                         " " + here(info_line) +
                         " INFO   received request body: [/var/log]\n"
                         "2019/03/07 14:05:09.004957 host-17 FILESYSTEM-PLUGIN " +
                         std::string(kTx) + " " + here(error_line) +
                         " ERROR  ErrProcessingTask error reading task input stream closed\n");
}

// An unset level behaves as INFO, and LogLevel() reports kInfo. OFF, with order 0, passes no call,
// since FATAL's order is already 10.
TEST_F(LoggerTest, LevelFilter) {
  struct Row {
    LogLevel level;
    const char* written;  // one letter per call that was written: T D I W E F
  } rows[] = {
      {LogLevel{}, "IWEF"}, {kOff, ""},      {kFatal, "F"},     {kError, "EF"},
      {kWarn, "WEF"},       {kInfo, "IWEF"}, {kDebug, "DIWEF"}, {kTrace, "TDIWEF"},
  };
  int n = 0;
  for (const Row& row : rows) {
    Config config = serviceConfig(row.level);
    // Distinct names, since every row would otherwise register the process name and clash.
    config.Name = "filter-" + std::to_string(n++);
    auto log = makeLogger(config);
    log->Trace("", "T");
    log->Debug("", "D");
    log->Info("", "I");
    log->Warn("", "W");
    log->Error("", "", "E");
    log->Fatal("", "", "F");
    // Each message is one letter, so the letter before each line feed names the call.
    std::string written;
    const std::string& text = lines();
    // Starts at 1 so that text[i - 1] exists.
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '\n') written += text[i - 1];
    }
    EXPECT_EQ(written, row.written) << "level " << row.level.value;
    EXPECT_EQ(log->LogLevel(), row.level.name.empty() ? kInfo : row.level);
  }
}

TEST_F(LoggerTest, MessageEdgeCases) {
  auto log = makeLogger(serviceConfig(kInfo));
  const std::string header_end = " INFO   ";
  struct Row {
    std::function<void()> call;
    std::string message;  // what follows the level field
  } rows[] = {
      {[&] { log->Info(kTx, ""); }, "\n"},
      {[&] { log->Info(kTx, "ends in a line feed\n"); }, "ends in a line feed\n"},
      {[&] { log->Info(kTx, "a\nb"); }, "a\nb\n"},
      {[&] { log->Error(kTx, "", "no code"); }, " no code\n"},
      {[&] { log->Error(kTx, "Code%d", "tail", 7); }, "Code7 tail\n"},
  };
  for (const Row& row : rows) {
    // A fresh sink per row, so the text holds only this row's line.
    sink_ = std::make_shared<io::StringWriter>();
    log->SetWriter(sink_);
    // With an empty code the joining space remains, hence " no code".
    row.call();
    const std::string& text = lines();
    ASSERT_FALSE(text.empty());
    // 8 is the length of both " INFO   " and " ERROR  ", so level_at is the first byte of the
    // message.
    const size_t level_at = text.find(" INFO   ") != std::string::npos ? text.find(" INFO   ") + 8
                                                                       : text.find(" ERROR  ") + 8;
    EXPECT_EQ(text.substr(level_at), row.message) << text;
  }
}

TEST_F(LoggerTest, EmptyTransactionIdLeavesTwoSpaces) {
  auto log = makeLogger(serviceConfig(kInfo));
  log->Info("", "x");
  // The empty transaction ID leaves its two surrounding spaces side by side.
  EXPECT_NE(lines().find("FILESYSTEM-PLUGIN  logger_test.cpp:"), std::string::npos) << lines();
}

// Logs from one frame further down, so depth 5 must report this function's caller.
[[gnu::noinline]] void logThroughHelper(Log& log, int64_t extra) {
  // Marked noinline so that this frame exists at run time and counts as one level of depth.
  log.InfoWithLevel("", extra, "from helper");
}

TEST_F(LoggerTest, SourcePositionAtDefaultAndGreaterDepth) {
  Config deep = serviceConfig(kInfo);
  deep.Name = "deep";
  deep.CallDepth = 5;
  auto deep_log = makeLogger(deep);
  // Saved because the next makeLogger points sink_ at the new logger's writer.
  auto deep_sink = sink_;
  auto log = makeLogger(serviceConfig(kInfo));

  const int with_level_line = __LINE__ + 1;
  // Extra depth 1 on the default 4 skips the helper and reports this line.
  logThroughHelper(*log, 1);
  EXPECT_NE(lines().find(" " + here(with_level_line) + " INFO"), std::string::npos) << lines();

  sink_ = std::make_shared<io::StringWriter>();
  log->SetWriter(sink_);
  // Extra depth 0 reports the helper's own line, not the call site.
  logThroughHelper(*log, 0);
  EXPECT_NE(lines().find(" logger_test.cpp:"), std::string::npos) << lines();
  EXPECT_EQ(lines().find(" " + here(with_level_line) + " "), std::string::npos) << lines();

  const int lambda_line = __LINE__ + 1;
  auto call_deep = [&] { deep_log->Info("", "deep"); };
  const int deep_call_line = __LINE__ + 1;
  // CallDepth 5, used from inside the lambda, reports the line that called the lambda rather than
  // the lambda's own line.
  call_deep();
  EXPECT_NE(deep_sink->Text().find(" " + here(deep_call_line) + " INFO"), std::string::npos)
      << deep_sink->Text() << " (lambda on line " << lambda_line << ")";

  sink_ = std::make_shared<io::StringWriter>();
  log->SetWriter(sink_);
  log->InfoWithLevel("", 10000, "no such frame");
  EXPECT_NE(lines().find(" ????:0: INFO"), std::string::npos) << lines();
}

TEST_F(LoggerTest, CreateTwiceFailsAndKeepsTheFirstLogger) {
  Config first = serviceConfig(kDebug);
  first.Name = "audit";
  auto log = makeLogger(first);

  Config second = serviceConfig(kOff);
  second.Name = "audit";
  // Same name, so Create fails and the DEBUG logger stays registered. The file name in the message
  // joins the program path, "-" and the name.
  auto again = Create(second);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(
      again.error().Message(),
      "LoggerAlreadyInitialized for name :: audit and File :: /usr/local/bin/worker-audit.log");
  EXPECT_EQ(GetViaName("audit"), log);
  EXPECT_EQ(log->LogLevel(), kDebug);
  log->Debug("", "still writes");
  EXPECT_NE(lines().find("still writes"), std::string::npos);
}

TEST_F(LoggerTest, EmptyNameAndProcessNameShareOneKey) {
  auto log = makeLogger(serviceConfig(kInfo));
  Config named = serviceConfig(kInfo);
  named.Name = "worker";
  // Name "worker" equals the process name that the empty name resolved to, so it clashes; its file
  // name then has no "-name" suffix.
  auto same = Create(named);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().Message(),
            "LoggerAlreadyInitialized for name :: worker and File :: /usr/local/bin/worker.log");
  EXPECT_EQ(Get(), log);
  EXPECT_EQ(GetViaName(""), log);
}

TEST_F(LoggerTest, ProcessNamedDiscardLoggerClashes) {
  // A process named like the pre-registered discard logger makes the default name clash with it.
  util::SetProgramPathForTesting("/opt/Discard-Logger");
  ResetRegistryForTesting();
  auto log = Create(serviceConfig(kInfo));
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(
      log.error().Message(),
      "LoggerAlreadyInitialized for name :: Discard-Logger and File :: /opt/Discard-Logger.log");
}

TEST_F(LoggerTest, GetViaNameOfAnUnknownNameThrows) {
  try {
    GetViaName("nosuch");
    FAIL() << "no exception";
  } catch (const NoSuchLogger& e) {
    EXPECT_STREQ(e.what(), "logger with Name: nosuch does not exist");
  }
}

TEST_F(LoggerTest, GetCreatesADefaultFileLoggerOnce) {
  // The first Get creates the default logger (INFO, FILE); the second returns the same one.
  auto log = Get();
  EXPECT_EQ(Get(), log);
  EXPECT_EQ(log->LogLevel(), kInfo);
  // Nothing is written, so no file is created in /usr/local/bin.
  EXPECT_NE(log->GetWriter(), nullptr);
}

TEST(ConfigTest, AccessorsFillDefaults) {
  // No fixture here, so the program path is set directly.
  util::SetProgramPathForTesting("/usr/local/bin/worker");
  Config config;
  config.Name = "Audit Trail";
  // The space in the name is dropped: "Audit Trail" gives "AuditTrail".
  EXPECT_EQ(config.fileName(), "/usr/local/bin/worker-AuditTrail.log");
  EXPECT_EQ(config.FileName, "/usr/local/bin/worker-AuditTrail.log");  // stored
  EXPECT_EQ(config.serviceName(), "worker");
  EXPECT_EQ(config.filler(), "-");
  EXPECT_EQ(config.calldepth(), 4);
  config.CallDepth = -3;
  EXPECT_EQ(config.calldepth(), 4);
  EXPECT_EQ(config.maxSize(), 20);
  EXPECT_EQ(config.maxAge(), 30);
  EXPECT_EQ(config.maxBackups(), 5);

  util::SetProgramPathForTesting("worker");
  Config relative;
  EXPECT_EQ(relative.fileName(), "worker.log");
  Config tabbed;
  tabbed.Name = "a\tb c";
  // Only the space is dropped; the tab stays.
  EXPECT_EQ(tabbed.fileName(), "worker-a\tbc.log");
}

TEST_F(LoggerTest, DestinationOutsideTheTableBecomesFile) {
  Config config = serviceConfig(kInfo);
  config.Name = "odd";
  // Order 9 is outside the table, so the STDERR text is ignored and setOutput picks FILE.
  config.Destination = Destination{9, "\"STDERR\""};
  auto log = Create(config);
  ASSERT_TRUE(log.has_value());
  auto* writer = (*log)->GetWriter().get();
  EXPECT_EQ(dynamic_cast<nopCloser*>(writer), nullptr) << "a FILE writer is not wrapped";
}

TEST_F(LoggerTest, FileDestinationWritesTheRotatingLogFile) {
  char pattern[] = "/tmp/logger_test.XXXXXX";
  const std::string dir = mkdtemp(pattern);
  Config config = serviceConfig(kInfo);
  config.Name = "file";
  config.FileName = dir + "/logs/app.log";
  config.Destination = kFile;
  auto log = Create(config);
  ASSERT_TRUE(log.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir + "/logs")) << "nothing is touched before a write";
  (*log)->Info("tx", "first");
  (*log)->Info("tx", "second");
  std::ifstream in(dir + "/logs/app.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("INFO   first\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("INFO   second\n"), std::string::npos) << text.str();
  std::filesystem::remove_all(dir);
}

TEST_F(LoggerTest, TimeIsUtcWithMicrosecondsRoundedDown) {
  using namespace std::chrono;
  // 4211900 ns is 4211.9 µs, printed as .004211.
  clock_->SetWall(sys_days(year(2024) / January / 2) + hours(3) + minutes(4) + seconds(9) +
                  nanoseconds(4211900));
  auto log = makeLogger(serviceConfig(kInfo));
  log->Info("", "t");
  EXPECT_EQ(lines().substr(0, 26), "2024/01/02 03:04:09.004211");
}

TEST_F(LoggerTest, ConcurrentCallsWriteWholeLines) {
  auto log = makeLogger(serviceConfig(kInfo));
  // A sink that serialises whole writes, as a standard stream does.
  struct lockedSink : io::Writer {
    std::mutex mutex;
    std::string text;
    std::expected<size_t, exception::Error> Write(std::string_view bytes) override {
      std::lock_guard lock(mutex);
      text += bytes;
      return bytes.size();
    }
  };
  auto sink = std::make_shared<lockedSink>();
  log->SetWriter(sink);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // 4 threads × 200 calls give 800 lines if every call is one whole Write.
      for (int i = 0; i < 200; ++i) log->Info("tx", "thread %d line %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  size_t count = 0;
  // ++at steps past each line feed found, so the next search moves on.
  for (size_t at = 0; (at = sink->text.find('\n', at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 800u);
}

}  // namespace
}  // namespace logger
