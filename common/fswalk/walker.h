// Walker: one thread's part of a walk. It takes opened directories from the
// Coordinator and walks each one's subtree depth first, adding up the sizes
// of the non-directory entries it meets. It also takes batches of entries
// split off a large directory's listing, examines them, and walks the
// subdirectories among them.
//
// Per directory it makes one openat (relative to the parent's descriptor),
// one statx, and getdents64 calls into one buffer; per non-directory one
// fstatat relative to the directory (a directory's entries of unknown type
// also take one). Memory per thread is the buffer plus, for each directory on
// the current path, the names of the subdirectories not yet entered from the
// last chunk read.
//
// The options in the context decide what counts: a subdirectory that is a
// foreign mount point (one_file_system) is counted without being opened, one
// that may not be read (skip_unreadable) is counted and noted, a file with
// several links adds its size once (count_hard_links_once). Entries that
// vanished since the listing count for nothing.
//
// Descriptors: at most `fd_budget` + 2 at a time (the path's, one being
// opened, one for a batch of entries). When the path grows deeper, the
// descriptors of the directories nearest the top of the task are closed
// (never the task's own) and reopened on the way back up through ".." of the
// child (its identity checked), resuming the listing at the saved d_off
// cookie. EMFILE closes more of them instead of failing; with none left to
// close, the thread waits for another thread's close (Coordinator).
//
// Not thread-safe: one Walker per thread; the context outlives it.
// REQUIRES: fd_budget >= 2.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception/error.h"
#include "common/fswalk/coordinator.h"
#include "common/fswalk/dir_node.h"
#include "common/fswalk/walk_context.h"

struct dirent64;

namespace fswalk {

struct Totals {
  int64_t total_size = 0;    // stops at the largest int64_t
  bool saturated = false;    // total_size stopped there
  int64_t direct_files = 0;  // non-directory entries directly in the root
  int64_t direct_dirs = 0;   // directory entries directly in the root
};

class Walker {
 public:
  Walker(Coordinator& coordinator, WalkContext& context, int fd_budget);
  ~Walker();
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Takes and walks tasks until the walk is over. Errors go to the
  // Coordinator.
  void Run();
  const Totals& totals() const { return totals_; }
  // Per report entry of the context: this thread's share of its numbers.
  const std::vector<Totals>& reported() const { return reported_; }

 private:
  // One directory on the current path.
  struct Frame {
    DirRef node;
    int fd = -1;              // -1 while closed to save descriptors
    uint64_t resume = 0;      // d_off after the last entry read
    bool listed_all = false;  // getdents64 reported the end
    std::string pending;      // subdirectory names not yet entered, NUL-ended
    size_t next = 0;          // offset of the next name in pending

    bool HasPending() const { return next < pending.size(); }
  };

  exception::Error walkTask(Task task);
  exception::Error walkEntries(Task task);
  // Adds a listed entry's size (non-directories) and the root's file count;
  // sets is_dir for a directory, which the caller opens with openChild. An
  // entry that vanished since the listing adds nothing.
  exception::Error examine(const DirNode& dir, int fd, const struct dirent64& entry, bool& is_dir);
  // Opens the subdirectory name of parent to enter it, and counts it in the
  // root's numbers unless it vanished. Returns the descriptor, or a negative
  // value when it is not to be entered: with error set when that stops the
  // walk; -EXDEV for another file system (one_file_system); -EMFILE or
  // -ENFILE, not counted, when may_release is false and the caller should
  // try again later.
  int openChild(const DirNode& parent, int parent_fd, const char* name, bool may_release,
                exception::Error& error);
  // Counts a subdirectory of parent in the direct counts it belongs to.
  void countDirectDir(const DirNode& parent);
  // A directory that may not be read or searched, below the root: noted in
  // the context's list once (skip_unreadable). For the root, error is
  // returned: the walk cannot go on without it.
  exception::Error unreadableDirectory(const DirNode& dir, exception::Error error);
  // Hands the second half of a large chunk (n bytes in buffer_) to an idle
  // thread; returns where this thread's part ends.
  ssize_t splitChunk(const Frame& frame, ssize_t n);
  exception::Error enter(DirNode* parent, std::string_view name, int fd);
  exception::Error readChunk(size_t index);
  exception::Error descend();
  exception::Error leave();
  // Reopens frame index (whose child on top was closed) from the task's
  // directory, name by name. A frame on the way that vanished or was
  // replaced is dropped with every frame below it, and the walk goes on in
  // the frame above it.
  exception::Error reopenFromBottom(size_t index);
  // Seeks the reopened frame index back to where its listing stopped.
  exception::Error resumeAt(size_t index);
  // Hands the shallowest subdirectory not yet entered to an idle thread.
  exception::Error share();
  // share(), and on a slow file system (WalkContext::slow) again while
  // threads wait and subdirectories are left to hand over.
  exception::Error shareWhileWanted();
  // Opens name inside dirfd. On EMFILE closes descriptors of this thread,
  // or with none left waits for another thread to close one. Returns the
  // descriptor or -errno.
  int openDir(int dirfd, const char* name);
  // Closes a descriptor and tells threads waiting for one.
  void closeFd(int fd);
  // Closes the lowest open frame between the task's own and the top one.
  bool releaseOne();
  void closeAll();

  Coordinator& coordinator_;
  WalkContext& context_;
  int fd_budget_;
  std::unique_ptr<char[]> buffer_;
  std::vector<Frame> stack_;
  int open_fds_ = 0;        // descriptors held by stack_
  size_t lowest_open_ = 1;  // frames [1, lowest_open_) are closed, the rest open
  size_t share_from_ = 0;   // frames below this have nothing to share
  int share_backoff_ = 0;   // directories to skip sharing after an EMFILE
  Totals totals_;
  uint64_t unreported_progress_ = 0;  // entries examined since the last Options::progress add
  std::vector<Totals> reported_;
};

}  // namespace fswalk
