// The command against a fake file system: paths that never answer, walks
// that fail or never end, the query deadline, and what the reply and the log
// say about each. Nothing here waits for real time: the deadline runs on a
// fake clock that the test moves once the lookups it expects have happened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "common/runtime/util/fake_clock.h"
#include "src/handler/command.h"

namespace handler {
namespace {

using namespace std::chrono_literals;

struct stat fileStatus(off_t size, bool directory = false) {
  struct stat status {};
  status.st_mode = directory ? S_IFDIR | 0755 : S_IFREG | 0644;
  status.st_size = size;
  status.st_mtim = {1700000000, 0};
  status.st_atim = {1700000000, 0};
  return status;
}

// A file system of a few fixed paths. A path marked hanging blocks in the
// step named until the test releases it (as a lookup on a dead network mount
// blocks in the kernel); the fake records every call as it starts.
class fakeFileSystem final : public FileSystem {
 public:
  enum class Hang { kNever, kStat, kWalk };
  struct Path {
    std::expected<struct stat, int> status;
    std::expected<fswalk::Summary, exception::Error> walk = fswalk::Summary{};
    Hang hang = Hang::kNever;
    std::optional<DirLineage> lineage = {};  // a directory's own identity when not given
  };

  void Add(const std::string& path, Path facts) {
    if (!facts.lineage) facts.lineage = DirLineage{.id = {1, ++last_ino_}, .above = {}};
    paths_[path] = std::move(facts);
  }

  std::expected<struct stat, int> Stat(const std::string& path) const override {
    called("stat " + path);
    const Path& facts = paths_.at(path);
    if (facts.hang == Hang::kStat) blockUntilReleased();
    return facts.status;
  }
  std::expected<fswalk::Summary, exception::Error> dirSize(
      const std::string& path, const fswalk::Options& options) const override {
    called("walk " + path);
    {
      std::lock_guard lock(mutex_);
      last_options_ = options;
    }
    const Path& facts = paths_.at(path);
    if (facts.hang == Hang::kWalk) blockUntilReleased();
    return facts.walk;
  }
  std::optional<DirLineage> Lineage(const std::string& path) const override {
    called("lineage " + path);
    const Path& facts = paths_.at(path);
    return facts.lineage;
  }
  std::expected<DirCounts, CountFailure> getFileAndDirCount(
      const std::string& path) const override {
    called("count " + path);
    return DirCounts{1, 1};
  }

  // Waits until the call (e.g. "stat /dead") has started.
  void AwaitCall(const std::string& call) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_.contains(call); });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  fswalk::DirId IdOf(const std::string& path) const { return paths_.at(path).lineage->id; }
  fswalk::Options LastOptions() const {
    std::lock_guard lock(mutex_);
    return last_options_;
  }

 private:
  void called(const std::string& call) const {
    {
      std::lock_guard lock(mutex_);
      calls_.insert(call);
    }
    changed_.notify_all();
  }
  void blockUntilReleased() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
  }

  std::map<std::string, Path> paths_;  // written before the command runs
  ino_t last_ino_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::set<std::string> calls_;   // guarded by mutex_
  mutable fswalk::Options last_options_;  // guarded by mutex_
  bool released_ = false;                 // guarded by mutex_
};

class CommandLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::ResetRegistryForTesting();
    logger::Config config;
    config.LogLevel = logger::kDebug;
    config.Destination = logger::kStderr;
    auto created = logger::Create(config);
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    std::shared_ptr<logger::Log> log = *created;
    log_ = std::make_shared<io::StringWriter>();
    log->SetWriter(log_);
    log_ptr_ = log;
    fs_->Add("/file", {fileStatus(7)});
    fs_->Add("/dir",
             {fileStatus(4096, true),
              fswalk::Summary{
                  .total_size = 300, .direct_files = 2, .direct_dirs = 1, .root_listed = true}});
    fs_->Add("/missing", {std::unexpected(ENOENT)});
    fs_->Add("/dead", {fileStatus(0), {}, fakeFileSystem::Hang::kStat});
    fs_->Add("/dead2", {fileStatus(0), {}, fakeFileSystem::Hang::kStat});
    fs_->Add("/slowdir",
             {fileStatus(4096, true), fswalk::Summary{.total_size = 9, .root_listed = true},
              fakeFileSystem::Hang::kWalk});
  }
  // Lets every blocked lookup go, so no thread outlives the test blocked.
  void TearDown() override { fs_->Release(); }

  std::unique_ptr<Command> command(const std::string& query_timeout,
                                   LookupPool::Threads lookup_threads) {
    auto cfg = std::make_shared<model::FileSystemPluginConfig>();
    cfg->AgentPath.Data = "/filesystem";
    cfg->QueryTimeout = query_timeout;
    cfg->OneFileSystem = true;
    cfg->WalkThreads = 3;
    auto made = std::make_unique<Command>(cfg, log_ptr_, clock_, fs_);
    made->SetLookupThreadsForTesting(lookup_threads);
    return made;
  }
  // Moves the clock by kStallGrace once the command waits, and lets the
  // command see the move (it polls again).
  void passStallGrace() {
    while (clock_.Waits() == 0) std::this_thread::yield();
    const int before = clock_.Waits();
    clock_.Advance(kStallGrace);
    while (clock_.Waits() < before + 3) std::this_thread::yield();
  }
  // Runs the command on the paths on a thread of its own; returns the body.
  std::string handle(Command& command, const std::string& paths_json,
                     const std::function<void()>& while_running) {
    auto request = protocol::NewRequest();
    request->Headers.SetKeyValue(protocol::kHeaderTaskInput, paths_json);
    request->Headers.SetKeyValue(protocol::kHeaderRequestID, "q1");
    std::string body;
    std::thread runner([&] {
      auto response = command.Handle(request);
      ASSERT_TRUE(response.has_value()) << response.error().Message();
      ASSERT_FALSE(io::ReadAll(*(*response)->Body, body));
    });
    while_running();
    runner.join();
    return body;
  }

  util::FakeClock clock_;
  std::shared_ptr<fakeFileSystem> fs_ = std::make_shared<fakeFileSystem>();
  std::shared_ptr<io::StringWriter> log_;
  std::shared_ptr<logger::Log> log_ptr_;
};

constexpr const char* kFile =
    R"({"path":"/file","exists":true,"platform":"linux","attributes":{"sizeInBytes":7,)"
    R"("lastModified":"2023-11-14T22:13:20Z","lastAccessed":"2023-11-14T22:13:20Z"}})";
constexpr const char* kDir =
    R"({"path":"/dir","exists":true,"platform":"linux","attributes":{"isDirectory":true,)"
    R"("sizeInBytes":300,"lastModified":"2023-11-14T22:13:20Z",)"
    R"("lastAccessed":"2023-11-14T22:13:20Z","fileCount":2,"dirCount":1}})";

// One stuck path holds one lookup thread; the others answer the rest, and
// at the deadline the stuck paths are reported as not there.
TEST_F(CommandLookupTest, AStuckPathHoldsUpNothingElse) {
  auto cmd = command("3s", {2, 3});
  // Statuses come first: thread one sticks on /dead, thread two looks up
  // /file, /dir and /slowdir and sticks on /dead2. With both stuck, a third
  // thread walks /dir and then sticks in the walk of /slowdir, which proves
  // it has published /dir.
  const std::string body = handle(*cmd, R"(["/dead","/file","/dir","/dead2","/slowdir"])", [&] {
    fs_->AwaitCall("stat /dead");
    fs_->AwaitCall("stat /dead2");
    // Two stall periods: the first may still see /file finish.
    passStallGrace();
    passStallGrace();
    fs_->AwaitCall("walk /slowdir");
    clock_.Advance(3s);
  });
  EXPECT_EQ(body, std::string("[") + R"({"path":"/dead","exists":false,"platform":"linux"},)" +
                      kFile + "," + kDir +
                      R"(,{"path":"/dead2","exists":false,"platform":"linux"},)" +
                      R"({"path":"/slowdir","exists":true,"platform":"linux","attributes":)" +
                      R"({"isDirectory":true,"sizeInBytes":4096,"lastModified":)" +
                      R"("2023-11-14T22:13:20Z","lastAccessed":"2023-11-14T22:13:20Z"}}])");
  const std::string& log = log_->Text();
  EXPECT_NE(log.find(" q1 lookup.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR  ErrProcessingTask target file or directory: /dead, was not "
                     "examined: query deadline of 3s passed\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("target file or directory: /dead2, was not examined: query deadline of 3s "
                     "passed\n"),
            std::string::npos)
      << log;
}

