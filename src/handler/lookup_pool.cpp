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
    publish(index, &PathFacts::done, true);
  }

  void run() {
    while (std::optional<size_t> index = take()) lookUp(*index);
  }
};

LookupPool::LookupPool(std::vector<std::string> paths, LookupSteps steps, int threads,
                       const util::Clock& clock)
    : state_(std::make_shared<State>(std::move(paths), std::move(steps))), clock_(clock) {
  const size_t wanted = std::min(static_cast<size_t>(std::max(threads, 1)), state_->paths.size());
  for (size_t i = 0; i < wanted; ++i) {
    try {
      std::thread([state = state_] { state->run(); }).detach();
      threads_started_ = true;
    } catch (const std::system_error&) {
      break;  // the threads started take the rest
    }
  }
}

LookupPool::~LookupPool() { Abandon(); }

PathFacts LookupPool::Await(size_t index, util::Clock::SteadyTime deadline) {
  if (!threads_started_) {
    // No thread could be started: look the paths up here, without a deadline.
    while (std::optional<size_t> next = state_->take()) state_->lookUp(*next);
  }
  std::unique_lock lock(state_->mutex);
  clock_.WaitUntil(lock, state_->changed, deadline, [&] { return state_->facts[index].done; });
  return state_->facts[index];
}

void LookupPool::Abandon() {
  std::lock_guard lock(state_->mutex);
  state_->abandoned = true;
}

}  // namespace handler
