// Looking one path up: status, times, and for a directory its total size and
// the counts of its direct entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/handler/command.h"
#include "src/handler/filemetadata_linux.h"

namespace handler {
namespace {

// Closes a directory stream on every way out.
struct dirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

void Command::gatherFileMetaData(const std::string& path, filesystem::Entry& entry) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    logger_->Debug(transactionID_, "target file or directory: %s, was not founded with error: %s",
                   path, exception::PosixError("stat", path, errno));
    return;
  }
  entry.Exists = true;
  entry.Attributes.emplace();
  gatherFileDetails(entry, status);
  entry.Attributes->IsDirectory = S_ISDIR(status.st_mode);
  entry.Attributes->SizeInBytes = status.st_size;
  if (!entry.Attributes->IsDirectory) return;

  // One walk gives both the total size and, when the root itself is a
  // directory (not a link to one), the counts of its direct entries, so the
  // directory is not listed twice.
  auto summary = dirSize(path);
  if (!summary) {
    logger_->Error(transactionID_, "ErrProcessingTask",
                   "gathering size for directory: %s, with error: %s", path, summary.error());
    return;
  }
  entry.Attributes->SizeInBytes = summary->total_size;

  std::expected<DirCounts, Error> counts;
  if (summary->root_listed) {
    counts = DirCounts{summary->direct_files, summary->direct_dirs};
  } else {
    counts = getFileAndDirCount(path);
  }
  if (!counts) {
    logger_->Error(transactionID_, "ErrFetchingData", "Error while getting file count; error: %s",
                   counts.error());
    return;
  }
  entry.Attributes->FileCount = counts->files;
  entry.Attributes->DirCount = counts->dirs;
}

std::expected<fswalk::Summary, Error> Command::dirSize(const std::string& path) {
  return fswalk::Walk(path);
}

std::expected<DirCounts, Error> Command::getFileAndDirCount(const std::string& directory) {
  std::unique_ptr<DIR, dirCloser> dir(opendir(directory.c_str()));
  if (!dir) {
    const Error err = exception::PosixError("open", directory, errno);
    logger_->Error(transactionID_, "ErrFetchingData", "Error while opening the directory");
    return std::unexpected(err);
  }
  const auto readFailure = [&](const Error& err) -> std::expected<DirCounts, Error> {
    logger_->Error(transactionID_, "ErrFetchingData", "Error while reading the directory");
    return std::unexpected(err);
  };

  DirCounts counts;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(dir.get());
    if (item == nullptr) {
      if (errno != 0) return readFailure(exception::PosixError("readdir", directory, errno));
      break;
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
        return readFailure(exception::PosixError("lstat", directory + "/" + item->d_name, errno));
      }
      is_directory = S_ISDIR(status.st_mode);
    }
    ++(is_directory ? counts.dirs : counts.files);
  }
  return counts;
}

}  // namespace handler
