/*
 * Builds the benchmark tree in two nested levels under dir. Each middle and leaf directory comes
 * from makeDir, and fillLeaf fills every leaf. A marker holding the requested entry count is
 * written last, and isComplete compares it with the count, so the same count skips all work. Every
 * step accepts what an earlier run already made, so an interrupted run is resumed rather than
 * started over.
 */
#include "bench/bench_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/format/format.h"

namespace bench {
namespace {

constexpr int kFanOut = 100;  // directories per level, two levels
constexpr char kMarker[] = ".fswalk_bench_complete";

// Opens (making it first if needed) the directory name inside parent.
int makeDir(int parent, const std::string& name) {
  // EEXIST is accepted so that a rerun can reopen directories left by an interrupted generation.
  if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string markerText(int64_t entries) { return format::Sprintf("%d\n", entries); }

bool isComplete(int top, int64_t entries) {
  int fd = openat(top, kMarker, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[64];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  // The marker must match byte for byte, so a tree made for another count is generated again.
  return n > 0 && std::string(buffer, static_cast<size_t>(n)) == markerText(entries);
}

exception::Error fillLeaf(int leaf, const std::string& path, int files, int seed) {
  for (int i = 0; i < files; ++i) {
    const std::string name = format::Sprintf("file_%d.dat", i);
    // Files 0, 25, 50 and 75 of each leaf are links, four per leaf once it holds 76 or more
    // entries.
    if (i % 25 == 0) {
      // A symbolic link: measured by its own size, never followed.
      if (symlinkat("../../some/target/elsewhere", leaf, name.c_str()) != 0 && errno != EEXIST) {
        return exception::PosixError("symlink", path + "/" + name, errno);
      }
      continue;
    }
    int fd = openat(leaf, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return exception::PosixError("create", path + "/" + name, errno);
    // Sizes vary with the leaf's seed and the file's index; for seed 0 and i 1 it is 104729 %
    // 65536 = 39193 bytes. On a rerun, ftruncate sets an existing file to the same size again.
    const off_t size = (static_cast<off_t>(seed) * 7919 + i * 104729) % 65536;
    int err = ftruncate(fd, size) == 0 ? 0 : errno;
    close(fd);
    if (err != 0) return exception::PosixError("truncate", path + "/" + name, err);
  }
  return {};
}

}  // namespace

exception::Error EnsureTree(const std::string& dir, int64_t entries) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return exception::PosixError("mkdir", dir, errno);
  }
  int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return exception::PosixError("open", dir, errno);
  if (isComplete(top, entries)) {
    close(top);
    return {};
  }
  // The marker goes first so that a generation cut short leaves no marker claiming the tree is
  // complete.
  unlinkat(top, kMarker, 0);
  const int64_t leaves = kFanOut * kFanOut;
  const int64_t directories = kFanOut + leaves;
  // Rounds up the entries left after the directories and one more, spread over the leaves. For
  // 1,000,000 entries this is (1,000,000 - 10,100 - 1 + 9,999) / 10,000 = 99 per leaf, or
  // 1,000,100 entries in all.
  const int files = static_cast<int>((entries - directories - 1 + leaves - 1) / leaves);
  std::fprintf(stderr, "generating %s: %lld directories, %d entries in each leaf...\n", dir.c_str(),
               static_cast<long long>(directories), files);
  exception::Error error;
  for (int a = 0; a < kFanOut && !error; ++a) {
    const std::string middle_name = format::Sprintf("dir_%d", a);
    int middle = makeDir(top, middle_name);
    if (middle < 0) {
      error = exception::PosixError("mkdir", dir + "/" + middle_name, errno);
      break;
    }
    for (int b = 0; b < kFanOut && !error; ++b) {
      const std::string leaf_name = format::Sprintf("sub_%d", b);
      const std::string path = dir + "/" + middle_name + "/" + leaf_name;
      int leaf = makeDir(middle, leaf_name);
      if (leaf < 0) {
        error = exception::PosixError("mkdir", path, errno);
        break;
      }
      error = fillLeaf(leaf, path, files, a * kFanOut + b);
      close(leaf);
    }
    close(middle);
  }
  if (!error) {
    int fd = openat(top, kMarker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string text = markerText(entries);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      error = exception::PosixError("write", dir + "/" + kMarker, errno);
    }
    if (fd >= 0) close(fd);
  }
  close(top);
  return error;
}

}  // namespace bench
