#include "common/fswalk/walk.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "common/fswalk/test_tree.h"

namespace fswalk {
namespace {

using testing::Describe;
using testing::FindReference;
using testing::MakeDir;
using testing::MakeFifo;
using testing::MakeHardLink;
using testing::MakeSocketFile;
using testing::MakeSymlink;
using testing::RemoveTree;
using testing::RunInChild;
using testing::TempDir;
using testing::WriteFile;

// Trees whose measure must equal find's, walked with 1, 2 and 4 threads.
struct TreeCase {
  const char* id;  // the test's name
  const char* name;
  std::function<void(const std::string& root)> build;
};

const TreeCase kTrees[] = {
    {"Empty", "empty directory", [](const std::string&) {}},
    {"FileSizes", "files of chosen sizes (sparse ones count their apparent size)",
     [](const std::string& root) {
       WriteFile(root + "/empty", 0);
       WriteFile(root + "/one", 1);
       WriteFile(root + "/page", 4096);
       WriteFile(root + "/odd", 12345);
       WriteFile(root + "/sparse", 10 << 20);
     }},
    {"EmptyDirectories", "directories holding only empty directories",
     [](const std::string& root) {
       MakeDir(root + "/a");
       MakeDir(root + "/a/b");
       MakeDir(root + "/a/b/c");
       MakeDir(root + "/d");
       MakeDir(root + "/e");
       MakeDir(root + "/e/f");
       WriteFile(root + "/e/f/last", 7);
     }},
    {"Links", "links: to a file, to a directory, dangling, hard links counted per link",
     [](const std::string& root) {
       MakeDir(root + "/target");
       WriteFile(root + "/target/big", 100000);
       MakeSymlink("target", root + "/dirlink");  // counts its own 6 bytes, not 100000
       MakeSymlink("target/big", root + "/filelink");
       MakeSymlink("/nonexistent/" + std::string(200, 'x'), root + "/dangling");
       WriteFile(root + "/shared", 333);
       MakeHardLink(root + "/shared", root + "/shared2");
       MakeHardLink(root + "/shared", root + "/target/shared3");
     }},
    {"SpecialFiles", "special files are measured, never opened",
     [](const std::string& root) {
       MakeFifo(root + "/fifo");
       MakeSocketFile(root + "/sock");
       MakeDir(root + "/dev");
       // A device node where allowed (root); a FIFO stands in otherwise.
       if (mknod((root + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
         MakeFifo(root + "/dev/null");
       }
       WriteFile(root + "/dev/plain", 9);
     }},
    {"HugeDirectory", "one huge directory read in several chunks, subdirectories among the files",
     [](const std::string& root) {
       for (int i = 0; i < 1500; ++i) {  // about 330 KiB of listing
         const std::string name = root + "/" + testing::LongName(i);
         if (i % 20 == 0) {
           MakeDir(name);
           WriteFile(name + "/f", i % 11);
         } else {
           WriteFile(name, i % 7);
         }
       }
     }},
    {"WideAndNested", "wide and nested, so that threads hand work to each other",
     [](const std::string& root) {
       for (int a = 0; a < 6; ++a) {
         const std::string da = root + "/a" + std::to_string(a);
         MakeDir(da);
         for (int b = 0; b < 6; ++b) {
           const std::string db = da + "/b" + std::to_string(b);
           MakeDir(db);
           for (int c = 0; c < 4; ++c) {
             WriteFile(db + "/f" + std::to_string(c), a * 100 + b * 10 + c);
             MakeDir(db + "/d" + std::to_string(c));
             WriteFile(db + "/d" + std::to_string(c) + "/g", c);
           }
         }
       }
     }},
};

class TreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeTest, MatchesFind) {
  TempDir dir;
  GetParam().build(dir.path());
  const std::string want = FindReference(dir.path());
  for (int threads : {1, 2, 4}) {
    EXPECT_EQ(Describe(Walk(dir.path(), {.threads = threads})), want) << threads << " threads";
  }
  // A trailing slash names the same directory.
  EXPECT_EQ(Describe(Walk(dir.path() + "/")), want);
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeTest, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TreeCase>& param_info) {
                           return std::string(param_info.param.id);
                         });

TEST(WalkTest, RootThatIsNotADirectoryIsOneEntry) {
  TempDir dir;
  MakeDir(dir / "d");
  WriteFile(dir / "d/inside", 5000);
  WriteFile(dir / "file", 4321);
  MakeSymlink("d", dir / "dirlink");
  MakeSymlink("nowhere", dir / "dangling");
  MakeFifo(dir / "fifo");  // opening it would block the walk forever
  struct Row {
    const char* name;
    const char* want;
  } rows[] = {
      {"file", "size=4321 files=0 dirs=0"},
      {"dirlink", "size=1 files=0 dirs=0"},  // the link's own size: its target is "d"
      {"dangling", "size=7 files=0 dirs=0"},
      {"fifo", "size=0 files=0 dirs=0"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Describe(Walk(dir / row.name)), row.want) << row.name;
    EXPECT_EQ(Describe(Walk(dir / row.name)), FindReference(dir / row.name)) << row.name;
    EXPECT_FALSE(Walk(dir / row.name)->root_listed) << row.name;
  }
  EXPECT_TRUE(Walk(dir / "d")->root_listed);
}

TEST(WalkTest, MissingRootIsAnError) {
  TempDir dir;
  EXPECT_EQ(Describe(Walk(dir / "missing")),
            "error: lstat " + (dir / "missing") + ": No such file or directory");
  EXPECT_EQ(Describe(Walk("")), "error: lstat : No such file or directory");
}

// Trees changed at the moment the walk is most exposed: after a directory's
// listing was read, before its entries are examined. What vanished by then is
// absent from the total and the counts; what was replaced counts as it is
// now, except that a directory replaced by anything else is simply gone.
struct ChurnCase {
  const char* name;
  std::function<void(const std::string& root)> build;
  const char* changed_dir;  // relative to the root; "" for the root itself
  std::function<void(const std::string& root)> change;
  const char* want;
};

const ChurnCase kChurn[] = {
    {"files removed",
     [](const std::string& root) {
       WriteFile(root + "/keep", 10);
       WriteFile(root + "/gone1", 100);
       WriteFile(root + "/gone2", 1000);
     },
     "",
     [](const std::string& root) {
       unlink((root + "/gone1").c_str());
       unlink((root + "/gone2").c_str());
     },
     "size=10 files=1 dirs=0"},
    {"directories removed before they are opened",
     [](const std::string& root) {
       WriteFile(root + "/keep", 1);
       MakeDir(root + "/d1");
       WriteFile(root + "/d1/x", 100);
       MakeDir(root + "/d2");
       MakeDir(root + "/d2/sub");
       WriteFile(root + "/d2/sub/y", 7);
     },
     "",
     [](const std::string& root) {
       RemoveTree(root + "/d1");
       RemoveTree(root + "/d2");
     },
     "size=1 files=1 dirs=0"},
    {"directories replaced by a file and by a symbolic link",
     [](const std::string& root) {
       WriteFile(root + "/keep", 1);
       MakeDir(root + "/d1");
       WriteFile(root + "/d1/x", 100);
       MakeDir(root + "/d2");
       WriteFile(root + "/d2/y", 7);
     },
     "",
     [](const std::string& root) {
       RemoveTree(root + "/d1");
       WriteFile(root + "/d1", 5);
       RemoveTree(root + "/d2");
       MakeSymlink("keep", root + "/d2");
     },
     "size=1 files=1 dirs=0"},
    {"a file replaced by a directory is walked as one",
     [](const std::string& root) {
       WriteFile(root + "/keep", 1);
       WriteFile(root + "/f", 40);
     },
     "",
     [](const std::string& root) {
       unlink((root + "/f").c_str());
       MakeDir(root + "/f");
       WriteFile(root + "/f/w", 7);
     },
     "size=8 files=1 dirs=1"},
    {"entries removed below the root",
     [](const std::string& root) {
       MakeDir(root + "/sub");
       WriteFile(root + "/sub/a", 5);
       WriteFile(root + "/sub/b", 6);
       MakeDir(root + "/sub/d");
       WriteFile(root + "/sub/d/c", 7);
     },
     "sub",
     [](const std::string& root) {
       unlink((root + "/sub/a").c_str());
       RemoveTree(root + "/sub/d");
     },
     "size=6 files=0 dirs=1"},
    {"a directory removed while it is listed",
     [](const std::string& root) {
       MakeDir(root + "/sub");
       WriteFile(root + "/sub/a", 5);
       WriteFile(root + "/sub/b", 6);
       WriteFile(root + "/x", 3);
     },
     "sub",
     // Its next listing call fails with ENOENT: the rest of it is gone too.
     [](const std::string& root) { RemoveTree(root + "/sub"); }, "size=3 files=1 dirs=1"},
    {"half of a large listing removed, files and directories",
     [](const std::string& root) {
       for (int i = 0; i < 1200; ++i) {  // about 260 KiB of listing
         const std::string name = root + "/" + testing::LongName(i);
         if (i % 10 == 0) {
           MakeDir(name);
           WriteFile(name + "/f", 1000);
         } else {
           WriteFile(name, 1);
         }
       }
     },
     "",
     [](const std::string& root) {
       for (int i = 0; i < 1200; i += 2) RemoveTree(root + "/" + testing::LongName(i));
     },
     // Left: the 600 odd-numbered entries, all files of 1 byte (every
     // directory had an even number).
     "size=600 files=600 dirs=0"},
};

TEST(WalkTest, EntriesThatVanishDuringTheWalkAreLeftOut) {
  for (const ChurnCase& churn : kChurn) {
    SCOPED_TRACE(churn.name);
    for (int threads : {1, 2, 4}) {
      TempDir dir;
      churn.build(dir.path());
      const std::string changed = *churn.changed_dir ? dir / churn.changed_dir : dir.path();
      std::once_flag once;
      Options options{.threads = threads};
      options.on_listed = [&](const std::string& listed) {
        if (listed == changed) std::call_once(once, [&] { churn.change(dir.path()); });
      };
      EXPECT_EQ(Describe(Walk(dir.path(), options)), churn.want) << threads << " threads";
    }
  }
}

TEST(WalkTest, DirectoryOnThePathThatVanishesIsLeftWithTheRestOfItsListing) {
  // With 4 descriptors the walk keeps only the root and the deepest level
  // open, so on its way back up from c it must reopen b and a. While c is
  // being listed, c moves out of the tree and b, then empty, is removed: c's
  // entries still count (c is open), b is gone, and the walk goes on in a.
  TempDir base;
  const std::string root = base / "tree";
  MakeDir(root);
  MakeDir(root + "/a");
  MakeDir(root + "/a/b");
  MakeDir(root + "/a/b/c");
  WriteFile(root + "/a/b/c/f1", 1);
  WriteFile(root + "/a/b/c/f2", 2);
  MakeDir(root + "/a/z");
  WriteFile(root + "/a/z/g", 70);
  WriteFile(root + "/top", 400);
  std::once_flag once;
  Options options{.threads = 1, .max_descriptors = 4};
  options.on_listed = [&](const std::string& listed) {
    if (listed != root + "/a/b/c") return;
    std::call_once(once, [&] {
      testing::Check(rename((root + "/a/b/c").c_str(), (base / "moved").c_str()) == 0, "rename");
      testing::Check(rmdir((root + "/a/b").c_str()) == 0, "rmdir");
    });
  };
  EXPECT_EQ(Describe(Walk(root, options)), "size=473 files=1 dirs=1");
}

// Walks root as nobody once per entry of options, all in one child process
// (a fork is costly under the sanitizers): the outcomes in that order, or
// one "skip: ..." when the switch is refused.
std::vector<std::string> walksAsNobody(const std::string& root,
                                       const std::vector<Options>& options) {
  const std::string out = testing::RunAsNobody([&] {
    std::string lines;
    for (const Options& one : options) lines += Describe(Walk(root, one)) + "\n";
    return lines;
  });
  if (out.starts_with("skip:")) return {out};
  std::vector<std::string> outcomes;
  for (size_t pos = 0; pos < out.size();) {
    const size_t end = std::min(out.find('\n', pos), out.size());
    outcomes.push_back(out.substr(pos, end - pos));
    pos = end + 1;
  }
  return outcomes;
}

TEST(WalkTest, UnreadableEntriesStopTheWalkWithTheirPath) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  struct Row {
    const char* name;
    mode_t mode;
    const char* want;  // after the root path
  } rows[] = {
      {"no permissions at all", 0000, "open %s/sub/locked: Permission denied"},
      {"listable, not searchable", 0444, "lstat %s/sub/locked/file: Permission denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // Plenty of other work around the failing directory, for every thread.
    for (int i = 0; i < 20; ++i) {
      MakeDir(dir / ("d" + std::to_string(i)));
      for (int j = 0; j < 20; ++j)
        WriteFile(dir / ("d" + std::to_string(i) + "/f" + std::to_string(j)), j);
    }
    MakeDir(dir / "sub");
    // A listing of two chunks, the first large enough to be split, so that
    // the failing entry may be in a batch that another thread examines.
    for (int j = 0; j < 340; ++j) WriteFile(dir / ("sub/" + testing::LongName(j)), j);
    MakeDir(dir / "sub/locked");
    WriteFile(dir / "sub/locked/file", 1);
    chmod((dir / "sub/locked").c_str(), row.mode);
    const std::string want = "error: " + format::Sprintf(row.want, dir.path());
    const std::vector<std::string> got =
        walksAsNobody(dir.path(), {{.threads = 1}, {.threads = 2}, {.threads = 4}});
    if (got.size() == 1 && got[0].starts_with("skip:")) GTEST_SKIP() << got[0];
    EXPECT_EQ(got, std::vector<std::string>(3, want)) << "on 1, 2 and 4 threads";
  }
}

// Builds a chain of `depth` directories with 100-byte names below root,
// using descriptors only (the full path soon exceeds PATH_MAX). Every 1000th
// level holds a file as long as its level number. Returns the expected total.
int64_t buildDeepChain(const std::string& root, int depth) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  testing::Check(fd >= 0, "open " + root);
  int64_t total = 0;
  for (int level = 1; level <= depth; ++level) {
    std::string name = format::Sprintf("%d_", level);
    name.resize(100, 'n');
    testing::Check(mkdirat(fd, name.c_str(), 0755) == 0, "mkdirat");
    int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    testing::Check(child >= 0, "openat");
    close(fd);
    fd = child;
    if (level % 1000 == 0) {
      int file = openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      testing::Check(file >= 0 && ftruncate(file, level) == 0, "file");
      close(file);
      total += level;
    }
  }
  close(fd);
  return total;
}

// A chain of 3,000 directories with 100-byte names: a path of 300 KB, 74
// times the longest the system accepts and far more levels than the walk
// holds descriptors for. Built once for the cases below.
class DeepTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const int64_t total = buildDeepChain(dir_->path(), 3000);
    WriteFile(*dir_ / "top", 3);
    want_ = format::Sprintf("size=%d files=1 dirs=1", total + 3);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static std::string want_;
};

