// How the writer behaves when the file system fails it: each failure costs
// the one write, never the process, and the next write tries again.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "common/runtime/logfile/logfile_testing.h"
#include "common/runtime/logfile/rotating_writer.h"
#include "common/runtime/util/fake_clock.h"

namespace logfile {
namespace {

using namespace std::chrono;
using testing::Exists;
using testing::FaultyFileSystem;
using testing::ListDir;
using testing::Op;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Nothing here moves the fake clock, so the first backup of every case carries this stamp.
const TimePoint kStart = sys_days(2023y / November / 2) + hours(8);

class RotatingWriterFaultTest : public ::testing::Test {
 protected:
  std::string active() const { return dir_ / "app.log"; }
  std::string backupAt(TimePoint t) const { return dir_ / ("app-" + FormatStamp(t) + ".log"); }

  TempDir dir_;
  const std::shared_ptr<util::FakeClock> clock_ = std::make_shared<util::FakeClock>(kStart);
};

TEST_F(RotatingWriterFaultTest, UnreachableDirectoryFailsUntilTheWayIsClear) {
  const std::string blocked = dir_ / "blocked";
  // A plain file at blocked makes openFirst's Stat of the path below it fail with ENOTDIR; a
  // dangling link passes that Stat as missing (ENOENT), so the failure comes later, from
  // MkdirAll's check of the existing entry.
  const struct {
    const char* what;
    std::function<void()> block;
    std::string message;
  } kCases[] = {
      {"a file in the way", [&] { WriteFile(blocked, "not a directory"); },
       "stat " + blocked + "/logs/app.log: Not a directory"},
      {"a dangling link in the way",
       [&] { ASSERT_EQ(::symlink("/nonexistent/target", blocked.c_str()), 0); },
       "mkdir " + blocked + ": No such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The cases share one directory, so it is emptied first.
    dir_.Clear();
    c.block();
    const std::string path = blocked + "/logs/app.log";
    // Limit 100 bytes, no age or count limits, no compression.
    RotatingWriter writer({path, 100, 0, 0, false}, clock_);

    auto n = writer.Write("lost\n");
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().Message(), c.message);

    // Removing the blocker is enough: the writer keeps nothing from the failure, and the next
    // Write makes blocked/logs and creates the file.
    ASSERT_EQ(::unlink(blocked.c_str()), 0);
    ASSERT_TRUE(writer.Write("kept\n").has_value());
    EXPECT_EQ(ReadFile(path), "kept\n");
  }
}

TEST_F(RotatingWriterFaultTest, FailedRotationStepCostsOneLineAndTheNextWriteRecovers) {
  const struct {
    const char* what;
    Op op;
    int err;
    const char* message_start;
  } kCases[] = {
      {"old file cannot be closed", Op::kClose, EIO, "close "},
      {"directory cannot be made", Op::kMkdirAll, EACCES, "mkdir "},
      {"active file cannot be looked up", Op::kStat, EACCES, "stat "},
      {"active file cannot be moved", Op::kRename, EXDEV, "rename "},
      {"new file cannot be created", Op::kOpen, ENOSPC, "open "},
      {"new file's mode cannot be set", Op::kChmod, EPERM, "chmod "},
      {"new file's owner cannot be set", Op::kChown, EPERM, "chown "},
      {"the line cannot be written", Op::kWrite, ENOSPC, "write "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.Clear();
    auto fs = std::make_shared<FaultyFileSystem>();
    // Limit 20: first-line is 11 bytes, so the next 12-byte line has to rotate.
    RotatingWriter writer({active(), 20, 0, 0, false}, clock_, fs);
    // Written before any rule is installed, so it always succeeds.
    ASSERT_TRUE(writer.Write("first-line\n").has_value());

    // "app.log" matches the active file only, never a backup name.
    fs->Fail(c.op, c.op == Op::kMkdirAll ? dir_.path() : "app.log", c.err);
    auto failed = writer.Write("second-line\n");  // 11 + 12 > 20: rotates
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().Message().starts_with(c.message_start)) << failed.error().Message();
    EXPECT_NE(failed.error().Message().find(std::strerror(c.err)), std::string::npos)
        << failed.error().Message();

    fs->Heal();
    // After Heal the third line meets one of three states: no active file (renamed, then open
    // failed), an empty new one, or the old 11-byte file, which 11 more bytes push to a rotation;
    // each ends with one backup and the third line alone in the active file.
    ASSERT_TRUE(writer.Write("third-line\n").has_value());
    EXPECT_EQ(ReadFile(active()), "third-line\n");
    EXPECT_EQ(ReadFile(backupAt(kStart)), "first-line\n");
    EXPECT_EQ(ListDir(dir_.path()).size(), 2u) << "one backup and the active file";
  }
}

TEST_F(RotatingWriterFaultTest, ActiveFileThatCannotBeOpenedIsReplaced) {
  WriteFile(active(), "old\n");
  auto fs = std::make_shared<FaultyFileSystem>();
  // Only the first open of app.log fails, so openFirst falls back to createActive, which moves old
  // aside and creates a new file.
  fs->Fail(Op::kOpen, "app.log", EACCES, 1);
  RotatingWriter writer({active(), 100, 0, 0, false}, clock_, fs);
  ASSERT_TRUE(writer.Write("new\n").has_value());
  // 4 + 4 bytes are far under the limit, yet old becomes a backup because it could not be opened
  // for appending.
  EXPECT_EQ(ReadFile(backupAt(kStart)), "old\n");
  EXPECT_EQ(ReadFile(active()), "new\n");
}

TEST_F(RotatingWriterFaultTest, LookupFailureFailsTheFirstWriteOnly) {
  WriteFile(active(), "old\n");
  auto fs = std::make_shared<FaultyFileSystem>();
  // One failed Stat fails that write outright without creating anything, so old stays in place and
  // the next write appends to it.
  fs->Fail(Op::kStat, "app.log", EACCES, 1);
  RotatingWriter writer({active(), 100, 0, 0, false}, clock_, fs);
  auto n = writer.Write("lost\n");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Message(), "stat " + active() + ": Permission denied");
  ASSERT_TRUE(writer.Write("kept\n").has_value());
  EXPECT_EQ(ReadFile(active()), "old\nkept\n");
}

TEST_F(RotatingWriterFaultTest, DirectoryInPlaceOfTheActiveFileIsLeftAlone) {
  // The directory check comes before any rename, so nothing under it is moved.
  ASSERT_EQ(::mkdir(active().c_str(), 0755), 0);
  WriteFile(active() + "/inside", "precious");
  RotatingWriter writer({active(), 100, 0, 0, false}, clock_);
  auto n = writer.Write("line\n");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Message(), "open " + active() + ": Is a directory");
  // Only app.log is listed: no backup was made of the directory.
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"app.log"});
  EXPECT_EQ(ReadFile(active() + "/inside"), "precious");
}

