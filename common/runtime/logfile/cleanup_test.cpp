/*
 * Tests the clean-up planner on synthetic listings and the whole pass on a real temporary
 * directory. Backup names are built from offsets before a fixed now, so every age is exact. The
 * planner cases compare sets of names. The pass cases check what is left on disk, using a
 * FileSystem that fails chosen operations to show that one failure does not halt the rest of the
 * pass.
 */
#include "common/runtime/logfile/cleanup.h"

#include <gtest/gtest.h>

#include <set>

#include "common/runtime/logfile/logfile_testing.h"

namespace logfile {
namespace {

using namespace std::chrono;
using testing::Exists;
using testing::FaultyFileSystem;
using testing::Op;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A fixed clock keeps stamps and ages independent of when the tests run.
const TimePoint kNow = sys_days(2024y / May / 10) + hours(12);
const NameParts kParts = SplitActivePath("/logs/app.log");

// The backup name for a rotation `ago` before kNow.
std::string backup(system_clock::duration ago, bool gz = false) {
  return BackupFileName(kParts, kNow - ago) + (gz ? ".gz" : "");
}

// Every name becomes a plain file entry; directories are tested on their own.
std::vector<DirEntry> files(const std::vector<std::string>& names) {
  std::vector<DirEntry> entries;
  for (const auto& name : names) entries.push_back(DirEntry{name, false});
  return entries;
}

// Plan order is not what these cases check, so names are compared as sets.
std::set<std::string> asSet(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

TEST(PlanCleanup, AppliesCountAgeAndCompressionRules) {
  const auto h = [](int n) { return hours(n); };
  // In the age case, a 2-day limit puts the cut-off at now minus 48 h: 47 h and 48 h stay, while
  // 48 h plus 1 ms and 72 h go. In the combined case, the count of 3 drops 40 h first, and the
  // 1-day limit then drops 30 h.
  const struct {
    const char* what;
    CleanupRules rules;
    std::vector<std::string> present;
    std::set<std::string> removed;
    std::set<std::string> compressed;
  } kCases[] = {
      {"the five newest stamps stay in whichever form; a twin counts once",
       {5, 0, true},
       {backup(h(1)), backup(h(2), true), backup(h(3)), backup(h(3), true), backup(h(4), true),
        backup(h(5)), backup(h(6)), backup(h(6), true), backup(h(7), true)},
       {backup(h(6)), backup(h(6), true), backup(h(7), true)},
       {backup(h(1)), backup(h(3)), backup(h(5))}},
      {"no count rule while the files do not outnumber the count",
       {3, 0, false},
       {backup(h(1)), backup(h(2)), backup(h(3), true)},
       {},
       {}},
      {"count rule once they do",
       {2, 0, false},
       {backup(h(1)), backup(h(2)), backup(h(3), true)},
       {backup(h(3), true)},
       {}},
      {"a backup exactly at the cut-off stays, one millisecond older goes",
       {0, 2, true},
       {backup(h(47)), backup(h(48)), backup(h(48) + milliseconds(1), true), backup(h(72))},
       {backup(h(48) + milliseconds(1), true), backup(h(72))},
       {backup(h(47)), backup(h(48))}},
      {"age rule looks only at what the count rule kept",
       {3, 1, false},
       {backup(h(1)), backup(h(20)), backup(h(30)), backup(h(40))},
       {backup(h(30)), backup(h(40))},
       {}},
      {"limits of 0 delete nothing",
       {0, 0, true},
       {backup(h(24 * 400)), backup(h(24 * 800), true)},
       {},
       {backup(h(24 * 400))}},
      {"no compression when it is off", {5, 30, false}, {backup(h(1)), backup(h(2))}, {}, {}},
      {"other loggers' files and the active file are no backups",
       {1, 1, true},
       {"app.log", "app-Audit.log", "app-Audit-" + FormatStamp(kNow - h(100)) + ".log",
        "app-" + FormatStamp(kNow - h(100)) + ".txt", "notes.gz", backup(h(100)), backup(h(1))},
       {backup(h(100))},
       {backup(h(1))}},
  };
  for (const auto& c : kCases) {
    const CleanupPlan plan = PlanCleanup(kParts, files(c.present), kNow, c.rules);
    EXPECT_EQ(asSet(plan.remove), c.removed) << c.what;
    EXPECT_EQ(asSet(plan.compress), c.compressed) << c.what;
    // Set comparison hides duplicates, so the sizes must also add up. This catches a name that is
    // both removed and compressed, or one that appears twice.
    EXPECT_EQ(plan.remove.size() + plan.compress.size(), c.removed.size() + c.compressed.size())
        << c.what << ": a name planned twice";
  }
}

// Directories are skipped before counting. With a count of 1, the single file does not outnumber
// the limit, so nothing is removed and that file is compressed.
TEST(PlanCleanup, IgnoresDirectoriesNamedLikeBackups) {
  std::vector<DirEntry> entries = {
      {backup(hours(1)), true}, {backup(hours(2)), true}, {backup(hours(3)), false}};
  const CleanupPlan plan = PlanCleanup(kParts, entries, kNow, {1, 0, true});
  EXPECT_TRUE(plan.remove.empty());
  EXPECT_EQ(plan.compress, std::vector<std::string>{backup(hours(3))});
}

// Each test gets its own temporary directory, whose app.log is the active file; stop_ starts
// false.
class CleanupPassTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_ / name; }
  NameParts parts() { return SplitActivePath(dir_ / "app.log"); }
  // Writes a backup `ago` before kNow holding its own name.
  std::string makeBackup(system_clock::duration ago) {
    // The content holds the name, so a decompressed file shows which backup it came from.
    const std::string name = BackupFileName(parts(), kNow - ago);
    WriteFile(path(name), name + " content\n");
    return name;
  }

