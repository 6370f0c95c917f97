#include "src/handler/lookup_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace handler {

struct LookupPool::State {
  State(std::vector<std::string> p, LookupSteps s)
      : paths(std::move(p)), steps(std::move(s)), facts(paths.size()) {}

  const std::vector<std::string> paths;
  const LookupSteps steps;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PathFacts> facts;  // guarded by mutex
  size_t next = 0;               // guarded by mutex: the next path nobody has taken
  size_t finished = 0;           // guarded by mutex: lookups done
  bool abandoned = false;        // guarded by mutex

  // The next path to look up, or none.
  std::optional<size_t> take() {
    std::lock_guard lock(mutex);
    if (abandoned || next >= paths.size()) return std::nullopt;
    return next++;
  }

  template <typename Step, typename Value>
  void publish(size_t index, Step PathFacts::*step, Value value) {
    {
      std::lock_guard lock(mutex);
      facts[index].*step = std::move(value);
    }
    changed.notify_all();
  }

  void lookUp(size_t index) {
    const std::string& path = paths[index];
    auto status = steps.stat(path);
    const bool directory = status && S_ISDIR(status->st_mode);
    publish(index, &PathFacts::status, std::make_optional(std::move(status)));
    if (directory) {
      auto walk = steps.walk(path);
      const bool count = walk && !walk->root_listed;
      publish(index, &PathFacts::walk, std::make_optional(std::move(walk)));
      // The walk counts the root's entries itself unless the root is a link
      // to a directory, which the walk does not follow.
      if (count) publish(index, &PathFacts::counts, std::make_optional(steps.count(path)));
    }
    {
      std::lock_guard lock(mutex);
      facts[index].done = true;
      ++finished;
    }
    changed.notify_all();
  }

  void run() {
    while (std::optional<size_t> index = take()) lookUp(*index);
  }
};

LookupPool::LookupPool(std::vector<std::string> paths, LookupSteps steps, Threads threads,
                       const util::Clock& clock)
    : state_(std::make_shared<State>(std::move(paths), std::move(steps))),
      clock_(clock),
      max_threads_(std::min(static_cast<size_t>(std::max(threads.most, 1)), state_->paths.size())) {
  const size_t wanted = std::min(static_cast<size_t>(std::max(threads.first, 1)), max_threads_);
  while (threads_ < wanted && startThread()) {
  }
}

LookupPool::~LookupPool() { Abandon(); }

bool LookupPool::startThread() {
  try {
    std::thread([state = state_] { state->run(); }).detach();
  } catch (const std::system_error&) {
    return false;  // the threads started take the rest
  }
  ++threads_;
  return true;
}

PathFacts LookupPool::Await(size_t index, util::Clock::SteadyTime deadline) {
  if (threads_ == 0) {
    // No thread could be started: look the paths up here, without a deadline.
    while (std::optional<size_t> next = state_->take()) state_->lookUp(*next);
  }
  std::unique_lock lock(state_->mutex);
  const auto done = [&] { return state_->facts[index].done; };
  size_t seen_finished = state_->finished;
  util::Clock::SteadyTime since = clock_.SteadyNow();
  for (;;) {
    const bool can_grow =
        threads_ < max_threads_ && state_->next < state_->paths.size() && !state_->abandoned;
    const util::Clock::SteadyTime wake =
        can_grow ? std::min(deadline, util::DeadlineAfter(since, kStallGrace)) : deadline;
    if (clock_.WaitUntil(lock, state_->changed, wake, done)) break;
    const util::Clock::SteadyTime now = clock_.SteadyNow();
    if (now >= deadline) break;
    if (state_->finished != seen_finished) {
      seen_finished = state_->finished;
      since = now;
    } else if (can_grow && now >= util::DeadlineAfter(since, kStallGrace)) {
      // Every thread is stuck or slow and paths wait: one more takes the next.
      if (!startThread()) max_threads_ = threads_;
      since = now;
    }
  }
  return state_->facts[index];
}

void LookupPool::Abandon() {
  std::lock_guard lock(state_->mutex);
  state_->abandoned = true;
}

}  // namespace handler
