// The walk's options, each on real file systems: mounts in a private mount
// namespace (tmpfs, bind mounts, a FUSE file system that never answers),
// directories an unprivileged user may not read, hard links, and the threads
// that walk with their priorities.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/ioprio.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/fswalk/test_tree.h"
#include "common/fswalk/walk.h"

namespace fswalk {
namespace {

using testing::Describe;
using testing::FindReference;
using testing::InMountNamespace;
using testing::MakeDir;
using testing::MakeHardLink;
using testing::TempDir;
using testing::WriteFile;

void MountTmpfs(const std::string& path) {
  testing::Check(mount("none", path.c_str(), "tmpfs", 0, "size=1m") == 0, "mount tmpfs " + path);
}

void BindMount(const std::string& from, const std::string& to) {
  testing::Check(mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0,
                 "bind mount " + to);
}

TEST(WalkOptionsTest, OneFileSystemPassesOtherFileSystemsBy) {
  TempDir dir;
  const std::string root = dir / "root";
  const std::string got = InMountNamespace([&] {
    MakeDir(root);
    WriteFile(root + "/own", 1);
    MakeDir(root + "/sub");
    WriteFile(root + "/sub/f", 4);
    // Other file systems, one of them with a name that mountinfo escapes.
    for (const char* point : {"/tmpfs", "/sub/deeper", "/with space\\and tab\t"}) {
      MakeDir(root + point);
      MountTmpfs(root + point);
      WriteFile(root + point + "/data", 1000);
    }
    // The same file system mounted again: walked, as du -x does.
    MakeDir(dir / "shared");
    WriteFile(dir / "shared/data", 30);
    MakeDir(root + "/bind");
    BindMount(dir / "shared", root + "/bind");
    // A tmpfs root: the root itself may be on any file system.
    MakeDir(root + "/tmpfs/inner");
    WriteFile(root + "/tmpfs/inner/g", 7);

    std::string out;
    for (const std::string& walked : {root, root + "/", root + "/tmpfs", root + "/sub"}) {
      const std::string want = FindReference(walked, "-xdev");
      for (int threads : {1, 2}) {
        const std::string walk =
            Describe(Walk(walked, {.threads = threads, .one_file_system = true}));
        if (walk != want) out += walked + ": got " + walk + ", want " + want + "; ";
      }
    }
    // And the same without the option, to show that the mounts were there.
    return out + "all=" + Describe(Walk(root)) +
           " x=" + Describe(Walk(root, {.one_file_system = true}));
  });
  if (got.starts_with("skip:")) GTEST_SKIP() << got;
  EXPECT_EQ(got, "all=size=3042 files=1 dirs=4 x=size=35 files=1 dirs=4");
}

TEST(WalkOptionsTest, OneFileSystemChecksTheDeviceOfMountsMadeDuringTheWalk) {
  // A mount made after the walk read the mount table: found by the device
  // of the opened directory, and passed by.
  TempDir dir;
  const std::string got = InMountNamespace([&] {
    WriteFile(dir / "own", 1);
    MakeDir(dir / "late");
    WriteFile(dir / "late/under", 10);  // hidden by the mount
    std::once_flag once;
    Options options{.threads = 1, .one_file_system = true};
    options.on_listed = [&](const std::string& listed) {
      if (listed != dir.path()) return;
      std::call_once(once, [&] {
        MountTmpfs(dir / "late");
        WriteFile(dir / "late/data", 1000);
      });
    };
    return Describe(Walk(dir.path(), options));
  });
  if (got.starts_with("skip:")) GTEST_SKIP() << got;
  EXPECT_EQ(got, "size=1 files=1 dirs=1");
}

// Starts the never-answering FUSE file system on mount_point and waits for
// it to be mounted. Returns its process id, or -1 when FUSE cannot be used
// here (why says so). It ends itself after 30 seconds, so that a walk that
// wrongly asked it something fails with an error instead of hanging.
pid_t StartNeverAnsweringFs(const std::string& mount_point, std::string& why) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    why = "no /dev/fuse";
    return -1;
  }
  int fds[2];
  testing::Check(pipe2(fds, O_CLOEXEC) == 0, "pipe");
  pid_t pid = fork();
  testing::Check(pid >= 0, "fork");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    dup2(fds[1], STDOUT_FILENO);
    const std::string script = std::string(FSWALK_TESTDATA) + "/never_answering_fs.py";
    execl("/usr/bin/python3", "python3", script.c_str(), mount_point.c_str(), "30", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (line == "mounted") return pid;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  why = "the FUSE file system did not start (python3-fusepy and fuse3 installed?)";
  return -1;
}

TEST(WalkOptionsTest, OneFileSystemNeverTouchesAHungMount) {
  // Any request to this file system blocks until the process is killed:
  // opening the mount point, listing it, even its status. A walk that
  // touched it would hang until the child's time limit kills it.
  TempDir dir;
  const std::string got = InMountNamespace([&] {
    WriteFile(dir / "own", 5);
    MakeDir(dir / "dead");
    MakeDir(dir / "sub");
    WriteFile(dir / "sub/f", 6);
    MakeDir(dir / "sub/dead");
    std::string why;
    const pid_t server = StartNeverAnsweringFs(dir / "dead", why);
    if (server < 0) return "skip: " + why;
    // The same file system a level down (binding it asks it nothing).
    BindMount(dir / "dead", dir / "sub/dead");
    std::string out;
    for (int threads : {1, 2, 4}) {
      out += Describe(Walk(dir.path(), {.threads = threads,
                                        .one_file_system = true,
                                        .skip_unreadable = true,
                                        .count_hard_links_once = true})) +
             "; ";
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    return out;
  });
  if (got.starts_with("skip:")) GTEST_SKIP() << got;
  EXPECT_EQ(got, "size=11 files=1 dirs=2; size=11 files=1 dirs=2; size=11 files=1 dirs=2; ");
}

// A walk as nobody, told to go on past what it may not read: its outcome,
// then the directories passed by, sorted, and their count.
std::string walkSkippingAsNobody(const std::string& root, int threads) {
  return testing::RunAsNobody([&] {
    auto result = Walk(root, {.threads = threads, .skip_unreadable = true});
    std::string out = Describe(result);
    if (!result) return out;
    std::vector<std::string> paths = result->unreadable;
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) out += " [" + path.substr(root.size()) + "]";
    return out + format::Sprintf(" unreadable=%d", result->unreadable_count);
  });
}

TEST(WalkOptionsTest, SkipUnreadablePassesDirectoriesThatMayNotBeRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  struct Case {
    const char* name;
    mode_t mode;       // of sub/locked, which holds a file and a directory
    const char* want;  // after the rest of the tree: 10 + 20 bytes
  } cases[] = {
      {"no permissions at all", 0000, "size=30 files=1 dirs=1 [/sub/locked] unreadable=1"},
      {"listable, not searchable", 0444, "size=30 files=1 dirs=1 [/sub/locked] unreadable=1"},
      {"searchable, not listable", 0111, "size=30 files=1 dirs=1 [/sub/locked] unreadable=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "top", 10);
    MakeDir(dir / "sub");
    WriteFile(dir / "sub/f", 20);
    MakeDir(dir / "sub/locked");
    WriteFile(dir / "sub/locked/file", 1000);
    MakeDir(dir / "sub/locked/inner");
    WriteFile(dir / "sub/locked/inner/file", 1000);
    chmod((dir / "sub/locked").c_str(), c.mode);
    for (int threads : {1, 2}) {
      const std::string got = walkSkippingAsNobody(dir.path(), threads);
      if (got.starts_with("skip:")) GTEST_SKIP() << got;
      EXPECT_EQ(got, c.want) << threads << " threads";
    }
  }
}

TEST(WalkOptionsTest, SkipUnreadableKeepsTenPathsAndCountsAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TempDir dir;
  // Twelve unreadable directories directly in the root, one listable but
  // not searchable directory holding only directories (it is the one named,
  // not its children), and readable work around them.
  for (int i = 0; i < 12; ++i) MakeDir(dir / format::Sprintf("locked%02d", i), 0000);
  MakeDir(dir / "noexec");
  MakeDir(dir / "noexec/a");
  MakeDir(dir / "noexec/b");
  chmod((dir / "noexec").c_str(), 0444);
  for (int i = 0; i < 20; ++i) {
    MakeDir(dir / format::Sprintf("d%d", i));
    WriteFile(dir / format::Sprintf("d%d/f", i), i);
  }
  for (int threads : {1, 2, 4}) {
    const std::string got = testing::RunAsNobody([&] {
      auto result = Walk(dir.path(), {.threads = threads, .skip_unreadable = true});
      if (!result) return Describe(result);
      // Every name kept once, and only the directories that refused.
      std::set<std::string> names(result->unreadable.begin(), result->unreadable.end());
      std::string strays;
      for (const std::string& name : names) {
        if (!name.starts_with(dir / "locked") && name != dir / "noexec") strays += " " + name;
      }
      return Describe(result) + format::Sprintf(" kept=%d distinct=%d unreadable=%d strays=[%s]",
                                                result->unreadable.size(), names.size(),
                                                result->unreadable_count, strays);
    });
    if (got.starts_with("skip:")) GTEST_SKIP() << got;
    EXPECT_EQ(got, "size=190 files=0 dirs=33 kept=10 distinct=10 unreadable=13 strays=[]")
        << threads << " threads";
  }
}

TEST(WalkOptionsTest, SkipUnreadableStillFailsOnAnUnreadableRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TempDir dir;
  MakeDir(dir / "locked", 0000);
  MakeDir(dir / "noexec");
  WriteFile(dir / "noexec/file", 1);
  chmod((dir / "noexec").c_str(), 0444);
  struct Row {
    const char* root;
    const char* want;  // after the temporary directory's path
  } rows[] = {
      {"locked", "error: open %s/locked: Permission denied"},
      {"noexec", "error: lstat %s/noexec/file: Permission denied"},
  };
  for (const Row& row : rows) {
    const std::string got = walkSkippingAsNobody(dir / row.root, 1);
    if (got.starts_with("skip:")) GTEST_SKIP() << got;
    EXPECT_EQ(got, format::Sprintf(row.want, dir.path())) << row.root;
  }
}

// What find(1) says about root in Describe's form, from one run: every link
// counted (like testing::FindReference), and each (device, inode) with
// several links counted once.
struct LinkReference {
  std::string every_link;
  std::string links_once;
};
LinkReference findLinkReference(const std::string& root) {
  const std::string lines =
      testing::RunCommand("find '" + root + "' -printf '%D %i %n %s %y %d\\n'");
  std::set<std::pair<std::string, std::string>> seen;
  int64_t every = 0, once = 0, files = 0, dirs = 0;
  for (size_t pos = 0; pos < lines.size();) {
    const size_t end = lines.find('\n', pos);
    char dev[32], ino[32], kind = 0;
    long long links = 0, size = 0, depth = 0;
    testing::Check(std::sscanf(lines.substr(pos, end - pos).c_str(), "%31s %31s %lld %lld %c %lld",
                               dev, ino, &links, &size, &kind, &depth) == 6,
                   "find output");
    pos = end + 1;
    if (depth == 1) ++(kind == 'd' ? dirs : files);
    if (kind == 'd') continue;
    every += size;
    if (links <= 1 || seen.emplace(dev, ino).second) once += size;
  }
  return {format::Sprintf("size=%d files=%d dirs=%d", every, files, dirs),
          format::Sprintf("size=%d files=%d dirs=%d", once, files, dirs)};
}

TEST(WalkOptionsTest, CountHardLinksOnceAddsEachFileOnce) {
  TempDir dir;
  const std::string a = dir / "a";
  const std::string b = dir / "b";
  MakeDir(a);
  MakeDir(b);
  MakeDir(a + "/sub");
  WriteFile(a + "/three", 1000);  // three links inside a
  MakeHardLink(a + "/three", a + "/three_again");
  MakeHardLink(a + "/three", a + "/sub/three_below");
  WriteFile(a + "/shared", 200);  // one link in a, one in b
  MakeHardLink(a + "/shared", b + "/shared");
  WriteFile(a + "/single", 30);
  WriteFile(b + "/own", 4);
  for (int i = 0; i < 100; ++i) {  // many, so that threads meet them at once
    WriteFile(a + format::Sprintf("/sub/f%d", i), 5);
    MakeHardLink(a + format::Sprintf("/sub/f%d", i), a + format::Sprintf("/sub/g%d", i));
  }
  struct Row {
    std::string root;
    std::string want;
  } rows[] = {
      {a, "size=1730 files=4 dirs=1"},  // 1000 + 200 + 30 + 100 * 5
      {b, "size=204 files=2 dirs=0"},   // each requested tree counts its own
      {dir.path(), "size=1734 files=0 dirs=2"},
  };
  for (const Row& row : rows) {
    const LinkReference reference = findLinkReference(row.root);
    EXPECT_EQ(reference.links_once, row.want) << row.root;
    for (int threads : {1, 2, 4}) {
      EXPECT_EQ(Describe(Walk(row.root, {.threads = threads, .count_hard_links_once = true})),
                row.want)
          << row.root << ", " << threads << " threads";
    }
    // Without the option every link counts.
    EXPECT_EQ(Describe(Walk(row.root)), reference.every_link) << row.root;
  }
}

// What the walking threads were, as the test hook saw them.
struct ThreadWatch {
  std::mutex mu;
  std::set<pid_t> tids;                 // GUARDED_BY(mu)
  std::set<int> task_counts;            // threads in the process, GUARDED_BY(mu)
  std::set<std::pair<int, int>> prios;  // (nice, I/O priority), GUARDED_BY(mu)

  Options Watch(Options options) {
    options.on_listed = [this](const std::string&) {
      const pid_t tid = gettid();
      errno = 0;
      const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
      const int io = static_cast<int>(syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, tid));
      const int tasks = countTasks();
      std::lock_guard lock(mu);
      tids.insert(tid);
      task_counts.insert(tasks);
      prios.emplace(nice, io);
    };
    return options;
  }

  static int countTasks() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = dir ? readdir(dir) : nullptr) count += entry->d_name[0] != '.';
    if (dir) closedir(dir);
    return count;
  }
};

int currentNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }
int currentIoPriority() {
  return static_cast<int>(syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, gettid()));
}

void buildWideTree(const std::string& root) {
  for (int i = 0; i < 16; ++i) {
    MakeDir(root + format::Sprintf("/d%d", i));
    for (int j = 0; j < 8; ++j) {
      MakeDir(root + format::Sprintf("/d%d/e%d", i, j));
      WriteFile(root + format::Sprintf("/d%d/e%d/f", i, j), j);
    }
  }
}

TEST(WalkOptionsTest, OneThreadWalksOnTheCallingThreadAlone) {
  TempDir dir;
  buildWideTree(dir.path());
  const int tasks_before = ThreadWatch::countTasks();
  ThreadWatch watch;
  const std::string got = Describe(Walk(dir.path(), watch.Watch({.threads = 1})));
  EXPECT_EQ(got, FindReference(dir.path()));
  std::lock_guard lock(watch.mu);
  EXPECT_EQ(watch.tids, std::set<pid_t>{gettid()});
  EXPECT_EQ(watch.task_counts, std::set<int>{tasks_before});
}

// Progress moves with the entries examined, in steps, on every thread: a
// watcher tells a walk that goes on from one that is stuck.
TEST(WalkOptionsTest, ProgressCountsTheEntriesExamined) {
  TempDir dir;
  MakeDir(dir.path() + "/sub");
  for (int i = 0; i < 100; ++i) WriteFile(dir.path() + format::Sprintf("/sub/f%d", i), 1);
  for (const int threads : {1, 3}) {
    std::atomic<uint64_t> progress{0};
    EXPECT_TRUE(Walk(dir.path(), {.threads = threads, .progress = &progress}).has_value());
    // 104 entries with "." and ".." of both directories: each thread adds
    // whole steps of 32, and one thread alone leaves at most 31 out.
    EXPECT_LE(progress.load(), 104u) << threads << " threads";
    EXPECT_EQ(progress.load() % 32, 0u) << threads << " threads";
    if (threads == 1) {
      EXPECT_EQ(progress.load(), 96u);
    }
  }
}

