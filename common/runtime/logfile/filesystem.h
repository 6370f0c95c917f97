// The narrow file-system interface the log-file writer needs, so that tests
// can inject the failures a real system rarely produces (a failed chown, a
// close that reports an error).
//
// Posix() is the real implementation: stateless and safe to use from any
// number of threads. A File is used by one thread at a time.
// REQUIRES: implementations are thread-safe; the writer and its background
// clean-up call them concurrently.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception/error.h"

namespace logfile {

using exception::Error;

// What a lookup tells about a path.
struct FileInfo {
  int64_t size = 0;
  mode_t mode = 0;  // permission bits only (07777)
  uid_t uid = 0;
  gid_t gid = 0;
  bool is_dir = false;
};

struct DirEntry {
  std::string name;
  bool is_dir = false;  // the entry itself, symbolic links not followed
};

// An open file. The destructor closes it if Close was not called.
class File {
 public:
  virtual ~File() = default;
  // Reads at most buffer.size() bytes; 0 means the end of the file.
  virtual std::expected<size_t, Error> Read(std::span<char> buffer) = 0;
  // Writes all of bytes or fails. A failed write leaves as few bytes behind
  // as it can, so that a half line does not glue onto the next one.
  virtual Error Write(std::string_view bytes) = 0;
  virtual Error Sync() = 0;
  virtual Error Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Follows symbolic links. An absent value means the path does not exist.
  virtual std::expected<std::optional<FileInfo>, Error> Stat(const std::string& path) = 0;
  // Creates dir and its missing parents with mode (before the umask).
  virtual Error MkdirAll(const std::string& dir, mode_t mode) = 0;
  // flags as for open(2); close-on-exec is always added.
  virtual std::expected<std::unique_ptr<File>, Error> Open(const std::string& path, int flags,
                                                           mode_t mode) = 0;
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  virtual Error Chmod(const std::string& path, mode_t mode) = 0;
  virtual Error Chown(const std::string& path, uid_t uid, gid_t gid) = 0;
  virtual Error Remove(const std::string& path) = 0;
  // The entries of dir without "." and "..", in no particular order.
  virtual std::expected<std::vector<DirEntry>, Error> ReadDir(const std::string& dir) = 0;
};

// The operating system's file system.
std::shared_ptr<FileSystem> Posix();

}  // namespace logfile
