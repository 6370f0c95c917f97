// Runs a background job (the log files' clean-up pass) on one worker thread,
// so that whoever asks for it never waits.
//
// The thread starts at the first Request. Requests that arrive while a pass
// is waiting to run merge into it; a request made while a pass runs causes
// one more pass afterwards. The destructor stops the worker and joins it: a
// pass in progress sees its stop flag turn true and ends early.
//
// Process exit: every Cleaner is also listed in a process-wide registry (a
// never-destroyed object) and the first Cleaner installs an atexit hook that
// stops and joins all listed workers. Since the hook is registered after
// everything constructed before the first Cleaner, it runs before those
// objects are destroyed, so no worker outlives the statics it might touch
// (a Cleaner owned by such a static, e.g. a logger registry, is stopped by the
// hook and its later destruction only finds it stopped). A stopped Cleaner
// ignores further requests.
//
// Thread-safety: every member function may be called from any thread.
// REQUIRES: the job does not call back into its own Cleaner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace logfile {

class Cleaner {
 public:
  // The job; it should return soon once stop reads true.
  using Job = std::function<void(const std::atomic<bool>& stop)>;

  explicit Cleaner(Job job);
  Cleaner(const Cleaner&) = delete;
  Cleaner& operator=(const Cleaner&) = delete;
  ~Cleaner();

  // Asks for a pass. Never waits for one to run.
  void Request();

  // Stops the worker (ending a running pass early) and joins it. Idempotent.
  void Shutdown();

  // Blocks until no pass is pending or running. For tests.
  void WaitIdleForTesting();

 private:
  void run();

  const Job job_;
  std::atomic<bool> stop_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;  // guarded by mu_
  bool running_ = false;  // guarded by mu_
  bool stopped_ = false;  // guarded by mu_
  bool started_ = false;  // guarded by mu_

  std::mutex join_mu_;  // serialises joining thread_
  std::thread thread_;  // assigned under mu_ (once), joined under join_mu_
};

}  // namespace logfile
