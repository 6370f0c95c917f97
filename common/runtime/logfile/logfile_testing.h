// Helpers for the log-file tests only: a scoped temporary directory, whole-
// file reads and writes, gzip decoding and a file system that fails on
// request.
//
// FaultyFileSystem is thread-safe (the writer's clean-up thread calls it);
// the rest is for the test's own thread.
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/logfile/filesystem.h"
#include "common/runtime/logfile/rotating_writer.h"

namespace logfile::testing {

// A fresh directory under the system's temporary directory, removed with all
// its contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "logfile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // Removes everything inside, keeping the directory.
  void Clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The names in dir, sorted.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The content of a complete gzip stream, or nothing when the bytes are not
// one (truncated, corrupt, trailing garbage).
inline std::optional<std::string> Gunzip(const std::string& compressed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buffer[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc == Z_OK);
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// Every operation the writer can ask for, for FaultyFileSystem's rules.
enum class Op {
  kStat,
  kMkdirAll,
  kOpen,
  kRename,
  kChmod,
  kChown,
  kRemove,
  kReadDir,
  kWrite,
  kSync,
  kClose
};

// The real file system, except that operations matching a rule fail with the
// rule's errno.
class FaultyFileSystem final : public FileSystem,
                               public std::enable_shared_from_this<FaultyFileSystem> {
 public:
  // After `skip` matching calls pass, the next `times` calls of op on a
  // path containing path_part fail with err (times < 0: every call).
  void Fail(Op op, std::string path_part, int err, int times = -1, int skip = 0) {
    std::lock_guard lock(mu_);
    rules_.push_back(rule{op, std::move(path_part), err, times, skip});
  }
  void Heal() {
    std::lock_guard lock(mu_);
    rules_.clear();
  }
  // How many calls of op reached this file system (failed ones included).
  int Calls(Op op) {
    std::lock_guard lock(mu_);
    return calls_[op];
  }

  // Returns the errno to fail with, or 0.
  int Check(Op op, const std::string& path) {
    std::lock_guard lock(mu_);
    ++calls_[op];
    for (rule& r : rules_) {
      if (r.op != op || r.times == 0 || path.find(r.path_part) == std::string::npos) continue;
      if (r.skip > 0) {
        --r.skip;
        continue;
      }
      if (r.times > 0) --r.times;
      return r.err;
    }
    return 0;
  }

  std::expected<std::optional<FileInfo>, Error> Stat(const std::string& path) override {
    if (int err = Check(Op::kStat, path))
      return std::unexpected(exception::PosixError("stat", path, err));
    return real_->Stat(path);
  }
  Error MkdirAll(const std::string& dir, mode_t mode) override {
    if (int err = Check(Op::kMkdirAll, dir)) return exception::PosixError("mkdir", dir, err);
    return real_->MkdirAll(dir, mode);
  }
  std::expected<std::unique_ptr<File>, Error> Open(const std::string& path, int flags,
                                                   mode_t mode) override {
    if (int err = Check(Op::kOpen, path))
      return std::unexpected(exception::PosixError("open", path, err));
    auto file = real_->Open(path, flags, mode);
    if (!file) return file;
    return std::make_unique<faultyFile>(std::move(*file), shared_from_this(), path);
  }
  Error Rename(const std::string& from, const std::string& to) override {
    if (int err = Check(Op::kRename, from)) return exception::PosixError("rename", from, err);
    return real_->Rename(from, to);
  }
  Error Chmod(const std::string& path, mode_t mode) override {
    if (int err = Check(Op::kChmod, path)) return exception::PosixError("chmod", path, err);
    return real_->Chmod(path, mode);
  }
  Error Chown(const std::string& path, uid_t uid, gid_t gid) override {
    if (int err = Check(Op::kChown, path)) return exception::PosixError("chown", path, err);
    return real_->Chown(path, uid, gid);
  }
  Error Remove(const std::string& path) override {
    if (int err = Check(Op::kRemove, path)) return exception::PosixError("remove", path, err);
    return real_->Remove(path);
  }
  std::expected<std::vector<DirEntry>, Error> ReadDir(const std::string& dir) override {
    if (int err = Check(Op::kReadDir, dir)) {
      return std::unexpected(exception::PosixError("open directory", dir, err));
    }
    return real_->ReadDir(dir);
  }

 private:
  struct rule {
    Op op;
    std::string path_part;
    int err;
    int times;
    int skip;
  };

  class faultyFile final : public File {
   public:
    faultyFile(std::unique_ptr<File> real, std::shared_ptr<FaultyFileSystem> fs, std::string path)
        : real_(std::move(real)), fs_(std::move(fs)), path_(std::move(path)) {}
    std::expected<size_t, Error> Read(std::span<char> buffer) override {
      return real_->Read(buffer);
    }
    Error Write(std::string_view bytes) override {
      if (int err = fs_->Check(Op::kWrite, path_))
        return exception::PosixError("write", path_, err);
      return real_->Write(bytes);
    }
    Error Sync() override {
      if (int err = fs_->Check(Op::kSync, path_)) return exception::PosixError("fsync", path_, err);
      return real_->Sync();
    }
    Error Close() override {
      // The descriptor goes away even when close reports a failure.
      Error real_err = real_->Close();
      if (int err = fs_->Check(Op::kClose, path_))
        return exception::PosixError("close", path_, err);
      return real_err;
    }

   private:
    std::unique_ptr<File> real_;
    std::shared_ptr<FaultyFileSystem> fs_;
    std::string path_;
  };

  const std::shared_ptr<FileSystem> real_ = Posix();
  std::mutex mu_;
  std::vector<rule> rules_;  // guarded by mu_
  std::map<Op, int> calls_;  // guarded by mu_
};

}  // namespace logfile::testing
