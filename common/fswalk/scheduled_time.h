// ScheduledTime: how long some threads have been on a CPU or waiting in a
// run queue for one, from the scheduler's statistics of each thread
// (/proc/self/task/TID/schedstat). Over an interval, the rest of the time
// the threads were blocked: on a disk, a network file system, a FUSE server,
// a lock. A thread kept off the CPU by other work on the machine is not
// blocked, so a loaded machine does not look like a slow file system.
//
// Not thread-safe: one watcher samples.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace fswalk {

class ScheduledTime {
 public:
  ScheduledTime() = default;
  ~ScheduledTime();
  ScheduledTime(const ScheduledTime&) = delete;
  ScheduledTime& operator=(const ScheduledTime&) = delete;

  // Adds a thread of this process; false when its statistics cannot be read
  // (a kernel without them, /proc not mounted).
  bool Watch(pid_t tid);
  // The watched threads' time on a CPU or waiting for one, summed since
  // each started; none when a thread's statistics can no longer be read.
  std::optional<std::chrono::nanoseconds> Total() const;
  size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;  // the open schedstat files, read again from the start
};

}  // namespace fswalk
