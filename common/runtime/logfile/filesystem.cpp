/*
 * Implements File and FileSystem directly on POSIX calls. Each FileSystem method maps to one
 * system call (mkdir in a loop for MkdirAll) and turns a failing errno into a PosixError that
 * names the operation and path; Stat reports a missing path as an empty optional rather than an
 * error. Open wraps the new descriptor in a posixFile, which owns it until Close or its destructor
 * releases it. Posix() hands one shared, stateless instance to every caller.
 */
#include "common/runtime/logfile/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace logfile {
namespace {

using exception::PosixError;

// Owns one descriptor; fd_ is -1 after Close, so the destructor does not close it a second time.
class posixFile final : public File {
 public:
  posixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~posixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<size_t, Error> Read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      // A short read is returned as it is and 0 means end of file; only EINTR is retried.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::unexpected(PosixError("read", path_, errno));
    }
  }

  Error Write(std::string_view bytes) override {
    size_t done = 0;
    int err = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; EINTR retries the same
    // slice.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A zero return with bytes still left would loop forever, so it is treated as EIO.
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (err == 0) return {};
    if (done > 0) {
      // A full disk often takes part of a line before it refuses the rest;
      // cut that part off again (and move back to the new end) so the file
      // holds whole lines only.
      const off_t end = ::lseek(fd_, 0, SEEK_CUR);
      // The position sits right after this call's bytes, so start is where the call began: end
      // 4096 with done 60 gives start 4036.
      const off_t start = end - static_cast<off_t>(done);
      // If the position cannot be read or truncation fails, the partial bytes stay and only the
      // write error is reported.
      if (end >= 0 && start >= 0 && ::ftruncate(fd_, start) == 0) {
        (void)::lseek(fd_, start, SEEK_SET);
      }
    }
    // err is the failed write's errno, saved before lseek and ftruncate could overwrite errno.
    return PosixError("write", path_, err);
  }

  Error Sync() override {
    if (::fsync(fd_) != 0) return PosixError("fsync", path_, errno);
    return {};
  }

  Error Close() override {
    const int fd = fd_;
    // fd_ is cleared first, so neither a later Close nor the destructor touches a descriptor
    // number the system may already have handed out again.
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    if (fd >= 0 && ::close(fd) != 0) return PosixError("close", path_, errno);
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class posixFileSystem final : public FileSystem {
 public:
  std::expected<std::optional<FileInfo>, Error> Stat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      // A missing path is an answer, not an error; any other errno, such as ENOTDIR for a file in
      // a parent's place, fails.
      if (errno == ENOENT) return std::optional<FileInfo>();
      return std::unexpected(PosixError("stat", path, errno));
    }
    // mode keeps only the permission, set-id and sticky bits; the file type is reported through
    // is_dir alone.
    return FileInfo{
        .size = static_cast<int64_t>(st.st_size),
        .mode = st.st_mode & 07777,
        .uid = st.st_uid,
        .gid = st.st_gid,
        .is_dir = S_ISDIR(st.st_mode),
    };
  }

  Error MkdirAll(const std::string& dir, mode_t mode) override {
    // Walk the path from its start, creating each missing element.
    size_t pos = 0;
    while (pos < dir.size()) {
      // Each slash ends one prefix: for "/a/b" the loop tries "/a" and then "/a/b"; an empty
      // element from a leading or doubled slash fails next > pos and is skipped.
      size_t next = dir.find('/', pos);
      if (next == std::string::npos) next = dir.size();
      if (next > pos) {
        const std::string prefix = dir.substr(0, next);
        if (::mkdir(prefix.c_str(), mode) != 0) {
          const int err = errno;
          struct stat st;
          // EEXIST alone is not success: the entry must be a directory, and stat follows links, so
          // a dangling link fails with ENOENT and a plain file with ENOTDIR.
          if (err != EEXIST) return PosixError("mkdir", prefix, err);
          if (::stat(prefix.c_str(), &st) != 0) return PosixError("mkdir", prefix, errno);
          if (!S_ISDIR(st.st_mode)) return PosixError("mkdir", prefix, ENOTDIR);
        }
      }
      // After the last element, or after a trailing slash, pos passes the end and the loop stops.
      pos = next + 1;
    }
    return {};
  }

  std::expected<std::unique_ptr<File>, Error> Open(const std::string& path, int flags,
                                                   mode_t mode) override {
    int fd;
    do {
      // O_CLOEXEC keeps the descriptor from staying open in programs this process execs.
      fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(PosixError("open", path, errno));
    return std::make_unique<posixFile>(fd, path);
  }

  Error Rename(const std::string& from, const std::string& to) override {
    // The error names only the source path.
    if (::rename(from.c_str(), to.c_str()) != 0) return PosixError("rename", from, errno);
    return {};
  }

  Error Chmod(const std::string& path, mode_t mode) override {
    if (::chmod(path.c_str(), mode) != 0) return PosixError("chmod", path, errno);
    return {};
  }

  Error Chown(const std::string& path, uid_t uid, gid_t gid) override {
    if (::chown(path.c_str(), uid, gid) != 0) return PosixError("chown", path, errno);
    return {};
  }

  Error Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return PosixError("remove", path, errno);
    return {};
  }

  std::expected<std::vector<DirEntry>, Error> ReadDir(const std::string& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::unexpected(PosixError("open directory", dir, errno));
    std::vector<DirEntry> entries;
    for (;;) {
      // readdir returns null both at the end and on error, and only errno tells them apart, so
      // errno is cleared before each call.
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) break;
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      // Some file systems leave d_type unknown; then fstatat on the entry itself decides, and a
      // failed lookup counts as not a directory.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir =
            ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back(DirEntry{std::string(name), is_dir});
    }
    // Saved before closedir, which may change errno.
    const int err = errno;
    ::closedir(d);
    if (err != 0) return std::unexpected(PosixError("read directory", dir, err));
    return entries;
  }
};

}  // namespace

std::shared_ptr<FileSystem> Posix() {
  // A function-local static is built once, even with concurrent first calls, and every caller
  // shares it.
  static const auto fs = std::make_shared<posixFileSystem>();
  return fs;
}

}  // namespace logfile
