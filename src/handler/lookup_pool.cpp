#include "src/handler/lookup_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

namespace handler {
namespace {

// A status lookup of the path with this index.
struct statusJob {
  size_t index;
};

}  // namespace

struct LookupPool::State {
  State(std::vector<std::string> p, LookupSteps s)
      : paths(std::move(p)),
        steps(std::move(s)),
        facts(paths.size()),
        plan(steps.share_nested),
        progress(new std::atomic<uint64_t>[paths.size()]()) {}

  const std::vector<std::string> paths;
  const LookupSteps steps;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PathFacts> facts;  // guarded by mutex
  size_t next = 0;               // guarded by mutex: the next path whose status nobody looked up
  size_t finished = 0;           // guarded by mutex: lookups done
  bool abandoned = false;        // guarded by mutex
  WalkPlan plan;                 // guarded by mutex
  // Per path: the entries its walk has examined (fswalk::Options::progress),
  // for telling a slow walk from a stuck one.
  const std::unique_ptr<std::atomic<uint64_t>[]> progress;

  // The next job, or none.
  std::optional<std::variant<statusJob, WalkPlan::Step>> take() {
    std::lock_guard lock(mutex);
    if (abandoned) return std::nullopt;
    if (next < paths.size()) return statusJob{next++};
    if (std::optional<WalkPlan::Step> step = plan.Next()) return std::move(*step);
    return std::nullopt;
  }
  // Whether a job waits for a thread. REQUIRES: mutex held.
  bool waitingLocked() const { return !abandoned && (next < paths.size() || plan.HasWaiting()); }

  template <typename Step, typename Value>
  void publish(size_t index, Step PathFacts::*step, Value value) {
    {
      std::lock_guard lock(mutex);
      facts[index].*step = std::move(value);
    }
    changed.notify_all();
  }
  // REQUIRES: mutex held.
  void finishLocked(size_t index) {
    facts[index].done = true;
    ++finished;
  }
  void finish(size_t index) {
    {
      std::lock_guard lock(mutex);
      finishLocked(index);
    }
    changed.notify_all();
  }

  void lookUpStatus(size_t index) {
    const std::string& path = paths[index];
    auto status = steps.stat(path);
    const bool directory = status && S_ISDIR(status->st_mode);
    publish(index, &PathFacts::status, std::make_optional(std::move(status)));
    if (!directory) return finish(index);
    if (std::optional<DirLineage> lineage = steps.lineage(path)) {
      std::lock_guard lock(mutex);
      plan.Add(index, std::move(*lineage));
      return;
    }
    // A link to a directory: the walk measures the link itself, and the
    // directory's own entries are counted apart.
    auto walk = steps.walk(path, {}, progress[index]);
    const bool count = walk && !walk->root_listed;
    publish(index, &PathFacts::walk, std::make_optional(std::move(walk)));
    if (count) publish(index, &PathFacts::counts, std::make_optional(steps.count(path)));
    finish(index);
  }

  void walk(const WalkPlan::Step& step) {
    std::expected<fswalk::Summary, exception::Error> walked =
        step.measured ? *step.measured
                      : steps.walk(paths[step.path], step.report, progress[step.path]);
    // The root was replaced by a link to a directory since its status was
    // looked up: its entries are counted apart, as for any such link.
    const bool count = walked && !walked->root_listed;
    if (!step.measured) {
      std::lock_guard lock(mutex);
      for (auto& [index, summary] : plan.Finish(step.path, walked)) {
        facts[index].walk = std::move(summary);
        finishLocked(index);
      }
    }
    publish(step.path, &PathFacts::walk, std::make_optional(std::move(walked)));
    if (count) {
      publish(step.path, &PathFacts::counts, std::make_optional(steps.count(paths[step.path])));
    }
    finish(step.path);
  }

  void run() {
    while (auto job = take()) {
      if (const auto* status = std::get_if<statusJob>(&*job)) {
        lookUpStatus(status->index);
      } else {
        walk(std::get<WalkPlan::Step>(*job));
      }
    }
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
  if (threads_ == 0) state_->run();  // no thread could be started: look up here, no deadline
  std::unique_lock lock(state_->mutex);
  const auto done = [&] { return state_->facts[index].done; };
  size_t seen_finished = state_->finished;
  util::Clock::SteadyTime since = clock_.SteadyNow();
  for (;;) {
    const bool can_grow = threads_ < max_threads_ && state_->waitingLocked();
    // Walks that others wait for are watched for progress at the same pace.
    const bool watch = can_grow || !state_->plan.LeadersFollowed().empty();
    const util::Clock::SteadyTime wake =
        watch ? std::min(deadline, util::DeadlineAfter(clock_.SteadyNow(), kStallGrace)) : deadline;
    if (clock_.WaitUntil(lock, state_->changed, wake, done)) break;
    const util::Clock::SteadyTime now = clock_.SteadyNow();
    if (now >= deadline) break;
    releaseStalledWalks(now);
    if (state_->finished != seen_finished) {
      seen_finished = state_->finished;
      since = now;
    } else if (threads_ < max_threads_ && state_->waitingLocked() &&
               now >= util::DeadlineAfter(since, kStallGrace)) {
      // Every thread is stuck or slow and paths wait: one more takes the next.
      if (!startThread()) max_threads_ = threads_;
      since = now;
    }
  }
  return state_->facts[index];
}

void LookupPool::releaseStalledWalks(util::Clock::SteadyTime now) {
  for (const size_t leader : state_->plan.LeadersFollowed()) {
    const uint64_t progress = state_->progress[leader].load(std::memory_order_relaxed);
    auto [watch, first_seen] = watched_.try_emplace(leader, progress, now);
    auto& [seen, since] = watch->second;
    if (first_seen) continue;
    if (progress != seen) {
      seen = progress;
      since = now;
    } else if (now >= util::DeadlineAfter(since, kStallGrace)) {
      state_->plan.Release(leader);
      watched_.erase(watch);
    }
  }
}

void LookupPool::Abandon() {
  std::lock_guard lock(state_->mutex);
  state_->abandoned = true;
}

}  // namespace handler