TempDir* DeepTreeTest::dir_ = nullptr;
std::string DeepTreeTest::want_;

TEST_F(DeepTreeTest, IsMeasured) { EXPECT_EQ(Describe(Walk(dir_->path())), want_); }

TEST_F(DeepTreeTest, IsMeasuredWithSixtyFourDescriptors) {
  // The walk must close and reopen most of the chain.
  EXPECT_EQ(RunInChild([&] {
              struct rlimit limit = {64, 64};
              if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
              return Describe(Walk(dir_->path()));
            }),
            want_);
}

TEST(WalkTest, ReopensClosedDirectoriesWhereTheirListingStopped) {
  // Ten levels, each listed in two getdents64 chunks, walked with 6
  // descriptors: the walk closes upper levels on the way down and must reopen
  // each one at the entry where it stopped. The bottom level may be listed
  // but not searched, so ".." cannot be opened from it: the walk must then
  // reopen its parent from the top, name by name.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TempDir dir;
  std::string path = dir.path();
  for (int level = 0; level < 10; ++level) {
    path += "/level" + std::to_string(level);
    MakeDir(path);
    // About 75 KiB of listing: more than one 64 KiB chunk.
    for (int i = 0; i < 340; ++i) WriteFile(path + "/" + testing::LongName(i), i % 13);
  }
  MakeDir(path + "/listable_not_searchable", 0444);
  const std::string want = FindReference(dir.path());
  // One thread with 6 descriptors (4 on its path); two with 12 (3 each).
  const std::vector<std::string> got = walksAsNobody(
      dir.path(), {{.threads = 1, .max_descriptors = 6}, {.threads = 2, .max_descriptors = 12}});
  if (got.size() == 1 && got[0].starts_with("skip:")) GTEST_SKIP() << got[0];
  EXPECT_EQ(got, std::vector<std::string>(2, want)) << "on 1 and 2 threads";
}