// Runs body in a child process that sees a tmpfs of size_kib mounted on dir
// (its own mount namespace, so nothing leaks to the host). body returns ""
// on success or what went wrong. Returns body's verdict, or text starting
// with "SKIP" when such a mount is not permitted here.
std::string inTinyTmpfs(const std::string& dir, int size_kib,
                        const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  // Child side: it only reports its verdict through the pipe and leaves with _exit, so no exit
  // handlers or static destructors of the test process run in it.
  if (pid == 0) {
    ::close(fds[0]);
    std::string verdict;
    const std::string options = "size=" + std::to_string(size_kib) + "k";
    // unshare gives the child its own mount table, and marking / private recursively keeps the
    // tmpfs mount from propagating back to the parent's namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
      verdict = std::string("SKIP: unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      verdict = std::string("SKIP: making mounts private: ") + std::strerror(errno);
    } else if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      verdict = std::string("SKIP: mount tmpfs: ") + std::strerror(errno);
    } else {
      // body runs after the mount, so the files it creates live only in the tmpfs and go with the
      // child.
      verdict = body();
    }
    (void)!::write(fds[1], verdict.data(), verdict.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string verdict;
  char buffer[4096];
  ssize_t n;
  // Reads until end of file, which comes when the child's write end closes; the parent closed its
  // own copy above, or this would never end.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    verdict.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child always exits 0 after reporting, so any other status means it died inside body.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child ended abnormally, status " + std::to_string(status) + ": " + verdict;
  }
  return verdict;
}

