// The benchmark's generated tree: 100 x 100 directories whose leaves hold
// files of varied sizes and some symbolic links, at least the asked number of
// entries in all. Files are sparse, so the tree costs inodes, not data.
//
// Generated once: a marker file at the top records a complete tree of that
// size, and a later call with the same size reuses it. An interrupted
// generation is completed by the next call. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "common/exception/error.h"

namespace bench {

// REQUIRES: entries >= 10,100 (the directories alone).
exception::Error EnsureTree(const std::string& dir, int64_t entries);

}  // namespace bench
