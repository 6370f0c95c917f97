#include "common/fswalk/crew.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "common/fswalk/priority.h"
#include "common/fswalk/scheduled_time.h"

namespace fswalk {
namespace {

// How often the walkers are looked at: a slow file system shows itself
// within a few lookups, and a short walk ends before the first look.
constexpr auto kWatchInterval = std::chrono::milliseconds(10);
// Blocked for more than this share of their time, the walkers wait on the
// file system, not on the CPU.
constexpr double kBlockedShare = 0.5;

}  // namespace

Crew::Crew(Coordinator& coordinator, WalkContext& context, Settings settings)
    : coordinator_(coordinator), context_(context), settings_(settings) {
  for (int i = 0; i < settings_.threads; ++i) {
    walkers_.emplace_back(coordinator_, context_, settings_.budget);
    tids_.emplace_back(0);
  }
}

Crew::~Crew() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool Crew::start(size_t index) {
  // The thread holds its walker and slot by reference: adding to the
  // deques never moves their elements, but indexing them races with adding.
  Walker& walker = walkers_[index];
  std::atomic<pid_t>& tid = tids_[index];
  try {
    threads_.emplace_back([&walker, &tid, background = settings_.background] {
      tid.store(gettid(), std::memory_order_release);
      if (background) LowerThisThreadPriority();
      walker.Run();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Crew::Run() {
  // The calling thread walks too, unless it watches or the walk runs at
  // background priority (it could not raise its own priority back).
  const bool grows = settings_.most > settings_.threads;
  const bool caller_walks = !grows && !settings_.background;
  for (size_t i = caller_walks ? 1 : 0; i < walkers_.size(); ++i) {
    if (start(i)) continue;
    if (i == 0) {
      walkers_[0].Run();  // no thread at all: walk here, at our own priority
      return;
    }
    coordinator_.RemoveThread();  // walk with the threads there are
  }
  if (caller_walks) {
    walkers_[0].Run();
  } else if (grows) {
    watch();
  }
  for (std::thread& thread : threads_) thread.join();
}

void Crew::watch() {
  ScheduledTime scheduled;
  size_t watched = 0;  // walkers [0, watched) are in `scheduled`
  std::optional<std::chrono::nanoseconds> last_total;
  auto last_time = std::chrono::steady_clock::now();
  while (!coordinator_.WaitForEnd(kWatchInterval)) {
    const auto now = std::chrono::steady_clock::now();
    // Walkers whose threads have begun join the figures; the sum starts
    // again from them.
    bool joined = false;
    while (watched < walkers_.size() && watched < threads_.size()) {
      const pid_t tid = tids_[watched].load(std::memory_order_acquire);
      if (tid == 0) break;
      if (!scheduled.Watch(tid)) return;  // no scheduler figures: no growth
      ++watched;
      joined = true;
    }
    const std::optional<std::chrono::nanoseconds> total = scheduled.Total();
    if (!total) return;
    const bool comparable = !joined && last_total && watched == walkers_.size();
    const auto elapsed = now - last_time;
    const auto ran = *total - last_total.value_or(*total);
    last_total = total;
    last_time = now;
    // A few idle walkers do not stop the growth: on a slow file system the
    // walker that lists a large directory finds subdirectories more slowly
    // than others finish them, and one always waits for the next.
    const auto idle = static_cast<size_t>(coordinator_.IdleThreads());
    if (!comparable || idle > walkers_.size() / 4 || coordinator_.ShortOfDescriptors()) continue;
    const double blocked =
        1.0 - static_cast<double>(ran.count()) / (static_cast<double>(elapsed.count()) * watched);
    if (blocked < kBlockedShare) continue;
    context_.slow.store(true, std::memory_order_relaxed);
    // Half as many again, so that a slow file system gets many lookups in
    // flight within a few looks.
    const size_t wanted = std::min(static_cast<size_t>(settings_.most),
                                   walkers_.size() + std::max<size_t>(1, walkers_.size() / 2));
    while (walkers_.size() < wanted && coordinator_.AddThread()) {
      walkers_.emplace_back(coordinator_, context_, settings_.added_budget);
      tids_.emplace_back(0);
      if (!start(walkers_.size() - 1)) {
        // Out of threads: the walker never runs, and no more are tried.
        coordinator_.RemoveThread();
        return;
      }
    }
  }
}

}  // namespace fswalk