  TempDir dir_;
  std::atomic<bool> stop_{false};
};

// The rules {2, 30, true} remove the 3 h backup as the third by count. The other two are
// compressed and their plain files removed, while the active file and the other logger's file are
// untouched. The listing is sorted, so the older middle stamp comes before the newest one.
TEST_F(CleanupPassTest, DeletesCompressesAndLeavesOthersAlone) {
  const std::string newest = makeBackup(hours(1));
  const std::string middle = makeBackup(hours(2));
  makeBackup(hours(3));
  WriteFile(path("app.log"), "active\n");
  WriteFile(path("app-Audit.log"), "audit\n");

  RunCleanupPass(*Posix(), parts(), kNow, {2, 30, true}, stop_);

  EXPECT_EQ(testing::ListDir(dir_.path()),
            (std::vector<std::string>{middle + ".gz", newest + ".gz", "app-Audit.log", "app.log"}));
  for (const std::string& name : {newest, middle}) {
    EXPECT_EQ(testing::Gunzip(ReadFile(path(name + ".gz"))), name + " content\n") << name;
  }
  EXPECT_EQ(ReadFile(path("app.log")), "active\n");
  EXPECT_EQ(ReadFile(path("app-Audit.log")), "audit\n");
}

// With only the 30-day age rule, old1 and old2 are due for removal and a and b for compression.
// old1's removal fails with EACCES and writing a's .gz fails with ENOSPC, yet old2 still goes and
// b is still compressed.
TEST_F(CleanupPassTest, OneFailingFileDoesNotStopThePass) {
  const std::string a = makeBackup(hours(1));
  const std::string b = makeBackup(hours(2));
  const std::string old1 = makeBackup(hours(24 * 40));
  const std::string old2 = makeBackup(hours(24 * 41));
  auto fs = std::make_shared<FaultyFileSystem>();
  fs->Fail(Op::kRemove, old1, EACCES);
  fs->Fail(Op::kWrite, a + ".gz", ENOSPC);

  RunCleanupPass(*fs, parts(), kNow, {0, 30, true}, stop_);

  EXPECT_TRUE(Exists(path(old1))) << "its removal failed";
  EXPECT_FALSE(Exists(path(old2)));
  EXPECT_TRUE(Exists(path(a)));
  EXPECT_FALSE(Exists(path(a + ".gz"))) << "a half-written compressed file stays behind";
  EXPECT_FALSE(Exists(path(b)));
  EXPECT_EQ(testing::Gunzip(ReadFile(path(b + ".gz"))), b + " content\n");
}

// A failed listing ends the pass before any plan exists, so no remove or open call reaches the
// file system.
TEST_F(CleanupPassTest, UnlistableDirectoryEndsThePass) {
  const std::string old = makeBackup(hours(24 * 40));
  auto fs = std::make_shared<FaultyFileSystem>();
  fs->Fail(Op::kReadDir, dir_.path(), EACCES);
  RunCleanupPass(*fs, parts(), kNow, {1, 1, true}, stop_);
  EXPECT_TRUE(Exists(path(old)));
  EXPECT_EQ(fs->Calls(Op::kRemove) + fs->Calls(Op::kOpen), 0);
}

// The flag is already set when the pass begins, so the old backup is not removed and the recent
// one is not compressed.
TEST_F(CleanupPassTest, StopFlagEndsThePassBeforeTouchingFiles) {
  const std::string old = makeBackup(hours(24 * 40));
  const std::string recent = makeBackup(hours(1));
  stop_ = true;
  RunCleanupPass(*Posix(), parts(), kNow, {0, 1, true}, stop_);
  EXPECT_TRUE(Exists(path(old)));
  EXPECT_TRUE(Exists(path(recent)));
  EXPECT_FALSE(Exists(path(recent + ".gz")));
}

}  // namespace
}  // namespace logfile