// A directory inside another one follows the outer walk; when that walk
// stops making progress (stuck on a dead mount below it), the inner one is
// walked on its own and answered from its own walk.
TEST_F(CommandLookupTest, AStuckOuterWalkLetsTheInnerDirectoryWalkAlone) {
  fs_->Add("/outer", {fileStatus(4096, true),
                      fswalk::Summary{.total_size = 9,
                                      .root_listed = true,
                                      .reported = {fswalk::Subtotal{.total_size = 77}}},
                      fakeFileSystem::Hang::kWalk});
  fs_->Add(
      "/outer/in",
      {fileStatus(4096, true), fswalk::Summary{.total_size = 5, .root_listed = true},
       fakeFileSystem::Hang::kNever, DirLineage{.id = {2, 1}, .above = {fs_->IdOf("/outer")}}});
  auto cmd = command("0s", {1, 2});  // no deadline: only the stall lets /outer/in go
  const std::string body = handle(*cmd, R"(["/outer/in","/outer"])", [&] {
    fs_->AwaitCall("walk /outer");
    passStallGrace();  // the stuck walk is first seen
    passStallGrace();  // no progress since: /outer/in waits alone
    passStallGrace();  // and gets a thread of its own
    fs_->AwaitCall("walk /outer/in");
    fs_->Release();
  });
  EXPECT_NE(body.find(R"("path":"/outer/in","exists":true,"platform":"linux","attributes":)"
                      R"({"isDirectory":true,"sizeInBytes":5,)"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("path":"/outer","exists":true,"platform":"linux","attributes":)"
                      R"({"isDirectory":true,"sizeInBytes":9,)"),
            std::string::npos)
      << body;
}

// When every lookup thread is stuck and paths wait, the pool adds threads, up
// to its bound: paths behind several dead ones are still answered.
TEST_F(CommandLookupTest, StuckThreadsMakeRoomForTheRest) {
  for (int i = 0; i < 6; ++i) {
    fs_->Add("/d" + std::to_string(i), {fileStatus(0), {}, fakeFileSystem::Hang::kStat});
  }
  // Two threads at first, seven at most: the seventh looks up /file and then
  // sticks on /dead, which shows that /file is done.
  auto cmd = command("3s", {2, 7});
  const std::string body =
      handle(*cmd, R"(["/d0","/d1","/d2","/d3","/d4","/d5","/file","/dead"])", [&] {
        fs_->AwaitCall("stat /d0");
        fs_->AwaitCall("stat /d1");
        while (clock_.Waits() == 0) std::this_thread::yield();  // the command waits on /d0
        for (int i = 2; i < 6; ++i) {
          clock_.Advance(kStallGrace);  // nothing finished meanwhile: one more thread
          fs_->AwaitCall("stat /d" + std::to_string(i));
        }
        clock_.Advance(kStallGrace);
        fs_->AwaitCall("stat /dead");
        clock_.Advance(3s);
      });
  std::string want = "[";
  for (int i = 0; i < 6; ++i) {
    want += R"({"path":"/d)" + std::to_string(i) + R"(","exists":false,"platform":"linux"},)";
  }
  want += kFile + std::string(R"(,{"path":"/dead","exists":false,"platform":"linux"}])");
  EXPECT_EQ(body, want);
}

// A walk the deadline cuts short reports the directory as a failed walk does.
TEST_F(CommandLookupTest, AnUnfinishedWalkKeepsTheDirectorysOwnSize) {
  auto cmd = command("", {1, 1});  // empty: the default deadline
  const std::string body = handle(*cmd, R"(["/file","/slowdir","/missing"])", [&] {
    fs_->AwaitCall("walk /slowdir");
    clock_.Advance(20s);
  });
  EXPECT_EQ(body, std::string("[") + kFile +
                      R"(,{"path":"/slowdir","exists":true,"platform":"linux","attributes":)"
                      R"({"isDirectory":true,"sizeInBytes":4096,"lastModified":)"
                      R"("2023-11-14T22:13:20Z","lastAccessed":"2023-11-14T22:13:20Z"}},)"
                      R"({"path":"/missing","exists":false,"platform":"linux"}])");
  EXPECT_NE(log_->Text().find("ERROR  ErrProcessingTask gathering size for directory: /slowdir, "
                              "with error: query deadline of 20s passed\n"),
            std::string::npos)
      << log_->Text();
}