TEST(WalkTest, SurvivesScarceDescriptors) {
  TempDir dir;
  // Wider and deeper than the 64 descriptors allowed below.
  for (int i = 0; i < 100; ++i) {
    std::string path = dir / ("w" + std::to_string(i));
    MakeDir(path);
    WriteFile(path + "/f", i);
  }
  std::string path = dir.path();
  for (int level = 0; level < 150; ++level) {
    path += "/d";
    MakeDir(path);
    WriteFile(path + "/f", level);
    if (level % 10 == 0) MakeDir(path + "/side");
  }
  const std::string want = FindReference(dir.path());
  struct Row {
    const char* name;
    int free_descriptors;  // left free before the walk starts
    Options options;
  } rows[] = {
      {"limit of 64, planned from the limit", 64, {}},
      {"only 4 free, planned from the limit", 4, {.threads = 2}},
      {"10 free, told 200: EMFILE must close descriptors",
       10,
       {.threads = 2, .max_descriptors = 200}},
      {"10 free, 4 threads told 200", 10, {.threads = 4, .max_descriptors = 200}},
  };
  // All rows in one child (a fork is costly under the sanitizers), each
  // with its own descriptors used up and given back afterwards.
  const std::string got = RunInChild([&] {
    struct rlimit limit = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
    std::string out;
    for (const Row& row : rows) {
      // Use up all but row.free_descriptors descriptors.
      std::vector<int> held;
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
      for (int i = 0; i < row.free_descriptors && !held.empty(); ++i) {
        close(held.back());
        held.pop_back();
      }
      out += std::string(row.name) + ": " + Describe(Walk(dir.path(), row.options)) + "\n";
      for (int fd : held) close(fd);
    }
    return out;
  });
  std::string want_all;
  for (const Row& row : rows) want_all += std::string(row.name) + ": " + want + "\n";
  EXPECT_EQ(got, want_all);
}

