/*
 * Tests CompressFile against the real file system and against FaultyFileSystem. Each case writes a
 * source file into the fixture's TempDir, compresses it to the same name plus ".gz", and checks
 * which of the two files remains. On success only the gzip file may remain, and it must inflate
 * back to the source bytes with the in-process Gunzip and, where a gzip program is installed, with
 * that too. On a failure or a stop request only the untouched source may remain. stop_ starts
 * false and only the stop test sets it.
 */
#include "common/runtime/logfile/compress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "common/runtime/logfile/logfile_testing.h"

namespace logfile {
namespace {

using testing::Exists;
using testing::FaultyFileSystem;
using testing::Gunzip;
using testing::Op;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Pseudo-random bytes from a fixed seed, so every run sees the same input; such data hardly
// compresses, so the output is about as large as the input.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Numbered lines cut to exactly n bytes, so the last line may end part-way; the repetition makes
// the text compress well.
std::string repeatedLines(size_t n) {
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) out += "line " + std::to_string(i) + " of the log\n";
  out.resize(n);
  return out;
}

// Runs `gzip -dc` on path; nothing when gzip is missing or refuses the file.
std::optional<std::string> systemGunzip(const std::string& path) {
  // stderr goes to /dev/null so only decoded bytes come through the pipe.
  FILE* pipe = ::popen(("gzip -dc '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A non-zero status covers a missing gzip, a rejected stream and a failed wait alike, so any of
  // them yields nothing rather than partial output.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

class CompressFileTest : public ::testing::Test {
 protected:
  std::string source() { return dir_ / "app-2024-05-10T12-00-00.000.log"; }
  std::string destination() { return source() + ".gz"; }

  TempDir dir_;
  std::atomic<bool> stop_{false};
};

TEST_F(CompressFileTest, WritesGzipThatDecodesToTheOriginal) {
  // A system gzip is optional: without it only the in-process decoder checks the output.
  const bool have_gzip = ::system("gzip --version >/dev/null 2>&1") == 0;
  const struct {
    const char* what;
    std::string content;
  } kCases[] = {
      {"empty", ""},
      {"one line", "2024/05/10 12:00:00.000000 host svc - a.cpp:1: INFO   hello\n"},
      {"several blocks of text", repeatedLines(150 * 1024)},
      {"incompressible, output larger than a block", randomBytes(100 * 1024, 7)},
  };
  // All cases share one source path; the source is rewritten at the start and the destination
  // removed at the end, so no case sees another's files.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(source(), c.content);
    ASSERT_FALSE(CompressFile(*Posix(), source(), destination(), stop_));
    EXPECT_FALSE(Exists(source()));
    const std::string compressed = ReadFile(destination());
    // 18 bytes is the smallest a gzip stream can be (10-byte header plus 8-byte trailer), which
    // even the empty case must reach.
    ASSERT_GE(compressed.size(), 18u);
    EXPECT_EQ(compressed.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << "gzip magic, deflate";
    // Gunzip gives nothing for a truncated stream or trailing bytes, so this also proves the
    // stream is complete.
    EXPECT_EQ(Gunzip(compressed), c.content);
    if (have_gzip) {
      EXPECT_EQ(systemGunzip(destination()), c.content);
    }
    std::remove(destination().c_str());
  }
}

TEST_F(CompressFileTest, CarriesPermissionsAndOwnershipOver) {
  WriteFile(source(), "secret\n");
  // 0604 differs from the 0644 a new file usually gets, so a match shows the bits were copied
  // rather than left to the umask.
  ASSERT_EQ(::chmod(source().c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  // Only root may give a file to another owner, so ownership is checked only then.
  if (root) {
    ASSERT_EQ(::chown(source().c_str(), 12345, 23456), 0);
  }

  ASSERT_FALSE(CompressFile(*Posix(), source(), destination(), stop_));

  struct stat st;
  ASSERT_EQ(::stat(destination().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u) << "exact bits, whatever the umask";
  if (root) {
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
  }
}

TEST_F(CompressFileTest, FailureKeepsTheSourceAndRemovesThePartialOutput) {
  // Incompressible and larger than one block: the output takes two writes.
  const std::string content = randomBytes(100 * 1024, 3);
  const struct {
    const char* what;
    Op op;
    std::string path;
    int skip;  // matching calls that succeed first
  } kCases[] = {
      {"source cannot be opened", Op::kOpen, source(), 0},
      {"output cannot be created", Op::kOpen, destination(), 0},
      {"output cannot be owned", Op::kChown, destination(), 0},
      {"disk full after part of the output", Op::kWrite, destination(), 1},
      {"flush to disk fails", Op::kSync, destination(), 0},
      {"close fails", Op::kClose, destination(), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(source(), content);
    auto fs = std::make_shared<FaultyFileSystem>();
    // Writes fail with ENOSPC and every other step with EIO; -1 makes the rule fail every matching
    // call after the skipped ones.
    fs->Fail(c.op, c.path, c.op == Op::kWrite ? ENOSPC : EIO, -1, c.skip);
    // An Error that holds a failure tests true, so this asserts that CompressFile reported one.
    EXPECT_TRUE(CompressFile(*fs, source(), destination(), stop_));
    EXPECT_EQ(ReadFile(source()), content);
    EXPECT_FALSE(Exists(destination()));
  }
}

TEST_F(CompressFileTest, StopRequestAbandonsTheOutput) {
  WriteFile(source(), repeatedLines(1024));
  // Stop is already set when compression starts; only the outcome is checked: source kept, no
  // output.
  stop_ = true;
  EXPECT_TRUE(CompressFile(*Posix(), source(), destination(), stop_));
  EXPECT_TRUE(Exists(source()));
  EXPECT_FALSE(Exists(destination()));
}

}  // namespace
}  // namespace logfile