TEST_F(CommandLookupTest, ZeroOrNegativeQueryTimeoutMeansNoDeadline) {
  for (const char* timeout : {"0s", "-1m"}) {
    SCOPED_TRACE(timeout);
    fs_ = std::make_shared<fakeFileSystem>();
    SetUp();
    auto cmd = command(timeout, {1, 1});
    const std::string body = handle(*cmd, R"(["/slowdir"])", [&] {
      fs_->AwaitCall("walk /slowdir");
      clock_.Advance(24h);  // no deadline to pass: the walk still finishes
      fs_->Release();
    });
    EXPECT_NE(body.find(R"("sizeInBytes":9,)"), std::string::npos) << body;
    EXPECT_EQ(log_->Text().find("deadline"), std::string::npos) << log_->Text();
  }
}

TEST_F(CommandLookupTest, AnUnparsableQueryTimeoutFallsBackToTheDefault) {
  auto cmd = command("soon", {1, 1});
  EXPECT_NE(log_->Text().find(" 00000000-0000-0000-0000-000000000000 command.cpp:"),
            std::string::npos)
      << log_->Text();
  EXPECT_NE(log_->Text().find("ERROR  ErrProcessingTask Error while parsing query timeout time: "
                              "invalid duration \"soon\":\n"),
            std::string::npos)
      << log_->Text();
  const std::string body = handle(*cmd, R"(["/dead"])", [&] {
    fs_->AwaitCall("stat /dead");
    clock_.Advance(20s);
  });
  EXPECT_EQ(body, R"([{"path":"/dead","exists":false,"platform":"linux"}])");
  EXPECT_NE(log_->Text().find("query deadline of 20s passed"), std::string::npos);
}

// Unreadable directories that a walk skipped are named at most ten times per
// request, then counted; a saturated total is reported as such.
TEST_F(CommandLookupTest, SkippedDirectoriesAndSaturationAreWarnedAbout) {
  fswalk::Summary first{.total_size = INT64_MAX, .root_listed = true, .saturated = true};
  for (int i = 0; i < 7; ++i) first.unreadable.push_back("/a/u" + std::to_string(i));
  first.unreadable_count = 7;
  fswalk::Summary second{.total_size = 5, .root_listed = true};
  for (int i = 0; i < 10; ++i) second.unreadable.push_back("/b/u" + std::to_string(i));
  second.unreadable_count = 30;  // only the first ten are named by the walk
  fs_->Add("/a", {fileStatus(4096, true), first});
  fs_->Add("/b", {fileStatus(4096, true), second});
  auto cmd = command("", {1, 1});
  const std::string body = handle(*cmd, R"(["/a","/b"])", [] {});
  EXPECT_NE(body.find(R"("sizeInBytes":9223372036854775807,)"), std::string::npos) << body;
  const std::string& log = log_->Text();
  EXPECT_NE(log.find("WARN   size of directory /a exceeds the largest reportable size; reported "
                     "as 9223372036854775807\n"),
            std::string::npos)
      << log;
  for (const char* named : {"/a/u0", "/a/u6", "/b/u0", "/b/u2"}) {
    EXPECT_NE(log.find(std::string("WARN   skipped unreadable directory: ") + named + "\n"),
              std::string::npos)
        << named;
  }
  EXPECT_EQ(log.find("skipped unreadable directory: /b/u3"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN   skipped 27 more unreadable directories\n"), std::string::npos) << log;
}

// The operator controls reach the walk.
TEST_F(CommandLookupTest, WalkControlsReachTheWalk) {
  auto cmd = command("", {1, 1});
  handle(*cmd, R"(["/dir"])", [] {});
  const fswalk::Options options = fs_->LastOptions();
  EXPECT_TRUE(options.one_file_system);
  EXPECT_FALSE(options.skip_unreadable);
  EXPECT_EQ(options.threads, 3);
}

}  // namespace
}  // namespace handler
