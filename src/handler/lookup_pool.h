// LookupPool: looks the paths of one request up on a few threads of its own,
// so that the command can answer by its deadline whatever the file system
// does.
//
// Every path's status is looked up first, in request order; then the
// directories are walked, each tree once (WalkPlan): a directory inside
// another requested one, or requested twice, takes its numbers from the walk
// that meets it. Each lookup publishes its facts step by step (status, then
// for a directory the size walk, then, when the walk could not count the
// directory's own entries, the count), so that a lookup cut short by the
// deadline still tells what it had found. A path whose lookup hangs in the
// kernel (a dead network mount) holds one thread; the others go on with the
// rest, and when all of them are stuck, more threads are added, up to a
// bound. A directory waiting for a walk that makes no progress is walked on
// its own.
//
// The pool's state is shared with its threads, which are never joined: a
// thread blocked in the kernel is abandoned when the command answers and
// ends with the process. After Abandon nobody starts another lookup.
// Thread-safe.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/exception/error.h"
#include "common/fswalk/walk.h"
#include "common/runtime/util/clock.h"
#include "src/handler/filesystem.h"
#include "src/handler/walk_plan.h"

namespace handler {

// What the lookup of one path has found so far.
struct PathFacts {
  std::optional<std::expected<struct stat, int>> status;  // errno on failure
  std::optional<std::expected<fswalk::Summary, exception::Error>> walk;
  std::optional<std::expected<DirCounts, CountFailure>> counts;
  bool done = false;  // the lookup has finished: nothing more will be added
};

// The steps of one lookup, each a call that may block.
struct LookupSteps {
  std::function<std::expected<struct stat, int>(const std::string&)> stat;
  // Where a directory path stands as a walk's root; none when the path is
  // not a directory itself (a link to one) and is walked on its own.
  std::function<std::optional<DirLineage>(const std::string&)> lineage;
  // Walks path, measuring the directories of report on the way (see
  // fswalk::Options::report) and counting its progress.
  std::function<std::expected<fswalk::Summary, exception::Error>(
      const std::string& path, const std::vector<fswalk::DirId>& report,
      std::atomic<uint64_t>& progress)>
      walk;
  std::function<std::expected<DirCounts, CountFailure>(const std::string&)> count;
  // Whether a walk can measure the directories inside it (see WalkPlan).
  bool share_nested = true;
};

// How long no lookup may finish, while paths wait for a thread, before the
// pool adds a thread: the ones it has are stuck or slow. Also how long a walk
// that others wait for may make no progress before they are walked on their
// own.
inline constexpr std::chrono::milliseconds kStallGrace{250};

class LookupPool {
 public:
  struct Threads {
    int first = 4;  // started at once (no more than there are paths)
    int most = 32;  // the bound when lookups stall
  };

  // Starts looking up paths on threads.first threads, and adds one whenever
  // no lookup has finished for kStallGrace while paths wait, up to
  // threads.most. When no thread can be started at all, Await looks the
  // paths up itself, with no deadline.
  LookupPool(std::vector<std::string> paths, LookupSteps steps, Threads threads,
             const util::Clock& clock);
  // Abandons the lookups still running.
  ~LookupPool();
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;

  // The facts of path `index` once its lookup is done, or what is known when
  // the deadline passes first. Called by one thread only.
  PathFacts Await(size_t index, util::Clock::SteadyTime deadline);
  // Starts no more lookups.
  void Abandon();

 private:
  struct State;
  bool startThread();
  // Lets directories waiting for a walk that has made no progress for
  // kStallGrace be walked on their own.
  void releaseStalledWalks(util::Clock::SteadyTime now);

  std::shared_ptr<State> state_;
  const util::Clock& clock_;
  size_t max_threads_;
  size_t threads_ = 0;
  // Per walk that others wait for: the progress last seen, and since when
  // it has not moved.
  std::map<size_t, std::pair<uint64_t, util::Clock::SteadyTime>> watched_;
};

}  // namespace handler
