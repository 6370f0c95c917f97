// FileSystem: the file-system operations the query command makes, behind a
// narrow interface so that tests can replace them (a path that never
// answers, an entry that vanishes, a walk that fails).
//
// RealFileSystem() answers from the system. A path holding a NUL byte is
// refused with EINVAL before any system call sees it: the system would read
// it only up to the NUL, which names another file.
//
// Implementations must be thread-safe: the command calls them from several
// lookup threads at once, and a call may still be running (blocked in the
// kernel on a dead mount) after the command has answered.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/exception/error.h"
#include "common/fswalk/walk.h"

namespace handler {

// Counts of the entries directly inside a directory.
struct DirCounts {
  int64_t files = 0;  // everything that is not a directory, links to directories included
  int64_t dirs = 0;
};

// Where a directory stands as the root of a size walk: its identity, and the
// identities of the directories above it, its parent first.
struct DirLineage {
  fswalk::DirId id;
  std::vector<fswalk::DirId> above;
};

// Why a directory could not be counted.
struct CountFailure {
  bool opening = false;  // the directory could not be opened (else: not listed)
  exception::Error error;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The status of path, following symbolic links, or the errno value.
  virtual std::expected<struct stat, int> Stat(const std::string& path) const = 0;
  // The size walk of the tree rooted at path: the total size of every
  // non-directory entry beneath it and, from the same listing, the counts of
  // the entries directly inside it.
  virtual std::expected<fswalk::Summary, exception::Error> dirSize(
      const std::string& path, const fswalk::Options& options) const = 0;
  // Where path stands as a walk's root: the directory itself (a final
  // symbolic link not followed) and the directories above it, as far up as
  // they can be looked up. None when path is not a directory itself.
  virtual std::optional<DirLineage> Lineage(const std::string& path) const = 0;
  // Lists directory (following a link to it) and counts its direct entries;
  // an entry that vanishes between the listing and its examination is
  // skipped.
  virtual std::expected<DirCounts, CountFailure> getFileAndDirCount(
      const std::string& directory) const = 0;
};

std::shared_ptr<const FileSystem> RealFileSystem();

}  // namespace handler
