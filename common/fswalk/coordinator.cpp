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
  ++idle_count_;
  idle_.store(idle_count_, std::memory_order_relaxed);
  finishIfDoneLocked();
  wake_.wait(lock, [this] { return !queue_.empty() || finished_ || stopped_.load(); });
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

void Coordinator::finishIfDoneLocked() {
  if (idle_count_ >= threads_ && queue_.empty() && !finished_) {
    finished_ = true;
    wake_.notify_all();
  }
}

void Coordinator::Fail(exception::Error error) {
  {
    std::lock_guard lock(mu_);
    if (!error_) error_ = std::move(error);
    stopped_.store(true);
  }
  wake_.notify_all();
}

exception::Error Coordinator::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

}  // namespace fswalk