TEST(WalkTest, BindMountBelowItselfIsACycle) {
  TempDir dir;
  MakeDir(dir / "a");
  MakeDir(dir / "a/b");
  WriteFile(dir / "a/file", 10);
  struct Row {
    std::string root;
    std::string want;
  } rows[] = {
      {dir / "a", "error: directory cycle at " + (dir / "a/b")},
      {dir.path(), "error: directory cycle at " + (dir / "a/b")},
  };
  for (const Row& row : rows) {
    const std::string got = testing::InMountNamespace([&] {
      if (mount((dir / "a").c_str(), (dir / "a/b").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::string("skip: bind mount: ") + strerror(errno);
      }
      return Describe(Walk(row.root, {.threads = 2}));
    });
    if (got.starts_with("skip:")) GTEST_SKIP() << got;
    EXPECT_EQ(got, row.want) << row.root;
  }
}

TEST(WalkTest, BindMountsThatAreNoCycleAreWalked) {
  // The same directory mounted twice side by side repeats an identity, but
  // not on one path.
  TempDir dir;
  MakeDir(dir / "shared");
  WriteFile(dir / "shared/data", 1000);
  MakeDir(dir / "a");
  MakeDir(dir / "a/m1");
  MakeDir(dir / "a/m2");
  WriteFile(dir / "a/own", 1);
  const std::string got = testing::InMountNamespace([&] {
    for (const char* point : {"a/m1", "a/m2"}) {
      if (mount((dir / "shared").c_str(), (dir / point).c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::string("skip: bind mount: ") + strerror(errno);
      }
    }
    return Describe(Walk(dir / "a", {.threads = 2}));
  });
  if (got.starts_with("skip:")) GTEST_SKIP() << got;
  EXPECT_EQ(got, "size=2001 files=1 dirs=2");
}

}  // namespace
}  // namespace fswalk

