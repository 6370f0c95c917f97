// Helpers for the walker's tests: a scoped temporary directory with builders
// for entries of every kind, a reference measurement taken with find(1), and
// a way to run a walk in a forked child (other user, descriptor limit, mount
// namespace) and get its outcome back as text.
//
// Test-only. Not thread-safe (tests build their trees on one thread).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/format/format.h"
#include "common/fswalk/walk.h"

namespace fswalk::testing {

// "size=S files=F dirs=D" or "error: <message>": one text to compare, so a
// failing assertion shows both outcomes in full.
inline std::string Describe(const std::expected<Summary, exception::Error>& result) {
  if (!result) return "error: " + result.error().Message();
  return format::Sprintf("size=%d files=%d dirs=%d", result->total_size, result->direct_files,
                         result->direct_dirs);
}

inline void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// An entry name of 200 bytes numbered i: a few hundred fill one 64 KiB chunk
// of a listing, so large listings need few entries.
inline std::string LongName(int i) {
  std::string name = "entry_" + std::to_string(i) + "_";
  name.resize(200, 'x');
  return name;
}

inline void WriteFile(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(fd >= 0, "create " + path);
  // Sparse: st_size is the apparent size, whatever the blocks.
  Check(ftruncate(fd, size) == 0, "truncate " + path);
  close(fd);
}

inline void MakeDir(const std::string& path, mode_t mode = 0755) {
  Check(mkdir(path.c_str(), mode) == 0, "mkdir " + path);
  Check(chmod(path.c_str(), mode) == 0, "chmod " + path);  // umask aside
}

inline void MakeSymlink(const std::string& target, const std::string& path) {
  Check(symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
}

inline void MakeHardLink(const std::string& existing, const std::string& path) {
  Check(link(existing.c_str(), path.c_str()) == 0, "link " + path);
}

inline void MakeFifo(const std::string& path) {
  Check(mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path);
}

// A socket file left behind by a bound, closed AF_UNIX socket.
inline void MakeSocketFile(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  Check(path.size() < sizeof address.sun_path, "socket path too long " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "socket");
  Check(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind " + path);
  close(fd);
}

// Removes path and everything beneath it holding two descriptors and no
// full paths, so that trees deeper than PATH_MAX go too.
inline void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), 0700);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::vector<std::string> below;  // names from path down to fd's directory
  while (fd >= 0) {
    std::string subdir;
    DIR* dir = fdopendir(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        subdir = name;
        break;
      }
      unlinkat(fd, name.c_str(), 0);
    }
    if (dir) closedir(dir);
    if (!subdir.empty()) {
      fchmodat(fd, subdir.c_str(), 0700, 0);
      int child = openat(fd, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) break;
      close(fd);
      fd = child;
      below.push_back(subdir);
      continue;
    }
    if (below.empty()) {
      close(fd);
      rmdir(path.c_str());
      return;
    }
    int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (parent >= 0) unlinkat(parent, below.back().c_str(), AT_REMOVEDIR);
    below.pop_back();
    fd = parent;
  }
  if (fd >= 0) close(fd);
}

// A memory file system for trees of many directories: removing a directory
// from a disk file system can take milliseconds on a busy host. Falls back to
// /tmp.
inline std::string MemoryTempBase() {
  return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
}

// A fresh directory under base (by default on a memory file system),
// readable by every user; removed with all its contents when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& base = MemoryTempBase()) {
    std::string pattern = base + "/fswalk_test.XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp in " + base);
    path_ = pattern;
    Check(chmod(path_.c_str(), 0755) == 0, "chmod " + path_);
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The output of a shell command.
inline std::string RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  Check(pipe != nullptr, "popen " + command);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// What find(1) says about root, in Describe's form: the sum of the sizes
// find prints for everything but directories, and the kinds of root's direct
// entries, from one find run. find_options go before the output, e.g.
// "-xdev".
inline std::string FindReference(const std::string& root, const std::string& find_options = "") {
  Summary summary;
  const std::string lines =
      RunCommand("find '" + root + "' " + find_options + " -printf '%d %y %s\\n'");
  for (size_t pos = 0; pos < lines.size();) {
    const size_t end = lines.find('\n', pos);
    int depth = 0;
    char kind = 0;
    long long size = 0;
    Check(
        std::sscanf(lines.substr(pos, end - pos).c_str(), "%d %c %lld", &depth, &kind, &size) == 3,
        "find output");
    pos = end + 1;
    if (kind != 'd') summary.total_size += size;
    if (depth == 1) ++(kind == 'd' ? summary.direct_dirs : summary.direct_files);
  }
  return Describe(summary);
}

// Runs body in a forked child and returns what it returned, or a text that
// says how the child failed (killed after 60 seconds). The child may change
// its user, limits and mount namespace without touching the test process.
inline std::string RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  Check(pipe2(fds, O_CLOEXEC) == 0, "pipe");
  pid_t pid = fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    close(fds[0]);
    alarm(60);  // a walk that never ends fails the test instead of hanging it
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("child threw: ") + e.what();
    }
    for (size_t done = 0; done < out.size();) {
      ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out += format::Sprintf(" [child ended with status %d]", status);
  }
  return out;
}

// Runs body in a forked child as the unprivileged user "nobody" (root may
// read any directory). Returns "skip: ..." when the switch is refused.
inline std::string RunAsNobody(const std::function<std::string()>& body) {
  return RunInChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      return std::string("skip: cannot become nobody");
    }
    return body();
  });
}

// Runs body in a forked child, as root, in a private mount namespace: what it
// mounts goes away with it. Returns "skip: ..." when that is not allowed.
inline std::string InMountNamespace(const std::function<std::string()>& body) {
  return RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0) return std::string("skip: unshare: ") + strerror(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("skip: private mounts: ") + strerror(errno);
    }
    return body();
  });
}

}  // namespace fswalk::testing
