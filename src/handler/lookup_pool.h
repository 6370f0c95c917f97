// LookupPool: looks the paths of one request up on a few threads of its own,
// so that the command can answer by its deadline whatever the file system
// does.
//
// The paths are taken in request order by at most `threads` lookup threads;
// each lookup publishes its facts step by step (status, then for a directory
// the size walk, then, when the walk could not count the directory's own
// entries, the count), so that a lookup cut short by the deadline still
// tells what it had found. A path whose lookup hangs in the kernel (a dead
// network mount) holds one thread; the others go on with the rest, and when
// all of them are stuck, more threads are added, up to a bound.
//
// The pool's state is shared with its threads, which are never joined: a
// thread blocked in the kernel is abandoned when the command answers and
// ends with the process. After Abandon nobody starts another lookup.
// Thread-safe.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/exception/error.h"
#include "common/fswalk/walk.h"
#include "common/runtime/util/clock.h"
#include "src/handler/filesystem.h"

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
  std::function<std::expected<fswalk::Summary, exception::Error>(const std::string&)> walk;
  std::function<std::expected<DirCounts, CountFailure>(const std::string&)> count;
};

// How long no lookup may finish, while paths wait for a thread, before the
// pool adds a thread: the ones it has are stuck or slow.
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

  std::shared_ptr<State> state_;
  const util::Clock& clock_;
  size_t max_threads_;
  size_t threads_ = 0;
};

}  // namespace handler
