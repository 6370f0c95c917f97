// WalkContext: what every thread of one walk reads, fixed before the threads
// start: the caller's options and facts about the root.
//
// Immutable while the walk runs, so any number of threads may read it.
#pragma once

#include "common/fswalk/walk.h"

namespace fswalk {

struct WalkContext {
  const Options& options;
};

}  // namespace fswalk
