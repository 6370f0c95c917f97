/*
 * Table tests for CleanPath and for the process facts derived from argument 0, plus a check that
 * Hostname returns the same name on a second call with another default.
 */
#include "common/runtime/util/util.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(CleanPathTest, Table) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b//", "/a/b"},
      {"a/./b", "a/b"},
      {"a/b/../c", "a/c"},
      {"/../a", "/a"},
      {"../a/..", ".."},
      {"a/..", "."},
      {"./", "."},
      {"/a/b/./../..", "/"},
      {"x/../../y", "../y"},
  };
  for (const Row& row : rows) EXPECT_EQ(CleanPath(row.in), row.want) << "input " << row.in;
}

TEST(ProcessFactsTest, FromArgumentZero) {
  struct Row {
    const char* argv0;
    const char* name;
    const char* dir;
  } rows[] = {
      {"/usr/local/bin/worker", "worker", "/usr/local/bin"},
      {"worker", "worker", "."},
      {"./bin//worker", "worker", "bin"},
      {"/usr/bin/worker/", "worker", "/usr/bin/worker"},
  };
  for (const Row& row : rows) {
    // Setting argument 0 clears the derived values, so each row computes them afresh instead of
    // seeing the first row's.
    SetProgramPathForTesting(row.argv0);
    EXPECT_EQ(ProcessName(), row.name) << row.argv0;
    EXPECT_EQ(InvocationPath(), row.dir) << row.argv0;
  }
}

TEST(HostnameTest, ReadsTheSystemName) {
  const std::string name = Hostname("fallback");
  EXPECT_FALSE(name.empty());
  // A different default must not change the result; the test expects the system name to be
  // readable, so neither default is returned.
  EXPECT_EQ(Hostname("other"), name);
}

}  // namespace
}  // namespace util
