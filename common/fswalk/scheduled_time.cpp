/*
 * Keeps one open schedstat descriptor per watched thread and re-reads each from offset zero to sum
 * its run and wait times. Watch keeps a descriptor only after one successful read; Total fails as
 * a whole when any single read fails.
 */
#include "common/fswalk/scheduled_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace fswalk {
namespace {

// "run_ns wait_ns timeslices\n": run plus wait, or none.
std::optional<uint64_t> readScheduled(int fd) {
  char text[96];
  // One byte is left for the terminator sscanf needs; reading at offset 0 lets the same descriptor
  // be read again on every call.
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  uint64_t run = 0, wait = 0;
  if (std::sscanf(text, "%" SCNu64 " %" SCNu64, &run, &wait) != 2) return std::nullopt;
  return run + wait;
}

}  // namespace

ScheduledTime::~ScheduledTime() {
  for (const int fd : fds_) close(fd);
}

bool ScheduledTime::Watch(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!readScheduled(fd)) {
    close(fd);
    return false;
  }
  fds_.push_back(fd);
  return true;
}

std::optional<std::chrono::nanoseconds> ScheduledTime::Total() const {
  uint64_t total = 0;
  for (const int fd : fds_) {
    const std::optional<uint64_t> scheduled = readScheduled(fd);
    if (!scheduled) return std::nullopt;
    total += *scheduled;
  }
  return std::chrono::nanoseconds(total);
}

}  // namespace fswalk
