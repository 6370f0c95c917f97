// Crew: the threads of one walk. It starts the planned walkers and, when it
// may grow, watches them from the calling thread: while no walker is idle
// and together they spend most of their time blocked in the kernel (a slow
// disk, a network or FUSE file system answering each lookup late), it adds
// walkers, so that more lookups are in flight, up to a bound that keeps
// descriptors and memory in check. Walkers on a warm cache are seldom
// blocked, and walkers kept off the CPU by other work on the machine are not
// blocked either (ScheduledTime), so neither makes the crew grow.
//
// Not thread-safe: one caller runs it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "common/fswalk/coordinator.h"
#include "common/fswalk/walk_context.h"
#include "common/fswalk/walker.h"

namespace fswalk {

class Crew {
 public:
  struct Settings {
    int threads = 1;  // walkers to start with
    int budget = 2;   // descriptors of each of them (Walker's fd_budget)
    // Walkers the crew may grow to (no growth when not above threads), and
    // the descriptors of each walker added.
    int most = 1;
    int added_budget = 2;
    bool background = false;  // every walking thread lowers its priority
  };

  // The coordinator counts settings.threads threads.
  Crew(Coordinator& coordinator, WalkContext& context, Settings settings);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Walks until the walk is over; every walker has stopped when it returns.
  void Run();
  const std::deque<Walker>& walkers() const { return walkers_; }

 private:
  // Starts walker index on a thread of its own; false when no thread could
  // be started.
  bool start(size_t index);
  // Watches the walkers and adds some while they are blocked, until the
  // walk is over.
  void watch();

  Coordinator& coordinator_;
  WalkContext& context_;
  const Settings settings_;
  std::deque<Walker> walkers_;           // a deque: adding one never moves the others
  std::deque<std::atomic<pid_t>> tids_;  // each walker thread's, once it runs
  std::vector<std::thread> threads_;
};

}  // namespace fswalk
