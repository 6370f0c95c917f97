// WalkContext: what every thread of one walk reads or shares: the caller's
// options and facts about the root, fixed before the threads start, and the
// sets that the threads add to.
//
// Thread-safe: the fixed part is only read while the walk runs; LinkSet and
// UnreadableDirs lock for themselves.
#pragma once

#include <sys/types.h>

#include "common/fswalk/link_set.h"
#include "common/fswalk/mounts.h"
#include "common/fswalk/unreadable.h"
#include "common/fswalk/walk.h"

namespace fswalk {

struct WalkContext {
  explicit WalkContext(const Options& walk_options) : options(walk_options) {}
  WalkContext(const WalkContext&) = delete;
  WalkContext& operator=(const WalkContext&) = delete;

  const Options& options;
  dev_t root_dev = 0;         // the root's device (one_file_system)
  MountTree mounts;           // mount points of other devices below the root (one_file_system)
  LinkSet links;              // files with several links met so far (count_hard_links_once)
  UnreadableDirs unreadable;  // (skip_unreadable)
};

}  // namespace fswalk
