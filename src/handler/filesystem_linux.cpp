// The FileSystem of the running system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/handler/filesystem.h"

namespace handler {
namespace {

// Directories above a walk's root that are looked up; beyond them the walk
// plan knows less and shares less, nothing worse.
constexpr size_t kMaxLineage = 256;

bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Closes a directory stream on every way out.
struct dirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

class linuxFileSystem final : public FileSystem {
 public:
  std::expected<struct stat, int> Stat(const std::string& path) const override {
    if (holdsNul(path)) return std::unexpected(EINVAL);
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::unexpected(errno);
    return status;
  }

  std::expected<fswalk::Summary, exception::Error> dirSize(
      const std::string& path, const fswalk::Options& options) const override {
    if (holdsNul(path)) return std::unexpected(exception::PosixError("lstat", path, EINVAL));
    return fswalk::Walk(path, options);
  }

  std::optional<DirLineage> Lineage(const std::string& path) const override {
    if (holdsNul(path)) return std::nullopt;
    // O_PATH looks the directories up without opening them for reading, so
    // a directory that may not be listed still has a place.
    int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status;
    if (fstat(fd, &status) != 0) {
      close(fd);
      return std::nullopt;
    }
    DirLineage lineage{.id = {status.st_dev, status.st_ino}, .above = {}};
    fswalk::DirId below = lineage.id;
    while (lineage.above.size() < kMaxLineage) {
      const int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = parent;
      if (fd < 0 || fstat(fd, &status) != 0) break;
      const fswalk::DirId id{status.st_dev, status.st_ino};
      if (id == below) break;  // the root is its own parent
      lineage.above.push_back(id);
      below = id;
    }
    if (fd >= 0) close(fd);
    return lineage;
  }

  std::expected<DirCounts, CountFailure> getFileAndDirCount(
      const std::string& directory) const override {
    if (holdsNul(directory)) {
      return std::unexpected(CountFailure{true, exception::PosixError("open", directory, EINVAL)});
    }
    std::unique_ptr<DIR, dirCloser> dir(opendir(directory.c_str()));
    if (!dir) {
      return std::unexpected(CountFailure{true, exception::PosixError("open", directory, errno)});
    }
    DirCounts counts;
    for (;;) {
      errno = 0;
      const dirent* item = readdir(dir.get());
      if (item == nullptr) {
        if (errno == 0) return counts;
        return std::unexpected(
            CountFailure{false, exception::PosixError("readdir", directory, errno)});
      }
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      bool is_directory;
      if (item->d_type != DT_UNKNOWN) {
        is_directory = item->d_type == DT_DIR;
      } else {
        struct stat status;
        if (fstatat(dirfd(dir.get()), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // vanished since the listing
          return std::unexpected(CountFailure{
              false, exception::PosixError("lstat", directory + "/" + item->d_name, errno)});
        }
        is_directory = S_ISDIR(status.st_mode);
      }
      ++(is_directory ? counts.dirs : counts.files);
    }
  }
};

}  // namespace

std::shared_ptr<const FileSystem> RealFileSystem() {
  static const auto* const real = new std::shared_ptr<const FileSystem>(
      std::make_shared<linuxFileSystem>());  // never destroyed: lookups may outlive main
  return *real;
}

}  // namespace handler
