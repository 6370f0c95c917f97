// Walk: the size of a directory tree and the counts of a directory's direct
// entries, measured in one parallel pass.
//
// The total is the sum of st_size over every entry beneath the root that is
// not a directory (regular files, symbolic links with their own size, device
// nodes, FIFOs, sockets), each hard link counted once per link: what
// `find ROOT ! -type d -printf '%s\n'` adds up for a tree that does not change
// while it is walked. A total that would pass the largest int64_t stays
// there, and the summary says so. Symbolic links are never followed, the root included: a
// root that is a symbolic link, or anything else but a directory, is one
// non-directory entry (its lstat size, no counts). Non-directories are never
// opened, so FIFOs, devices and /proc files are safe to meet.
//
// A tree that changes while it is walked: an entry that is gone by the time
// it is examined (removed after the listing), and a directory gone or
// replaced by something else before it is opened, are left out of the total
// and of the direct counts; the walk goes on. A directory left while the walk
// was inside it goes with the rest of its listing.
//
// Trees of any depth are handled (no full path is ever handed to the system),
// with a bounded number of descriptors (running short of them closes some
// and reopens them later) and memory that does not grow with the number of
// entries. A directory that is its own ancestor (a bind mount below itself)
// is an error, not an endless walk.
//
// Thread-safe: each call runs its own threads and joins them before it
// returns.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "common/exception/error.h"

namespace fswalk {

struct Summary {
  int64_t total_size = 0;    // bytes in all non-directory entries beneath the root
  int64_t direct_files = 0;  // non-directory entries directly in the root
  int64_t direct_dirs = 0;   // directory entries directly in the root
  // The root is a directory (not a link to one), so the counts are its own.
  bool root_listed = false;
  // The true total passed the largest int64_t (sparse files may claim up to
  // 2^63-1 bytes each): total_size stopped at 9223372036854775807.
  bool saturated = false;
};

struct Options {
  // Threads to walk with (at most 64); 0 means one per available core, at
  // most 4. Fewer when descriptors are too scarce for all of them.
  int threads = 0;
  // Directory descriptors the walk may hold at once; 0 means what the
  // descriptor limit leaves free (RLIMIT_NOFILE less those already open, less
  // a few for the rest of the program), at most 64 per thread. Needs at least
  // 3 to make progress; running out anyway (EMFILE) closes some and goes on.
  int max_descriptors = 0;
  // For tests: called on the walking thread after each chunk of a
  // directory's listing is read and before its entries are examined, with
  // the directory's full path. Must be thread-safe when several threads walk.
  std::function<void(const std::string& directory)> on_listed = {};
};

// Walks the tree rooted at root. The first error met anywhere (a directory
// that cannot be opened or read, an entry that cannot be examined for any
// reason but having vanished, a directory cycle) stops every thread and is
// returned; its text names the operation and the full path:
//   "lstat ROOT: ..."       the root itself cannot be examined
//   "open DIR: ..."         a directory cannot be opened
//   "readdir DIR: ..."      a directory cannot be listed
//   "lstat DIR/NAME: ..."   an entry cannot be examined
//   "stat DIR: ...", "lseek DIR: ..."
//   "directory cycle at DIR"
// e.g. "open /a/b: Permission denied".
std::expected<Summary, exception::Error> Walk(const std::string& root, const Options& options = {});

}  // namespace fswalk