TEST(WalkOptionsTest, BackgroundPriorityLowersTheWalkingThreadsOnly) {
  // A small tree: at nice 19 on a busy machine the walk gets little time.
  TempDir dir;
  for (int i = 0; i < 4; ++i) {
    MakeDir(dir / format::Sprintf("d%d", i));
    WriteFile(dir / format::Sprintf("d%d/f", i), i);
  }
  const std::string want = FindReference(dir.path());
  const int idle = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0);
  for (int threads : {1, 2}) {
    const int nice_before = currentNice();
    const int io_before = currentIoPriority();
    ThreadWatch watch;
    EXPECT_EQ(
        Describe(Walk(dir.path(), watch.Watch({.threads = threads, .background_priority = true}))),
        want);
    std::lock_guard lock(watch.mu);
    EXPECT_EQ(watch.prios, (std::set<std::pair<int, int>>{{19, idle}})) << threads << " threads";
    EXPECT_FALSE(watch.tids.contains(gettid())) << threads << " threads";
    EXPECT_LE(watch.tids.size(), static_cast<size_t>(threads));
    // The caller is as it was.
    EXPECT_EQ(currentNice(), nice_before);
    EXPECT_EQ(currentIoPriority(), io_before);
  }
  // Without the option nobody's priority changes.
  ThreadWatch watch;
  Walk(dir.path(), watch.Watch({.threads = 2}));
  std::lock_guard lock(watch.mu);
  EXPECT_EQ(watch.prios, (std::set<std::pair<int, int>>{{currentNice(), currentIoPriority()}}));
}

}  // namespace
}  // namespace fswalk
