/*
 * Tests RotatingWriter against a temporary directory and a fake clock, checking when a write
 * appends to app.log and when it first moves the active file aside as a stamped backup. The
 * fixture builds writers from a size limit, backup count, age in days, compression flag and
 * optional path. It reads the backups back in name order, gunzipping compressed ones, so tests
 * compare contents rather than guessing names. Tests that look at compression or clean-up results
 * call WaitIdleForTesting first. One test drives six threads on the real clock to show that
 * rotation neither loses, reorders nor splits lines.
 */
#include "common/runtime/logfile/rotating_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "common/runtime/logfile/logfile_testing.h"
#include "common/runtime/util/fake_clock.h"

namespace logfile {
namespace {

using namespace std::chrono;
using testing::Exists;
using testing::Gunzip;
using testing::ListDir;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A fixed start with a sub-millisecond part, so backup names from FormatStamp are the same on
// every run.
const TimePoint kStart =
    sys_days(2019y / March / 7) + hours(14) + minutes(5) + seconds(9) + microseconds(4211);

// Sets the umask for one scope.
class scopedUmask {
 public:
  // umask returns the previous mask, which is kept so the destructor can restore it; the mask is
  // process-wide, so files any thread creates meanwhile get it too.
  explicit scopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~scopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Permission bits including setuid, setgid and sticky; a failed stat leaves st zeroed, so a
  // missing path reads as mode 0.
  return st.st_mode & 07777;
}

class RotatingWriterTest : public ::testing::Test {
 protected:
  std::string active() const { return dir_ / "app.log"; }
  // The stamp goes between the base name and the extension, e.g. app-<stamp>.log, with .gz added
  // once compressed.
  std::string backupAt(TimePoint t) const { return dir_ / ("app-" + FormatStamp(t) + ".log"); }

  std::unique_ptr<RotatingWriter> makeWriter(int64_t limit, int64_t backups = 0, int64_t age = 0,
                                             bool compress = false,
                                             std::string path = std::string()) {
    // Settings takes the age before the backup count, the reverse of this method's parameter
    // order; an empty path means the fixture's app.log.
    Settings settings{path.empty() ? active() : path, limit, age, backups, compress};
    // The writer shares clock_, so Advance and SetWall here change the times it reads for names
    // and age checks.
    return std::make_unique<RotatingWriter>(settings, clock_);
  }

  // The contents of the backups in this directory, oldest first, whether
  // compressed or not.
  std::vector<std::string> backupContents() const {
    std::vector<std::string> contents;
    const NameParts parts = SplitActivePath(active());
    for (const std::string& name : ListDir(dir_.path())) {  // sorted: stamps in order
      // Anything that is not a backup of app.log, such as app.log itself or another logger's
      // files, parses to no value and is skipped.
      const auto backup = ParseBackupName(parts, name);
      if (!backup) continue;
      const std::string bytes = ReadFile(dir_ / name);
      if (!backup->compressed) {
        contents.push_back(bytes);
      } else {
        // A compressed backup that does not gunzip whole becomes a marker string, so the
        // comparison fails instead of the test aborting.
        contents.push_back(Gunzip(bytes).value_or("<not a whole gzip stream>"));
      }
    }
    return contents;
  }