namespace fswalk {
namespace {

TEST(WalkTest, TotalBeyondSixtyFourBitsSaturates) {
  // Sparse files of up to 2^63-1 bytes, which tmpfs allows, on a tmpfs of
  // our own; sizes after the first go one level down, so that two threads
  // hold partial sums.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  TempDir dir;
  struct Row {
    const char* name;
    std::vector<int64_t> sizes;
    const char* want;
  } rows[] = {
      {"one file of the largest size",
       {kMax},
       "size=9223372036854775807 files=1 dirs=1 saturated=0"},
      {"two that add up to it exactly",
       {kMax - 10, 10},
       "size=9223372036854775807 files=1 dirs=1 saturated=0"},
      {"one byte more", {kMax - 10, 11}, "size=9223372036854775807 files=1 dirs=1 saturated=1"},
      {"two of the largest", {kMax, kMax}, "size=9223372036854775807 files=1 dirs=1 saturated=1"},
      {"five of them",
       {kMax, kMax, kMax, kMax, kMax},
       "size=9223372036854775807 files=1 dirs=1 saturated=1"},
  };
  for (const Row& row : rows) {
    for (int threads : {1, 2}) {
      const std::string got = testing::InMountNamespace([&] {
        if (mount("none", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
          return std::string("skip: mount tmpfs: ") + strerror(errno);
        }
        MakeDir(dir / "d");
        for (size_t i = 0; i < row.sizes.size(); ++i) {
          WriteFile(i == 0 ? dir / "f" : dir / format::Sprintf("d/f%d", i), row.sizes[i]);
        }
        auto result = Walk(dir.path(), {.threads = threads});
        return Describe(result) + " saturated=" + (result && result->saturated ? "1" : "0");
      });
      if (got.starts_with("skip:")) GTEST_SKIP() << got;
      EXPECT_EQ(got, row.want) << row.name << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace fswalk

namespace fswalk {
namespace {

using testing::Describe;
using testing::LongName;
using testing::MakeDir;
using testing::MakeHardLink;
using testing::MakeSymlink;
using testing::TempDir;
using testing::WriteFile;

DirId identityOf(const std::string& path) {
  struct stat st;
  testing::Check(stat(path.c_str(), &st) == 0, "stat " + path);
  return DirId{st.st_dev, st.st_ino};
}

// A reported subtotal in Describe's form, "not reported" when empty.
std::string describeReported(const std::optional<Subtotal>& subtotal) {
  if (!subtotal) return "not reported";
  Summary summary{.total_size = subtotal->total_size,
                  .direct_files = subtotal->direct_files,
                  .direct_dirs = subtotal->direct_dirs};
  return Describe(summary);
}

// Nested directories measured on the way equal walks rooted at each of them:
// on one thread and on several, with a listing large enough to be split
// between threads, the walk's own root reported too.
TEST(WalkReportTest, NestedDirectoriesEqualWalksOfTheirOwn) {
  TempDir dir;
  MakeDir(dir / "a");
  MakeDir(dir / "a/b");
  MakeDir(dir / "a/b/c");
  MakeDir(dir / "a/big");
  MakeDir(dir / "d");
  WriteFile(dir / "top", 5);
  WriteFile(dir / "a/one", 100);
  WriteFile(dir / "a/b/two", 20);
  WriteFile(dir / "a/b/c/three", 3);
  MakeSymlink("../../d", dir / "a/b/link");
  for (int i = 0; i < 700; ++i) WriteFile(dir / ("a/big/" + LongName(i)), i);
  for (int i = 0; i < 5; ++i) MakeDir(dir / ("a/big/sub" + std::to_string(i)));
  WriteFile(dir / "a/big/sub3/deep", 77);
  TempDir elsewhere;
  MakeDir(elsewhere / "x");

  const std::vector<std::string> reported = {dir / "a/b", dir / "a/big", dir.path(), dir / "a/b/c",
                                             dir / "a"};
  for (int threads : {1, 4}) {
    Options options{.threads = threads};
    for (const std::string& path : reported) options.report.push_back(identityOf(path));
    options.report.push_back(identityOf(elsewhere / "x"));  // never met
    auto summary = Walk(dir.path(), options);
    ASSERT_TRUE(summary) << summary.error().Message();
    ASSERT_EQ(summary->reported.size(), reported.size() + 1);
    for (size_t i = 0; i < reported.size(); ++i) {
      EXPECT_EQ(describeReported(summary->reported[i]),
                Describe(Walk(reported[i], {.threads = threads})))
          << reported[i] << " on " << threads << " threads";
    }
    EXPECT_EQ(describeReported(summary->reported.back()), "not reported");
    EXPECT_EQ(Describe(*summary), Describe(Walk(dir.path(), {.threads = threads})));
  }
}

// Where the walk cannot measure a directory as a walk of its own would, it
// reports nothing and the caller walks it alone: hard links counted once
// (a file owed to both trees), a failed walk.
TEST(WalkReportTest, NothingIsReportedThatAWalkOfItsOwnWouldMeasureDifferently) {
  TempDir dir;
  MakeDir(dir / "inner");
  WriteFile(dir / "file", 10);
  MakeHardLink(dir / "file", dir / "inner/link");
  Options options{.count_hard_links_once = true, .report = {identityOf(dir / "inner")}};
  auto summary = Walk(dir.path(), options);
  ASSERT_TRUE(summary) << summary.error().Message();
  EXPECT_EQ(Describe(*summary), "size=10 files=1 dirs=1");
  EXPECT_EQ(describeReported(summary->reported.at(0)), "not reported");

  options = {.report = {identityOf(dir / "inner")}};
  summary = Walk(dir / "file", options);
  ASSERT_TRUE(summary);
  EXPECT_EQ(describeReported(summary->reported.at(0)), "not reported");
}

// A skipped unreadable directory inside a reported one would fail a walk
// rooted at it (or be named from its root): nothing is reported.
TEST(WalkReportTest, AnUnreadableDirectorySkippedLeavesTheReportEmpty) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TempDir dir;
  MakeDir(dir / "inner");
  MakeDir(dir / "inner/closed", 0700);
  WriteFile(dir / "inner/f", 4);
  const std::string got = testing::RunAsNobody([&] {
    auto summary =
        Walk(dir.path(), {.skip_unreadable = true, .report = {identityOf(dir / "inner")}});
    if (!summary) return "error: " + summary.error().Message();
    return Describe(*summary) + "; " + describeReported(summary->reported.at(0));
  });
  if (got.starts_with("skip:")) GTEST_SKIP() << got;
  EXPECT_EQ(got, "size=4 files=0 dirs=1; not reported");
}

// The same directory mounted twice in the tree is met twice: its numbers
// would be added up twice, so it is left to a walk of its own.
TEST(WalkReportTest, ADirectoryMetTwiceIsNotReported) {
  TempDir dir;
  MakeDir(dir / "shared");
  WriteFile(dir / "shared/data", 1000);
  MakeDir(dir / "a");
  MakeDir(dir / "a/m1");
  MakeDir(dir / "a/m2");
  MakeDir(dir / "a/plain");
  WriteFile(dir / "a/plain/p", 3);
  const std::string got = testing::InMountNamespace([&] {
    for (const char* point : {"a/m1", "a/m2"}) {
      if (mount((dir / "shared").c_str(), (dir / point).c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::string("skip: bind mount: ") + strerror(errno);
      }
    }
    auto summary =
        Walk(dir / "a",
             {.threads = 2, .report = {identityOf(dir / "shared"), identityOf(dir / "a/plain")}});
    if (!summary) return "error: " + summary.error().Message();
    return describeReported(summary->reported.at(0)) + "; " +
           describeReported(summary->reported.at(1));
  });
  if (got.starts_with("skip:")) GTEST_SKIP() << got;
  EXPECT_EQ(got, "not reported; size=3 files=1 dirs=0");
}

}  // namespace
}  // namespace fswalk
