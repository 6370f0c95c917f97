/*
 * Shares one walk's state between its threads under one mutex: Put and Take move tasks through the
 * queue, Take counts idle threads and ends the walk once every thread is idle with nothing queued,
 * and Fail stops it. Threads out of descriptors wait for closes counted in closes_, giving up when
 * every busy thread is waiting too.
 */
#include "common/fswalk/coordinator.h"

#include "common/fswalk/sys.h"

namespace fswalk {

Coordinator::Coordinator(int threads) : threads_(threads) {}

Coordinator::~Coordinator() {
  for (Task& task : queue_) sys::Close(task.fd);
}

void Coordinator::Put(Task task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    queued_.store(static_cast<int>(queue_.size()), std::memory_order_relaxed);
  }
  wake_.notify_one();
}

std::optional<Task> Coordinator::Take() {
  std::unique_lock lock(mu_);
  // A thread counts itself idle before checking, so the last thread to go idle is the one that
  // finishes the walk.
  ++idle_count_;
  idle_.store(idle_count_, std::memory_order_relaxed);
  finishIfDoneLocked();
  wake_.wait(lock, [this] { return !queue_.empty() || finished_ || stopped_.load(); });
  // A thread that gets no task stays counted idle, keeping idle_count_ at threads_ for any later
  // check.
  if (finished_ || stopped_.load() || queue_.empty()) return std::nullopt;
  --idle_count_;
  idle_.store(idle_count_, std::memory_order_relaxed);
  Task task = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(static_cast<int>(queue_.size()), std::memory_order_relaxed);
  return task;
}

void Coordinator::RemoveThread() {
  std::lock_guard lock(mu_);
  --threads_;
  finishIfDoneLocked();
}

bool Coordinator::AddThread() {
  std::lock_guard lock(mu_);
  if (finished_ || stopped_.load()) return false;
  ++threads_;
  return true;
}

bool Coordinator::WaitForEnd(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mu_);
  return ended_.wait_for(lock, limit, [this] { return finished_ || stopped_.load(); });
}

void Coordinator::finishIfDoneLocked() {
  // With threads_ 4, idle_count_ 4 and an empty queue the walk finishes; RemoveThread lowers
  // threads_ so a thread that never started is not waited for.
  if (idle_count_ >= threads_ && queue_.empty() && !finished_) {
    finished_ = true;
    ended_.notify_all();
  }
  // Fewer busy threads may leave a descriptor waiter with nobody to wait for.
  if (finished_ || descriptor_waiters_.load() > 0) wake_.notify_all();
}

uint64_t Coordinator::StartDescriptorWait() {
  std::lock_guard lock(mu_);
  descriptor_waiters_.fetch_add(1, std::memory_order_seq_cst);
  // One more waiter may leave the others with nobody to wait for.
  wake_.notify_all();
  return closes_;
}

bool Coordinator::WaitForDescriptor(uint64_t seen) {
  std::unique_lock lock(mu_);
  // Threads that hold descriptors: the busy ones. Idle threads hold none,
  // but one about to take a queued task will hold one soon.
  const auto nobody_can_close = [this] {
    const int busy = threads_ - idle_count_;
    // Example: 3 threads, 1 idle, 2 waiters: busy is 2, so every busy thread waits, yet a queued
    // task keeps them waiting for the idle thread that will take it and hold a descriptor.
    return descriptor_waiters_.load() >= busy && (queue_.empty() || idle_count_ == 0);
  };
  wake_.wait(lock, [&] { return closes_ != seen || stopped_.load() || nobody_can_close(); });
  // True only when a close happened and the walk goes on.
  return closes_ != seen && !stopped_.load();
}

void Coordinator::EndDescriptorWait() {
  std::lock_guard lock(mu_);
  descriptor_waiters_.fetch_sub(1, std::memory_order_seq_cst);
}

void Coordinator::wakeDescriptorWaiters() {
  {
    std::lock_guard lock(mu_);
    ++closes_;
  }
  wake_.notify_all();
}

void Coordinator::Fail(exception::Error error) {
  {
    std::lock_guard lock(mu_);
    if (!error_) error_ = std::move(error);
    stopped_.store(true);
  }
  wake_.notify_all();
  ended_.notify_all();
}

exception::Error Coordinator::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

}  // namespace fswalk