  TempDir dir_;
  const std::shared_ptr<util::FakeClock> clock_ = std::make_shared<util::FakeClock>(kStart);
};

// The path's directories do not exist yet; a writer that is only closed must create neither them
// nor any file.
TEST_F(RotatingWriterTest, WriterThatNeverWritesTouchesNothing) {
  const std::string path = dir_ / "not/yet/app.log";
  {
    auto writer = makeWriter(100, 5, 30, true, path);
    // Close returns an error value; false means it succeeded.
    EXPECT_FALSE(writer->Close());
    writer->WaitIdleForTesting();
  }
  EXPECT_FALSE(Exists(dir_ / "not"));
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

// With limit 10, the first write rotates when existing size s plus line length n reaches the
// limit: 3 + 6 = 9 appends, 4 + 6 = 10 rotates, and even an empty file rotates for a 10-byte line,
// leaving an empty backup.
TEST_F(RotatingWriterTest, FirstWriteRotatesWhenTheLineReachesTheLimit) {
  const struct {
    const char* what;
    std::optional<std::string> existing;
    std::string line;
    bool rotates;
  } kCases[] = {
      {"no file yet", std::nullopt, "0123456789", false},
      {"s + n below the limit appends", "abc", "012345", false},
      {"s + n equal to the limit rotates", "abcd", "012345", true},
      {"s + n above the limit rotates", "abcdefgh", "012345", true},
      {"an empty file and a line of the full limit rotate", "", "0123456789", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.Clear();
    if (c.existing) WriteFile(active(), *c.existing);

    auto writer = makeWriter(10);
    auto n = writer->Write(c.line);
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    EXPECT_EQ(*n, c.line.size());

    if (c.rotates) {
      EXPECT_EQ(ReadFile(active()), c.line);
      // The backup holds exactly the old contents, stamped with the clock's reading.
      EXPECT_EQ(backupContents(), std::vector<std::string>{*c.existing});
      EXPECT_TRUE(Exists(backupAt(kStart)));
    } else {
      EXPECT_EQ(ReadFile(active()), c.existing.value_or("") + c.line);
      EXPECT_TRUE(backupContents().empty());
    }
  }
}

// Once the writer has written, the rule is stricter than the first write's: 4 + 6 = 10 still
// appends, 4 + 7 = 11 rotates, and a file at exactly 10 rotates for a single further byte.
TEST_F(RotatingWriterTest, LaterWritesRotateOnlyPastTheLimit) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> backups;
    std::string active;
  } kCases[] = {
      {"exactly to the limit appends", {"aaaa", "bbbbbb"}, {}, "aaaabbbbbb"},
      {"one byte past the limit rotates", {"aaaa", "bbbbbbb"}, {"aaaa"}, "bbbbbbb"},
      {"a full file rotates on the next byte", {"aaaa", "bbbbbb", "c"}, {"aaaabbbbbb"}, "c"},
      {"every line its own file",
       {"0123456789", "abcdefghij", "ABCDEFGHIJ"},
       {"0123456789", "abcdefghij"},
       "ABCDEFGHIJ"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.Clear();
    auto writer = makeWriter(10);
    for (const std::string& line : c.lines) {
      auto n = writer->Write(line);
      ASSERT_TRUE(n.has_value()) << line << ": " << n.error().Message();
    }
    EXPECT_EQ(backupContents(), c.backups);
    EXPECT_EQ(ReadFile(active()), c.active);
  }
}

// An 11-byte line against a limit of 10 can never fit, so it is refused with an error naming both
// numbers, whatever state the active file is in.
TEST_F(RotatingWriterTest, LineLongerThanTheLimitIsRefusedWithoutRotating) {
  const struct {
    const char* what;
    std::vector<std::string> before;  // lines written first
    std::optional<std::string> existing;
  } kCases[] = {
      {"nothing there yet", {}, std::nullopt},
      {"an empty active file", {}, ""},
      {"an active file with room", {}, "abc"},
      {"after earlier writes", {"abc", "de"}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.Clear();
    if (c.existing) WriteFile(active(), *c.existing);
    auto writer = makeWriter(10);
    std::string expected = c.existing.value_or("");
    for (const std::string& line : c.before) {
      ASSERT_TRUE(writer->Write(line).has_value());
      expected += line;
    }
    const auto before = ListDir(dir_.path());

    auto n = writer->Write("0123456789X");
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().Message(), "write length 11 exceeds maximum file size 10");
    // Comparing the whole listing shows that no backup appeared and no missing active file was
    // created.
    EXPECT_EQ(ListDir(dir_.path()), before) << "no file made, moved or rotated";
    // With no existing file and no earlier writes, no active file exists after the refusal.
    if (Exists(active())) {
      EXPECT_EQ(ReadFile(active()), expected);
    }

    // The writer goes on as before.
    ASSERT_TRUE(writer->Write("z").has_value());
    // The refusal leaves the writer usable: the next short write appends to the same file.
    EXPECT_EQ(ReadFile(active()), expected + "z");
  }
}

// After Close, the next write reopens app.log and appends to it; 8 bytes against 100 never
// rotates.
TEST_F(RotatingWriterTest, CloseLetsTheNextWriteAppendAgain) {
  auto writer = makeWriter(100);
  ASSERT_TRUE(writer->Write("one\n").has_value());
  EXPECT_FALSE(writer->Close());
  // A second Close, with no file open, must also report no error.
  EXPECT_FALSE(writer->Close()) << "closing without a file is no failure";
  ASSERT_TRUE(writer->Write("two\n").has_value());
  EXPECT_EQ(ReadFile(active()), "one\ntwo\n");
  EXPECT_TRUE(backupContents().empty());
}

// Under umask 022, each created directory gets 0744 and the log file 0644.
TEST_F(RotatingWriterTest, NewDirectoriesAndFilesGetTheirModes) {
  scopedUmask mask(022);
  const std::string path = dir_ / "a/b/app.log";
  auto writer = makeWriter(100, 0, 0, false, path);
  ASSERT_TRUE(writer->Write("x\n").has_value());
  EXPECT_EQ(modeOf(dir_ / "a"), 0744u);
  EXPECT_EQ(modeOf(dir_ / "a/b"), 0744u);
  EXPECT_EQ(modeOf(path), 0644u);
  // The fixture's temporary directory is 0700 to begin with and must not be changed.
  EXPECT_EQ(modeOf(dir_.path()), 0700u) << "an existing directory keeps its mode";
}

TEST_F(RotatingWriterTest, RotatedFileHandsItsModeAndOwnerOn) {
  // Rotation must copy the old file's 0664 onto the new active file and the compressed backup,
  // which a plain create under this mask would not give.
  scopedUmask mask(077);  // would cut group and other bits off a plain create
  WriteFile(active(), "old line\n");
  ASSERT_EQ(::chmod(active().c_str(), 0664), 0);
  // Changing owners needs root, so ownership is set and checked only then.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(active().c_str(), 12345, 23456), 0);
  }

  auto writer = makeWriter(12, 5, 30, true);
  ASSERT_TRUE(writer->Write("new line\n").has_value());  // 9 + 9 >= 12: rotates
  writer->WaitIdleForTesting();

  const std::string gz = backupAt(kStart) + ".gz";
  ASSERT_TRUE(Exists(gz));
  EXPECT_FALSE(Exists(backupAt(kStart)));
  EXPECT_EQ(Gunzip(ReadFile(gz)), "old line\n");
  for (const std::string& path : {active(), gz}) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    if (root) {
      EXPECT_EQ(st.st_uid, 12345u);
      EXPECT_EQ(st.st_gid, 23456u);
    }
  }
  // The skip comes after the mode checks, so they still run when not root.
  if (!root) GTEST_SKIP() << "ownership not checked: not running as root";
}

// Four 10-byte lines with limit 10: the first goes into a new file and each later one rotates,
// making three backups while the fake clock stands still.
TEST_F(RotatingWriterTest, RotationsWithinOneMillisecondKeepEveryBackup) {
  // A compressed backup from an earlier run already holds the first name.
  const std::string earlier = backupAt(kStart) + ".gz";
  WriteFile(earlier, "earlier run");
  auto writer = makeWriter(10, 0, 0, true);
  const std::vector<std::string> lines = {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"};
  for (const std::string& line : lines) ASSERT_TRUE(writer->Write(line).has_value());
  writer->WaitIdleForTesting();

  EXPECT_EQ(ReadFile(earlier), "earlier run") << "an existing backup was overwritten";
  for (int i = 0; i < 3; ++i) {
    // The name at kStart is held by the earlier .gz, so the test expects backup i at kStart plus i
    // + 1 milliseconds, each rotation stepping past the last name used.
    const std::string gz = backupAt(kStart + milliseconds(i + 1)) + ".gz";
    SCOPED_TRACE(gz);
    ASSERT_TRUE(Exists(gz));
    EXPECT_EQ(Gunzip(ReadFile(gz)), lines[i]);
  }
  EXPECT_EQ(ReadFile(active()), lines[3]);

  // Once the clock moves on, names start from its reading again.
  clock_->Advance(seconds(1));
  // This write rotates again (10 + 10 > 10); its backup takes the clock's new reading rather than
  // the next millisecond step.
  ASSERT_TRUE(writer->Write("uvwxyz0123").has_value());
  EXPECT_TRUE(Exists(backupAt(kStart + seconds(1))));
}

// Backups 1 to 5 days old plus one 40 days old; app-AuditTrail.log and its backup share the app-
// prefix but belong to another logger and must survive.
TEST_F(RotatingWriterTest, CleanUpKeepsTheNewestAndSparesOtherLoggers) {
  // Five days of backups, two already compressed, and another logger's
  // files in the same directory.
  std::vector<std::string> others = {
      "app-AuditTrail.log", "app-AuditTrail-" + FormatStamp(kStart - hours(24 * 90)) + ".log",
      "notes.txt"};
  for (const std::string& name : others) WriteFile(dir_ / name, name);
  for (int day = 1; day <= 5; ++day) {
    const std::string path = backupAt(kStart - hours(24 * day));
    WriteFile(path, "day " + std::to_string(day));
  }
  // Compressing day 2 by hand mixes compressed and plain backups among those that are kept.
  ASSERT_EQ(::rename(backupAt(kStart - hours(24 * 2)).c_str(),
                     (backupAt(kStart - hours(24 * 2)) + ".gz").c_str()),
            0);
  WriteFile(backupAt(kStart - hours(24 * 40)), "too old");

  // Three backups allowed, thirty days: the first write asks for a pass.
  auto writer = makeWriter(1000, 3, 30, true);
  // "hello\n" fits easily and does not rotate; the expected listing comes from the clean-up pass
  // alone.
  ASSERT_TRUE(writer->Write("hello\n").has_value());
  writer->WaitIdleForTesting();

  std::vector<std::string> want = {"app.log"};
  for (int day : {1, 2, 3})
    want.push_back("app-" + FormatStamp(kStart - hours(24 * day)) + ".log.gz");
  for (const std::string& name : others) want.push_back(name);
  std::sort(want.begin(), want.end());
  // Days 1 to 3 remain, all compressed; days 4 and 5 exceed the count of three and the 40-day
  // backup exceeds thirty days.
  EXPECT_EQ(ListDir(dir_.path()), want);
  for (const std::string& name : others) EXPECT_EQ(ReadFile(dir_ / name), name);
  EXPECT_EQ(Gunzip(ReadFile(backupAt(kStart - hours(24)) + ".gz")), "day 1");
}

TEST_F(RotatingWriterTest, AgeLimitFollowsTheClock) {
  // Stamps hold whole milliseconds; so must the clock for an exact cut-off.
  clock_->SetWall(floor<milliseconds>(kStart));
  WriteFile(backupAt(kStart - hours(48)), "exactly two days");
  WriteFile(backupAt(kStart - hours(48) - milliseconds(1)), "a moment older");
  // Two days' age, no count limit and no compression, so only age decides.
  auto writer = makeWriter(1000, 0, 2, false);
  ASSERT_TRUE(writer->Write("x").has_value());
  writer->WaitIdleForTesting();
  // A backup exactly two days old is kept; one a millisecond older is removed, so the cut-off is
  // inclusive.
  EXPECT_TRUE(Exists(backupAt(kStart - hours(48))));
  EXPECT_FALSE(Exists(backupAt(kStart - hours(48) - milliseconds(1))));

  // A day later the same backup is past the cut-off; a rotation asks for the
  // pass that removes it.
  clock_->Advance(hours(24));
  // 1 + 1000 > 1000, so this rotates; the backup created two days before kStart is now three days
  // old.
  ASSERT_TRUE(writer->Write(std::string(1000, 'y')).has_value());
  writer->WaitIdleForTesting();
  EXPECT_FALSE(Exists(backupAt(kStart - hours(48))));
  // The backup holding "x" is named from the advanced clock reading.
  EXPECT_EQ(ReadFile(backupAt(clock_->Now())), "x");
}

TEST_F(RotatingWriterTest, ConcurrentWritersLoseNoLineAndSplitNone) {
  constexpr int kThreads = 6;
  constexpr int kLinesPerThread = 400;
  // The real clock: rotations come fast, many within one millisecond.
  Settings settings{active(), 2048, 0, 0, true};
  auto writer = std::make_unique<RotatingWriter>(settings);

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        // Lines of varying length, so rotations fall at odd offsets.
        const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                 " " + std::string(static_cast<size_t>(i % 37), '.') + "\n";
        // Every line is under 60 bytes, far below the limit, so no write should be refused.
        if (!writer->Write(line)) failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  writer->WaitIdleForTesting();
  ASSERT_FALSE(writer->Close());
  ASSERT_EQ(failures.load(), 0);

  // Backups in stamp order, then the active file: each thread's lines must
  // come out whole, each once, in the order that thread wrote them.
  std::string all;
  for (const std::string& content : backupContents()) all += content;
  all += ReadFile(active());
  // std::map value-initialises missing entries to 0, so each thread's first line must be number 0.
  std::map<int, int> next_line;
  size_t lines = 0;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated tail: " << all.substr(start);
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    int t = -1, i = -1, consumed = 0;
    // %n records how many characters were read but does not count toward the return value, so 2
    // means both numbers matched.
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %n", &t, &i, &consumed), 2) << line;
    EXPECT_EQ(line.substr(static_cast<size_t>(consumed)),
              std::string(static_cast<size_t>(i % 37), '.'))
        << "torn line: " << line;
    EXPECT_EQ(i, next_line[t]) << "thread " << t << " out of order or lost";
    next_line[t] = i + 1;
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLinesPerThread));
  // After WaitIdleForTesting, every backup must be compressed.
  for (const std::string& name : ListDir(dir_.path())) {
    EXPECT_TRUE(name == "app.log" || name.ends_with(".log.gz")) << "left uncompressed: " << name;
  }
}

}  // namespace
}  // namespace logfile
