// Coordinator: what the threads of one walk share. A small queue of work
// (opened directories, batches of entries) waiting for a thread, the count of idle threads, the end
// of the walk, and its first error.
//
// A busy thread hands work over only while some thread is idle and the queue
// holds fewer tasks than there are idle threads, so the queue rarely holds
// more than (threads - 1) tasks, each with one descriptor. The walk ends when every
// thread is idle and the queue is empty, or at the first error, which stops
// all threads. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "common/exception/error.h"
#include "common/fswalk/dir_node.h"

namespace fswalk {

// Work for a thread: an opened directory that nobody has read yet, or a
// batch of entries listed from a large directory (the tail of one getdents64
// chunk), so that one huge directory keeps every thread busy.
struct Task {
  enum class Kind { kDirectory, kEntries };
  Kind kind = Kind::kDirectory;
  // kDirectory: the parent (null for the walk's root).
  // kEntries: the directory the entries were listed from.
  DirRef node;
  // kDirectory: the entry name in the parent; for the root, the root path.
  std::string name;
  // Owned. kDirectory: the opened directory. kEntries: the listed directory,
  // opened again, to examine the entries from.
  int fd = -1;
  // kEntries: raw struct dirent64 records.
  std::string entries;

  static Task Directory(DirRef parent, std::string name, int fd) {
    Task task;
    task.node = std::move(parent);
    task.name = std::move(name);
    task.fd = fd;
    return task;
  }
  static Task Entries(DirRef dir, int fd, std::string entries) {
    Task task;
    task.kind = Kind::kEntries;
    task.node = std::move(dir);
    task.fd = fd;
    task.entries = std::move(entries);
    return task;
  }
};

class Coordinator {
 public:
  explicit Coordinator(int threads);
  // Closes the descriptors of tasks nobody took (after an error).
  ~Coordinator();
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  // Queues a task; the task's descriptor now belongs to the queue.
  void Put(Task task);
  // Waits for a task. Returns nothing when the walk is over: every thread
  // idle with nothing queued, or stopped by an error.
  std::optional<Task> Take();
  // Whether a thread is waiting for work that nobody has queued yet. Cheap:
  // meant to be asked before every directory.
  bool WantsWork() const {
    return idle_.load(std::memory_order_relaxed) > queued_.load(std::memory_order_relaxed);
  }
  // A thread that was counted but never started; the walk goes on without it.
  void RemoveThread();
  // Counts one more thread, which then takes tasks like the others; false
  // when the walk is over already.
  bool AddThread();
  // Waits until the walk is over or for at most `limit`; true once it is over.
  bool WaitForEnd(std::chrono::nanoseconds limit);
  // Threads waiting for a task.
  int IdleThreads() const { return idle_.load(std::memory_order_relaxed); }
  // Whether some thread waits for a descriptor.
  bool ShortOfDescriptors() const {
    return descriptor_waiters_.load(std::memory_order_relaxed) > 0;
  }

  // Descriptors. A thread that runs out (EMFILE) with none of its own left
  // to close waits for another thread of the walk to close one:
  //   uint64_t seen = StartDescriptorWait();
  //   ... try to open again (a close since the failure is not missed) ...
  //   bool more = WaitForDescriptor(seen);  // if that failed too
  //   EndDescriptorWait();
  // WaitForDescriptor returns true once a descriptor was closed since
  // `seen`, false at once when no other thread could close one (every busy
  // thread is waiting too) or the walk stopped.
  uint64_t StartDescriptorWait();
  bool WaitForDescriptor(uint64_t seen);
  void EndDescriptorWait();
  // Called after every close by a walking thread. Cheap when nobody waits.
  // The close is a system call, which neither the compiler (an opaque call)
  // nor the processor (a serialising instruction) moves past this load.
  void DescriptorClosed() {
    if (descriptor_waiters_.load(std::memory_order_seq_cst) > 0) wakeDescriptorWaiters();
  }

  // Records the first error and stops the walk; later errors are dropped.
  void Fail(exception::Error error);
  bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }
  exception::Error error() const;

 private:
  // REQUIRES: mu_ held. Ends the walk when nobody can make more work.
  void finishIfDoneLocked();
  void wakeDescriptorWaiters();

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable ended_;  // the walk is over (WaitForEnd)
  std::deque<Task> queue_;         // GUARDED_BY(mu_)
  int threads_;                    // GUARDED_BY(mu_)
  int idle_count_ = 0;             // GUARDED_BY(mu_)
  bool finished_ = false;          // GUARDED_BY(mu_)
  exception::Error error_;         // GUARDED_BY(mu_)
  uint64_t closes_ = 0;            // closes seen while someone waited, GUARDED_BY(mu_)
  std::atomic<int> idle_{0};       // mirrors idle_count_ for WantsWork
  std::atomic<int> queued_{0};     // mirrors queue_.size() for WantsWork
  std::atomic<bool> stopped_{false};
  std::atomic<int> descriptor_waiters_{0};  // changed under mu_
};

}  // namespace fswalk
