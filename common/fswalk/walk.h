// Walk: the size of a directory tree and the counts of a directory's direct
// entries, measured in one parallel pass.
//
// The total is the sum of st_size over every entry beneath the root that is
// not a directory (regular files, symbolic links with their own size, device
// nodes, FIFOs, sockets), each hard link counted once per link: what
// `find ROOT ! -type d -printf '%s\n'` adds up for a tree that does not change
// while it is walked. A total that would pass the largest int64_t stops
// there, and the summary says so. Symbolic links are never followed, the
// root included: a root that is a symbolic link, or anything else but a
// directory, is one non-directory entry (its lstat size, no counts).
// Non-directories are never opened, so FIFOs, devices and /proc files are
// safe to meet.
//
// A tree that changes while it is walked: an entry that is gone by the time
// it is examined (removed after the listing), and a directory gone or
// replaced by something else before it is opened, are left out of the total
// and of the direct counts; the walk goes on. An entry replaced by a
// directory is walked as one. A directory on the walk's path that is gone
// when the walk must reopen it takes the rest of its listing with it.
//
// Options change what is measured (see Options): stay on the root's file
// system, go on past directories that may not be read, count a file with
// several links once, how many threads walk and at which priority. The
// defaults measure as described above.
//
// Directories named by identity in Options::report are measured on the way:
// a directory met once, in a walk that skipped nothing, gets the total and
// direct counts a walk rooted there would give; any other is left for the
// caller to walk on its own (Summary::reported).
//
// Trees of any depth are handled (no full path is ever handed to the system),
// with a bounded number of descriptors (running short of them closes some
// and reopens them later) and memory that does not grow with the number of
// entries (except for count_hard_links_once). A directory that is its own
// ancestor (a bind mount below itself) is an error, not an endless walk.
//
// Thread-safe: each call runs its own threads and joins them before it
// returns.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/exception/error.h"

namespace fswalk {

// A directory's identity: (st_dev, st_ino).
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId&) const = default;
};

// What a walk measured for one of Options::report's directories: what a
// walk rooted at that directory alone would have returned.
struct Subtotal {
  int64_t total_size = 0;
  int64_t direct_files = 0;
  int64_t direct_dirs = 0;
  bool saturated = false;
};

struct Summary {
  int64_t total_size = 0;    // bytes in all non-directory entries beneath the root
  int64_t direct_files = 0;  // non-directory entries directly in the root
  int64_t direct_dirs = 0;   // directory entries directly in the root
  // The root is a directory (not a link to one), so the counts are its own.
  bool root_listed = false;
  // The true total passed the largest int64_t (sparse files may claim up to
  // 2^63-1 bytes each): total_size stopped at 9223372036854775807.
  bool saturated = false;
  // skip_unreadable: the full paths of the first ten directories passed by
  // for lack of permission (in no particular order), and how many there
  // were in all.
  std::vector<std::string> unreadable = {};
  int64_t unreadable_count = 0;
  // One per Options::report entry, in its order: the directory's subtotal
  // when this walk measured its whole tree exactly as a walk rooted there
  // would have, else empty (not met, met more than once, an unreadable
  // directory skipped anywhere in the walk, count_hard_links_once), and the
  // caller must walk it on its own.
  std::vector<std::optional<Subtotal>> reported = {};
};

struct Options {
  // Threads to walk with (at most 64); 0 means one per available core, at
  // most 4, and more while they are blocked on the file system (a slow disk
  // or network mount), up to 64 (see Crew). Fewer when descriptors are too
  // scarce for all of them. With 1 the walk runs on the calling thread alone
  // (unless background_priority).
  int threads = 0;
  // Directory descriptors the walk may hold at once; 0 means what the
  // descriptor limit leaves free (RLIMIT_NOFILE less those already open, less
  // a few for the rest of the program), at most 64 per thread. Needs at least
  // 3 to make progress; running out anyway (EMFILE) closes some and goes on.
  int max_descriptors = 0;

  // Stay on the root's file system, as `du -x` does: below the root, a
  // directory on another device counts in the direct counts but is neither
  // entered nor stat'ed. Mount points are known from /proc/self/mountinfo,
  // read once, so a hung network or FUSE mount below the root is never
  // touched; a directory whose device differs without a mount in that table
  // (one mounted during the walk, a btrfs subvolume) is opened, stat'ed and
  // then passed by. The root itself may be on any file system.
  bool one_file_system = false;
  // A directory below the root that may not be opened, listed or searched
  // (EACCES, EPERM) adds nothing and the walk goes on, as `du` does; it
  // still counts in the direct counts. Summary.unreadable names it. The root
  // itself unreadable is still an error.
  bool skip_unreadable = false;
  // A non-directory with more than one link adds its size only the first
  // time its (device, inode) is met in this walk, as `du` without -l does.
  // The direct counts still count every entry. Costs about 60 bytes per
  // file with several links, held until the walk returns.
  bool count_hard_links_once = false;
  // Walk at background priority: each walking thread puts itself in the
  // idle I/O class and at nice 19. The calling thread then only waits: its
  // own priorities are never changed (an ordinary user could not raise them
  // back). Best effort: a refused setting leaves the thread as it was.
  bool background_priority = false;

  // Directories to measure on the way (by identity, never by path): a
  // request for several nested directories walks the outermost once. At most
  // kMaxReported are looked for; the rest are reported empty.
  std::vector<DirId> report = {};

  // For a watcher: the count of entries examined so far, added to every few
  // dozen entries (relaxed), so that a walk that has stopped moving (stuck
  // on a dead mount) can be told from a slow one.
  std::atomic<uint64_t>* progress = nullptr;

  // For tests: called on the walking thread after each chunk of a
  // directory's listing is read and before its entries are examined, with
  // the directory's full path. Must be thread-safe when several threads walk.
  std::function<void(const std::string& directory)> on_listed = {};
};

inline constexpr size_t kMaxReported = 64;

// Walks the tree rooted at root. The first error met anywhere (a directory
// that cannot be opened or read, an entry that cannot be examined for any
// reason but having vanished, a directory cycle) stops every thread and is
// returned; its text names the operation and the full path:
//   "lstat ROOT: ..."        the root itself cannot be examined
//   "open DIR: ..."          a directory cannot be opened
//   "readdir DIR: ..."       a directory cannot be listed
//   "lstat DIR/NAME: ..."    an entry cannot be examined
//   "stat DIR: ...", "lseek DIR: ..."  a directory open or reopened fails
//   "directory cycle at DIR"
//   "walk: ..."              memory ran out
// e.g. "open /a/b: Permission denied".
std::expected<Summary, exception::Error> Walk(const std::string& root, const Options& options = {});

}  // namespace fswalk
