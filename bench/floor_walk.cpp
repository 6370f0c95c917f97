// floor_walk: the least a single thread must do to add up a tree's sizes,
// the yardstick the plugin's walk is measured against. Per directory one
// openat and getdents64 calls; per non-directory one fstatat (an entry the
// listing does not type takes one too). No threads, no descriptor budget,
// no error recovery beyond skipping entries that vanished.
//
//   floor_walk ROOT [--dir-sizes]
//
// Prints "FILES DIRS" on one line: the total st_size of every non-directory
// beneath ROOT (each hard link counted, as du -l does), and with --dir-sizes
// the total st_size of the directories, ROOT included (one more fstat per
// directory, so that FILES + DIRS can be checked against du -sbl; leave it
// off when timing). Exits 1 on any other error.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kBufferSize = 64 * 1024;

struct Totals {
  int64_t files = 0;
  int64_t dirs = 0;
};

bool dirSizes = false;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Walks the directory open as fd (and closes it); false on an error.
bool walk(int fd, const std::string& path, Totals& totals) {
  if (dirSizes) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      std::fprintf(stderr, "fstat %s: %s\n", path.c_str(), std::strerror(errno));
      close(fd);
      return false;
    }
    totals.dirs += st.st_size;
  }
  // One buffer per level: a child's walk must not overwrite the listing
  // still being read.
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer.get(), kBufferSize);
    if (n < 0) {
      std::fprintf(stderr, "getdents64 %s: %s\n", path.c_str(), std::strerror(errno));
      close(fd);
      return false;
    }
    if (n == 0) break;
    for (long pos = 0; pos < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + pos);
      pos += entry->d_reclen;
      const char* name = entry->d_name;
      if (isDotOrDotDot(name)) continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (!is_dir) {
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          std::fprintf(stderr, "lstat %s/%s: %s\n", path.c_str(), name, std::strerror(errno));
          close(fd);
          return false;
        }
        is_dir = S_ISDIR(st.st_mode);
        if (!is_dir) totals.files += st.st_size;
      }
      if (is_dir) {
        const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          if (errno == ENOENT) continue;
          std::fprintf(stderr, "open %s/%s: %s\n", path.c_str(), name, std::strerror(errno));
          close(fd);
          return false;
        }
        if (!walk(child, path + "/" + name, totals)) {
          close(fd);
          return false;
        }
      }
    }
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--dir-sizes") != 0)) {
    std::fprintf(stderr, "usage: %s ROOT [--dir-sizes]\n", argv[0]);
    return 2;
  }
  dirSizes = argc == 3;
  const int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  Totals totals;
  if (!walk(fd, argv[1], totals)) return 1;
  std::printf("%lld %lld\n", static_cast<long long>(totals.files),
              static_cast<long long>(totals.dirs));
  return 0;
}
