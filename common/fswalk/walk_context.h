// WalkContext: what every thread of one walk reads or shares: the caller's
// options and facts about the root, fixed before the threads start, and the
// sets that the threads add to.
//
// Thread-safe: the fixed part is only read while the walk runs; LinkSet and
// UnreadableDirs lock for themselves.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "common/fswalk/link_set.h"
#include "common/fswalk/mounts.h"
#include "common/fswalk/unreadable.h"
#include "common/fswalk/walk.h"

namespace fswalk {

struct WalkContext {
  // Report entries are looked for unless hard links count once: a file
  // counted once for the whole tree may be owed to a reported directory's
  // own total too, which this walk does not track.
  explicit WalkContext(const Options& walk_options)
      : options(walk_options),
        reported(walk_options.count_hard_links_once
                     ? 0
                     : std::min(walk_options.report.size(), kMaxReported)),
        times_met(new std::atomic<int>[reported]()) {}
  WalkContext(const WalkContext&) = delete;
  WalkContext& operator=(const WalkContext&) = delete;

  const Options& options;
  dev_t root_dev = 0;         // the root's device (one_file_system)
  MountTree mounts;           // mount points of other devices below the root (one_file_system)
  LinkSet links;              // files with several links met so far (count_hard_links_once)
  UnreadableDirs unreadable;  // (skip_unreadable)
  // The walkers wait on the file system more than on the CPU (set by the
  // Crew when it grows): listings are split finely among idle threads.
  std::atomic<bool> slow{false};

  // Options::report entries looked for: the first `reported`.
  const size_t reported;
  // How often each was entered (more than once: met through a bind mount).
  std::unique_ptr<std::atomic<int>[]> times_met;

  // The report index of a directory, or -1.
  int MarkOf(DirId id) const {
    for (size_t i = 0; i < reported; ++i) {
      if (options.report[i] == id) return static_cast<int>(i);
    }
    return -1;
  }
};

}  // namespace fswalk