TEST_F(RotatingWriterFaultTest, FullDiskKeepsWholeLinesAndRecoversWhenSpaceReturns) {
  const std::string dir = dir_.path();
  const std::string verdict = inTinyTmpfs(dir, 64, [&]() -> std::string {
    const std::string filler = dir + "/filler";
    // A 16 KiB filler takes part of the 64 KiB; removing it later is what gives room back.
    WriteFile(filler, std::string(16 * 1024, 'f'));
    const std::string path = dir + "/app.log";
    // A 1 MiB limit is far beyond the tmpfs, so the disk fills before any rotation.
    RotatingWriter writer({path, 1 << 20, 0, 0, false}, clock_);
    std::string written;
    Error failure;
    // 5000 lines of 97 bytes make 485000 bytes, far more than 64 KiB, so with the mount in place
    // the loop ends by a failure.
    for (int i = 0; i < 5000 && !failure; ++i) {
      // 97 bytes: lines straddle page boundaries, so the disk fills mid-line.
      const std::string line =
          "line " + std::to_string(1000 + i) + " " + std::string(86, '.') + "\n";
      auto n = writer.Write(line);
      if (n) {
        written += line;
      } else {
        failure = n.error();
      }
    }
    if (!failure) return "the disk never filled";
    if (failure.Message() != "write " + path + ": No space left on device") {
      return "unexpected failure: " + failure.Message();
    }
    // written holds only lines reported as written, so equality shows the partial line was cut off
    // again.
    if (ReadFile(path) != written) {
      return "file holds " + std::to_string(ReadFile(path).size()) + " bytes, whole lines make " +
             std::to_string(written.size());
    }
    if (::unlink(filler.c_str()) != 0) return "cannot remove the filler";
    auto n = writer.Write("after space returned\n");
    if (!n) return "write after freeing space failed: " + n.error().Message();
    // The new line must follow directly, which needs the file position moved back to the truncated
    // end.
    if (ReadFile(path) != written + "after space returned\n") return "line after recovery missing";
    return "";
  });
  // Mounting needs privileges many test machines lack; then the test is skipped rather than
  // failed.
  if (verdict.starts_with("SKIP")) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "");
}

TEST_F(RotatingWriterFaultTest, CompressionOnAFullDiskLeavesTheBackupWhole) {
  const std::string dir = dir_.path();
  const std::string verdict = inTinyTmpfs(dir, 64, [&]() -> std::string {
    std::mt19937 gen(11);
    std::string noise(39000, '\0');  // does not compress: needs as much room again
    for (char& c : noise) c = static_cast<char>(gen());
    const std::string path = dir + "/app.log";
    // Limit 40000 with compression on: 39000 bytes fit, and 2000 more (41000) force a rotation,
    // leaving the 39000-byte backup to the clean-up pass.
    RotatingWriter writer({path, 40000, 0, 0, true}, clock_);
    if (!writer.Write(noise)) return "first write failed";
    auto n = writer.Write(std::string(2000, 'n'));  // rotates
    if (!n) return "rotating write failed: " + n.error().Message();
    // Waits for the pass the rotation requested, including its compression attempt.
    writer.WaitIdleForTesting();
    const std::string backup = dir + "/app-" + FormatStamp(kStart) + ".log";
    // The backup plus an incompressible copy need about 78000 bytes, more than 64 KiB, so
    // compression has to fail and its partial output has to be gone.
    if (Exists(backup + ".gz")) return "a partial compressed backup was left behind";
    if (ReadFile(backup) != noise) return "the backup was damaged";
    if (ReadFile(path) != std::string(2000, 'n')) return "the active file is wrong";
    return "";
  });
  if (verdict.starts_with("SKIP")) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "");
}

}  // namespace
}  // namespace logfile
