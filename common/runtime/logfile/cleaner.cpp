#include "common/runtime/logfile/cleaner.h"

#include <cstdlib>
#include <set>
#include <system_error>

namespace logfile {
namespace {

// Every Cleaner alive, for the exit hook. Never destroyed, so that Cleaners
// destroyed during static destruction can still unlist themselves.
struct liveCleaners {
  std::mutex mu;
  std::set<Cleaner*> all;       // guarded by mu
  bool hook_installed = false;  // guarded by mu
};

liveCleaners& live() {
  static auto* const cleaners = new liveCleaners;
  return *cleaners;
}

void stopAllAtExit() {
  liveCleaners& cleaners = live();
  std::lock_guard lock(cleaners.mu);
  for (Cleaner* cleaner : cleaners.all) cleaner->Shutdown();
}

}  // namespace

Cleaner::Cleaner(Job job) : job_(std::move(job)) {
  liveCleaners& cleaners = live();
  std::lock_guard lock(cleaners.mu);
  cleaners.all.insert(this);
  if (!cleaners.hook_installed) {
    cleaners.hook_installed = std::atexit(stopAllAtExit) == 0;
  }
}

Cleaner::~Cleaner() {
  // Unlist first: the exit hook holds the list's lock while it stops
  // workers, so after this it can no longer reach this object.
  {
    liveCleaners& cleaners = live();
    std::lock_guard lock(cleaners.mu);
    cleaners.all.erase(this);
  }
  Shutdown();
}

void Cleaner::Request() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  pending_ = true;
  if (started_) {
    cv_.notify_one();
    return;
  }
  try {
    thread_ = std::thread(&Cleaner::run, this);
    started_ = true;
  } catch (const std::system_error&) {
    // No thread to be had now: drop this pass; the next request tries again.
    pending_ = false;
  }
}

void Cleaner::Shutdown() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    pending_ = false;
    stop_.store(true, std::memory_order_relaxed);
  }
  cv_.notify_all();
  std::lock_guard join_lock(join_mu_);
  if (thread_.joinable()) thread_.join();
}

void Cleaner::WaitIdleForTesting() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopped_ || (!pending_ && !running_); });
}

void Cleaner::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return pending_ || stopped_; });
    if (stopped_) break;
    pending_ = false;
    running_ = true;
    lock.unlock();
    try {
      job_(stop_);
    } catch (...) {
      // A pass reports nothing; the next one starts afresh.
    }
    lock.lock();
    running_ = false;
    cv_.notify_all();
  }
  running_ = false;
  cv_.notify_all();
}

}  // namespace logfile
