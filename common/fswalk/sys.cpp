#include "common/fswalk/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace fswalk::sys {

int OpenDir(int dirfd, const char* name) {
  for (;;) {
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) return fd;
    if (errno != EINTR) return -errno;
  }
}

std::expected<DirInfo, int> StatDir(int fd) {
  struct statx stx;
  for (;;) {
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO, &stx) == 0) break;
    if (errno == ENOSYS) {
      // Kernels before statx: no mount-root flag, every directory is checked.
      struct stat st;
      if (fstat(fd, &st) != 0) return std::unexpected(errno);
      return DirInfo{.id = DirId{st.st_dev, st.st_ino}, .maybe_mount_root = true};
    }
    if (errno != EINTR) return std::unexpected(errno);
  }
  return DirInfo{.id = DirId{makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino},
                 .maybe_mount_root = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
                                     (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0};
}

std::expected<struct stat, int> LstatAt(int dirfd, const char* name) {
  struct stat st;
  for (;;) {
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

ssize_t ReadEntries(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = getdents64(fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -errno;
  }
}

int SeekDir(int fd, uint64_t cookie) {
  if (lseek(fd, static_cast<off_t>(cookie), SEEK_SET) == static_cast<off_t>(-1)) return errno;
  return 0;
}

int ReopenDir(int fd) { return OpenDir(fd, "."); }

void Close(int fd) {
  // A directory descriptor has nothing to flush; Linux frees the descriptor
  // even when close reports an error, so a retry could close a stranger's.
  close(fd);
}

std::expected<std::string, int> ReadProcFile(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int err = errno;
      Close(fd);
      return std::unexpected(err);
    }
  }
  Close(fd);
  return out;
}

std::string DescriptorPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(4096, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  // Only a path the kernel could still name: not one that was deleted
  // or lies outside this process's root.
  if (path.empty() || path[0] != '/' || path.ends_with(" (deleted)")) return {};
  return path;
}

namespace {

// Open descriptors of the process, counted from /proc/self/fd; -1 when that
// cannot be read.
int countOpenDescriptors() {
  int fd = OpenDir(AT_FDCWD, "/proc/self/fd");
  if (fd < 0) return -1;
  alignas(8) char buffer[4096];
  int count = -1;  // the listing's own descriptor is not the caller's
  for (;;) {
    ssize_t n = ReadEntries(fd, buffer, sizeof buffer);
    if (n < 0) {
      count = -1;
      break;
    }
    if (n == 0) break;
    for (ssize_t pos = 0; pos < n;) {
      auto* entry = reinterpret_cast<const struct dirent64*>(buffer + pos);
      if (entry->d_name[0] != '.') ++count;
      pos += entry->d_reclen;
    }
  }
  Close(fd);
  return count;
}

}  // namespace

int SpareDescriptors(int reserve) {
  struct rlimit limit;
  long long allowed = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    allowed = limit.rlim_cur == RLIM_INFINITY ? INT_MAX : static_cast<long long>(limit.rlim_cur);
  }
  int open_now = countOpenDescriptors();
  if (open_now < 0) open_now = 32;  // a guess; EMFILE is handled anyway
  long long spare = allowed - open_now - reserve;
  if (spare < 0) return 0;
  return spare > INT_MAX ? INT_MAX : static_cast<int>(spare);
}

}  // namespace fswalk::sys
