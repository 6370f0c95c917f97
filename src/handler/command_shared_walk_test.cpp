// Shared walks with the real file system: a request whose directories nest
// or repeat walks each tree once and answers every path as a request for it
// alone would, also when the outer walk fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "src/handler/command.h"

namespace handler {
namespace {

namespace fs = std::filesystem;

// The real file system, counting walks by root path; the walk of a path in
// `failing` fails as a walk meeting an unreadable directory does.
class countingFileSystem final : public FileSystem {
 public:
  explicit countingFileSystem(std::set<std::string> failing = {}) : failing_(std::move(failing)) {}

  std::expected<struct stat, int> Stat(const std::string& path) const override {
    return real_->Stat(path);
  }
  std::optional<DirLineage> Lineage(const std::string& path) const override {
    return real_->Lineage(path);
  }
  std::expected<fswalk::Summary, exception::Error> dirSize(
      const std::string& path, const fswalk::Options& options) const override {
    {
      std::lock_guard lock(mutex_);
      ++walks_[path];
    }
    if (failing_.contains(path)) {
      return std::unexpected(exception::PosixError("open", path + "/locked", EACCES));
    }
    return real_->dirSize(path, options);
  }
  std::expected<DirCounts, CountFailure> getFileAndDirCount(
      const std::string& directory) const override {
    return real_->getFileAndDirCount(directory);
  }

  std::map<std::string, int> Walks() const {
    std::lock_guard lock(mutex_);
    return walks_;
  }

 private:
  const std::shared_ptr<const FileSystem> real_ = RealFileSystem();
  const std::set<std::string> failing_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, int> walks_;  // guarded by mutex_
};

class CommandSharedWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shared_walk_test.XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* dir : {"a/b/c", "a/d", "a/b/e"}) fs::create_directories(root_ + "/" + dir);
    int size = 1;
    for (const char* file : {"a/f", "a/b/g", "a/b/c/h", "a/b/c/i", "a/d/j", "a/b/e/k"}) {
      std::ofstream(root_ + "/" + file) << std::string(size *= 3, 'x');
    }
    fs::create_directory_symlink(root_ + "/a/b", root_ + "/a/to_b");
    // Access times later than the modification times: listing a directory
    // does not move them (relatime), so every request sees the same times.
    const struct timespec times[2] = {{0, UTIME_NOW}, {1700000000, 0}};
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    ASSERT_EQ(utimensat(AT_FDCWD, root_.c_str(), times, 0), 0);
    logger::ResetRegistryForTesting();
    logger::Config config;
    config.LogLevel = logger::kDebug;
    config.Destination = logger::kStderr;
    auto created = logger::Create(config);
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    log_ = *created;
    log_->SetWriter(std::make_shared<io::StringWriter>());
  }
  void TearDown() override { fs::remove_all(root_); }

  // The reply body for paths (a JSON array text) through fs.
  std::string answer(const std::vector<std::string>& paths,
                     std::shared_ptr<const FileSystem> file_system) {
    auto cfg = std::make_shared<model::FileSystemPluginConfig>();
    cfg->AgentPath.Data = "/filesystem";
    Command command(cfg, log_, util::RealClock(), std::move(file_system));
    std::string json = "[";
    for (const std::string& path : paths) json += (json.size() > 1 ? ",\"" : "\"") + path + "\"";
    auto request = protocol::NewRequest();
    request->Headers.SetKeyValue(protocol::kHeaderTaskInput, json + "]");
    auto response = command.Handle(request);
    EXPECT_TRUE(response.has_value());
    if (!response) return "";
    std::string body;
    EXPECT_FALSE(io::ReadAll(*(*response)->Body, body));
    return body;
  }
  // The reply a request for each path alone gives, joined into one array.
  std::string answeredAlone(const std::vector<std::string>& paths,
                            std::set<std::string> failing = {}) {
    std::string joined;
    for (const std::string& path : paths) {
      const std::string one = answer({path}, std::make_shared<countingFileSystem>(failing));
      joined += (joined.empty() ? "" : ",") + one.substr(1, one.size() - 2);
    }
    return "[" + joined + "]";
  }

  std::string root_;
  std::shared_ptr<logger::Log> log_;
};

// Inner directories before the outer one, the same directory through a link
// and with a dot, a file and a missing path: one walk, the same answers.
TEST_F(CommandSharedWalkTest, NestedAndRepeatedDirectoriesAreWalkedOnce) {
  const std::string a = root_ + "/a";
  const std::vector<std::string> paths = {a + "/b/c",   a + "/b", a + "/to_b/", a,
                                          a + "/./b/c", a + "/f", a + "/none",  a + "/d"};
  auto counting = std::make_shared<countingFileSystem>();
  EXPECT_EQ(answer(paths, counting), answeredAlone(paths));
  EXPECT_EQ(counting->Walks(), (std::map<std::string, int>{{a, 1}}));
}

// An error in the outer walk (here outside the inner directories) fails the
// outer directory only: the inner ones are walked on their own.
TEST_F(CommandSharedWalkTest, AFailedOuterWalkLeavesTheInnerOnesTheirOwnWalks) {
  const std::string a = root_ + "/a";
  const std::vector<std::string> paths = {a, a + "/b", a + "/d"};
  auto counting = std::make_shared<countingFileSystem>(std::set<std::string>{a});
  const std::string shared = answer(paths, counting);
  EXPECT_EQ(shared, answeredAlone(paths, {a}));
  // The outer directory as a failed walk leaves it: its own size, no counts.
  const std::string outer = shared.substr(0, shared.find("}}"));
  EXPECT_NE(outer.find(R"("path":")" + a + R"(",)"), std::string::npos) << shared;
  EXPECT_EQ(outer.find("Count"), std::string::npos) << shared;
  EXPECT_EQ(counting->Walks(), (std::map<std::string, int>{{a, 1}, {a + "/b", 1}, {a + "/d", 1}}));
}

}  // namespace
}  // namespace handler
