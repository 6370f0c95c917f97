#include "common/fswalk/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <expected>

#include "common/fswalk/saturating.h"
#include "common/fswalk/sys.h"

namespace fswalk {
namespace {

using exception::Error;

// Large enough that a directory of a few thousand entries is read in one call.
constexpr size_t kBufferSize = 64 * 1024;
// After EMFILE while handing work over, how many steps to walk alone.
constexpr int kShareBackoff = 64;
// A chunk at least this large (some hundreds of entries) is worth splitting
// with an idle thread.
constexpr ssize_t kMinSplitBytes = 8 * 1024;
// Entries examined between additions to Options::progress: rare enough that
// threads do not contend for it, often enough to show a slow walk moving.
constexpr uint64_t kProgressEvery = 32;

const struct dirent64* entryAt(const char* records, ssize_t pos) {
  return reinterpret_cast<const struct dirent64*>(records + pos);
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool outOfDescriptors(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

// An entry gone since it was listed: removed, or a directory replaced by
// something else (ENOTDIR; O_NOFOLLOW turns a symbolic link into ENOTDIR too
// when O_DIRECTORY is asked for). Another process deleting files in a busy
// directory must not spoil the whole walk.
bool vanished(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

bool denied(int error_number) { return error_number == EACCES || error_number == EPERM; }

}  // namespace

Walker::Walker(Coordinator& coordinator, WalkContext& context, int fd_budget)
    : coordinator_(coordinator),
      context_(context),
      fd_budget_(std::max(fd_budget, 2)),
      buffer_(new char[kBufferSize]),
      reported_(context.reported) {}

Walker::~Walker() { closeAll(); }

void Walker::Run() {
  try {
    while (std::optional<Task> task = coordinator_.Take()) {
      Error error = task->kind == Task::Kind::kEntries ? walkEntries(std::move(*task))
                                                       : walkTask(std::move(*task));
      closeAll();
      if (error) coordinator_.Fail(std::move(error));
    }
  } catch (const std::exception& e) {  // std::bad_alloc, in practice
    closeAll();
    coordinator_.Fail(exception::Errorf("walk: %s", e.what()));
  }
}

Error Walker::walkTask(Task task) {
  lowest_open_ = 1;
  share_from_ = 0;
  FSP_RETURN_IF_ERROR(enter(task.node.get(), task.name, task.fd));
  while (!stack_.empty()) {
    if (coordinator_.Stopped()) return {};
    if (share_backoff_ > 0) {
      --share_backoff_;
    } else if (coordinator_.WantsWork()) {
      FSP_RETURN_IF_ERROR(shareWhileWanted());
    }
    Frame& top = stack_.back();
    if (top.HasPending()) {
      FSP_RETURN_IF_ERROR(descend());
    } else if (!top.listed_all) {
      FSP_RETURN_IF_ERROR(readChunk(stack_.size() - 1));
    } else {
      FSP_RETURN_IF_ERROR(leave());
    }
  }
  return {};
}

Error Walker::enter(DirNode* parent, std::string_view name, int fd) {
  const std::expected<sys::DirInfo, int> stat_result = sys::StatDir(fd);
  if (!stat_result) {
    closeFd(fd);
    return exception::PosixError("stat", parent ? parent->ChildPath(name) : std::string(name),
                                 stat_result.error());
  }
  const sys::DirInfo& info = *stat_result;
  if (parent && context_.options.one_file_system && info.id.dev != context_.root_dev) {
    // Another file system that the mount table did not show (mounted since,
    // or a btrfs subvolume): counted by the caller, not entered.
    closeFd(fd);
    return {};
  }
  const int mark = context_.MarkOf(info.id);
  if (mark >= 0) context_.times_met[mark].fetch_add(1, std::memory_order_relaxed);
  DirRef node(parent ? DirNode::NewChild(parent, name, info.id, mark)
                     : DirNode::NewRoot(name, info.id, context_.mounts.root(), mark));
  // Only a mount root can repeat an ancestor (a bind mount of a directory
  // below itself); without this check such a tree never ends.
  if (parent && info.maybe_mount_root && parent->FindSelfOrAncestor(info.id)) {
    closeFd(fd);
    return exception::Errorf("directory cycle at %s", node->Path());
  }
  Frame& frame = stack_.emplace_back();
  frame.node = std::move(node);
  frame.fd = fd;
  ++open_fds_;
  while (open_fds_ > fd_budget_ && releaseOne()) {
  }
  return {};
}

Error Walker::readChunk(size_t index) {
  Frame& frame = stack_[index];
  ssize_t n = sys::ReadEntries(frame.fd, buffer_.get(), kBufferSize);
  if (n < 0) {
    const int err = static_cast<int>(-n);
    if (err == ENOENT) {
      // Removed while it was being listed: the rest of its listing is gone
      // with it, as its entries would be by the time they were examined.
      frame.listed_all = true;
      return {};
    }
    Error error = exception::PosixError("readdir", frame.node->Path(), err);
    if (!context_.options.skip_unreadable || !denied(err)) return error;
    frame.listed_all = true;  // what it listed before still counts
    return unreadableDirectory(*frame.node, std::move(error));
  }
  if (n == 0) {
    frame.listed_all = true;
    return {};
  }
  if (context_.options.on_listed) context_.options.on_listed(frame.node->Path());
  const char* records = buffer_.get();
  const ssize_t end = splitChunk(frame, n);
  for (ssize_t pos = 0; pos < end;) {
    if (coordinator_.Stopped()) return {};
    const struct dirent64* entry = entryAt(records, pos);
    pos += entry->d_reclen;
    frame.resume = static_cast<uint64_t>(entry->d_off);
    bool is_dir = false;
    FSP_RETURN_IF_ERROR(examine(*frame.node, frame.fd, *entry, is_dir));
    if (!is_dir) continue;
    frame.pending.append(entry->d_name, std::strlen(entry->d_name) + 1);
    // On a slow file system a long listing is examined slowly: threads
    // waiting for work get its subdirectories as they are found.
    if (context_.slow.load(std::memory_order_relaxed) && share_backoff_ == 0 &&
        coordinator_.WantsWork()) {
      share_from_ = std::min(share_from_, index);
      FSP_RETURN_IF_ERROR(shareWhileWanted());
    }
  }
  // The rest of the chunk went to another thread: go on after its end.
  for (ssize_t pos = end; pos < n; pos += entryAt(records, pos)->d_reclen) {
    frame.resume = static_cast<uint64_t>(entryAt(records, pos)->d_off);
  }
  if (frame.HasPending()) share_from_ = std::min(share_from_, index);
  return {};
}

ssize_t Walker::splitChunk(const Frame& frame, ssize_t n) {
  if (n < kMinSplitBytes || share_backoff_ > 0 || !coordinator_.WantsWork()) return n;
  ssize_t half = 0;
  while (half < n / 2) half += entryAt(buffer_.get(), half)->d_reclen;
  if (half >= n) return n;
  int fd = sys::ReopenDir(frame.fd);
  if (fd < 0) {
    share_backoff_ = kShareBackoff;
    return n;
  }
  coordinator_.Put(Task::Entries(frame.node.Share(), fd,
                                 std::string(buffer_.get() + half, static_cast<size_t>(n - half))));
  return half;
}

Error Walker::examine(const DirNode& dir, int fd, const struct dirent64& entry, bool& is_dir) {
  const char* name = entry.d_name;
  is_dir = false;
  if (context_.options.progress != nullptr && ++unreported_progress_ == kProgressEvery) {
    context_.options.progress->fetch_add(kProgressEvery, std::memory_order_relaxed);
    unreported_progress_ = 0;
  }
  if (isDotOrDotDot(name)) return {};
  // A directory is counted in the root's numbers only once it is opened: one
  // that vanished before that is not counted at all.
  if (entry.d_type == DT_DIR) {
    is_dir = true;
    return {};
  }
  // Where the listing does not tell the kind, a mount point of another file
  // system must not be stat'ed either: that asks the mounted file system.
  if (context_.options.one_file_system && MountTree::IsForeign(dir.mounts(), name)) {
    is_dir = true;
    return {};
  }
  const std::expected<struct stat, int> status = sys::LstatAt(fd, name);
  if (!status) {
    const int err = status.error();
    if (vanished(err)) return {};
    if (context_.options.skip_unreadable && denied(err)) {
      // Examining an entry needs only search permission on its directory.
      return unreadableDirectory(dir, exception::PosixError("lstat", dir.ChildPath(name), err));
    }
    return exception::PosixError("lstat", dir.ChildPath(name), err);
  }
  const struct stat& st = *status;
  // The entry's kind as it is now: a file replaced by a directory since the
  // listing is walked as a directory.
  if (S_ISDIR(st.st_mode)) {
    is_dir = true;
    return {};
  }
  if (dir.IsRoot()) ++totals_.direct_files;
  if (dir.mark() >= 0) ++reported_[dir.mark()].direct_files;
  if (context_.options.count_hard_links_once && st.st_nlink > 1 &&
      !context_.links.Insert(st.st_dev, st.st_ino)) {
    return {};  // another link to the same file was counted
  }
  if (!AddSaturating(totals_.total_size, st.st_size)) totals_.saturated = true;
  for (uint64_t marks = dir.marks(); marks != 0; marks &= marks - 1) {
    Totals& reported = reported_[std::countr_zero(marks)];
    if (!AddSaturating(reported.total_size, st.st_size)) reported.saturated = true;
  }
  return {};
}

int Walker::openChild(const DirNode& parent, int parent_fd, const char* name, bool may_release,
                      Error& error) {
  if (context_.options.one_file_system && MountTree::IsForeign(parent.mounts(), name)) {
    countDirectDir(parent);
    return -EXDEV;
  }
  int fd = may_release ? openDir(parent_fd, name) : sys::OpenDir(parent_fd, name);
  if (fd >= 0) {
    countDirectDir(parent);
    return fd;
  }
  const int err = -fd;
  if (vanished(err) || (!may_release && outOfDescriptors(err))) return fd;
  error = exception::PosixError("open", parent.ChildPath(name), err);
  if (!context_.options.skip_unreadable || !denied(err)) return fd;
  // Either the directory refuses to be read, or its parent to be searched.
  const std::expected<struct stat, int> status = sys::LstatAt(parent_fd, name);
  if (status) {
    error = {};
    countDirectDir(parent);
    context_.unreadable.Add(parent.ChildPath(name));
  } else if (vanished(status.error())) {
    error = {};
  } else if (denied(status.error())) {
    error = unreadableDirectory(parent, std::move(error));
  }
  return fd;
}

void Walker::countDirectDir(const DirNode& parent) {
  if (parent.IsRoot()) ++totals_.direct_dirs;
  if (parent.mark() >= 0) ++reported_[parent.mark()].direct_dirs;
}

Error Walker::unreadableDirectory(const DirNode& dir, Error error) {
  if (dir.IsRoot()) return error;
  if (dir.ClaimUnreadableReport()) context_.unreadable.Add(dir.Path());
  return {};
}

Error Walker::walkEntries(Task task) {
  struct Closer {
    Walker* walker;
    int fd;
    ~Closer() { walker->closeFd(fd); }
  } closer{this, task.fd};
  const DirNode& dir = *task.node;
  for (size_t pos = 0; pos < task.entries.size();) {
    if (coordinator_.Stopped()) return {};
    const struct dirent64* entry = entryAt(task.entries.data(), static_cast<ssize_t>(pos));
    pos += entry->d_reclen;
    bool is_dir = false;
    FSP_RETURN_IF_ERROR(examine(dir, task.fd, *entry, is_dir));
    if (!is_dir) continue;
    Error error;
    int fd = openChild(dir, task.fd, entry->d_name, /*may_release=*/true, error);
    FSP_RETURN_IF_ERROR(error);
    if (fd < 0) continue;  // vanished
    error = walkTask(Task::Directory(task.node.Share(), entry->d_name, fd));
    closeAll();
    FSP_RETURN_IF_ERROR(error);
  }
  return {};
}

Error Walker::descend() {
  const size_t index = stack_.size() - 1;
  Frame& top = stack_[index];
  const char* name = top.pending.data() + top.next;
  const size_t length = std::strlen(name);
  top.next += length + 1;
  Error error;
  int fd = openChild(*top.node, top.fd, name, /*may_release=*/true, error);
  // enter() copies the name before it grows the stack, which may move top.
  if (fd >= 0) error = enter(top.node.get(), std::string_view(name, length), fd);
  Frame& parent = stack_[index];
  if (!parent.HasPending()) {
    parent.pending.clear();
    parent.next = 0;
  }
  return error;
}

Error Walker::leave() {
  const size_t top = stack_.size() - 1;
  if (top >= 1 && stack_[top - 1].fd < 0) {
    // The parent was closed to save descriptors: reopen it through "..",
    // which needs no path, and make sure it is the same directory.
    const size_t index = top - 1;
    int fd = openDir(stack_[top].fd, "..");
    if (fd >= 0) {
      const std::expected<sys::DirInfo, int> info = sys::StatDir(fd);
      if (!info || info->id != stack_[index].node->id()) {
        closeFd(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      // ".." of a directory we may list but not search, or a parent that
      // moved: descend again from the task's directory, name by name.
      closeFd(stack_[top].fd);
      stack_[top].fd = -1;
      --open_fds_;
      return reopenFromBottom(index);
    }
    stack_[index].fd = fd;
    ++open_fds_;
    FSP_RETURN_IF_ERROR(resumeAt(index));
  }
  Frame& child = stack_.back();
  if (child.fd >= 0) {
    closeFd(child.fd);
    --open_fds_;
  }
  stack_.pop_back();
  lowest_open_ = std::max<size_t>(1, std::min(lowest_open_, stack_.size()));
  share_from_ = std::min(share_from_, stack_.size());
  return {};
}

Error Walker::resumeAt(size_t index) {
  Frame& frame = stack_[index];
  lowest_open_ = std::max<size_t>(1, index);
  share_from_ = std::min(share_from_, index);
  if (frame.listed_all) return {};
  if (int err = sys::SeekDir(frame.fd, frame.resume); err != 0) {
    return exception::PosixError("lseek", frame.node->Path(), err);
  }
  return {};
}

Error Walker::reopenFromBottom(size_t index) {
  int current = stack_[0].fd;  // the task's directory is never closed
  size_t k = 1;
  for (; k <= index; ++k) {
    const DirNode& node = *stack_[k].node.get();
    int fd = openDir(current, node.name().c_str());
    const std::expected<sys::DirInfo, int> info =
        fd < 0 ? std::expected<sys::DirInfo, int>(std::unexpect, -fd) : sys::StatDir(fd);
    if (info && info->id == node.id()) {
      if (k > 1) closeFd(current);
      current = fd;
      continue;
    }
    if (fd >= 0) closeFd(fd);
    if (!info && !vanished(info.error())) {
      if (k > 1) closeFd(current);
      return exception::PosixError(fd < 0 ? "open" : "stat", node.Path(), info.error());
    }
    break;  // gone, or another directory in its place
  }
  // Frame k vanished (or k > index: every frame was found): the rest of its
  // listing and of the frames below it is gone with it. Drop them and go on
  // where the frame above it stopped.
  while (stack_.size() > k) {
    if (stack_.back().fd >= 0) {
      closeFd(stack_.back().fd);
      --open_fds_;
    }
    stack_.pop_back();
  }
  if (k - 1 >= 1) {
    stack_[k - 1].fd = current;
    ++open_fds_;
  }
  if (k > index) {
    // Found: leave() goes on with popping the finished child.
    return resumeAt(index);
  }
  if (k - 1 >= 1) return resumeAt(k - 1);
  lowest_open_ = 1;
  share_from_ = 0;
  return {};
}

Error Walker::shareWhileWanted() {
  // On a slow file system, as many as there are threads waiting: each of
  // them then keeps a lookup in flight.
  const bool burst = context_.slow.load(std::memory_order_relaxed);
  do {
    FSP_RETURN_IF_ERROR(share());
  } while (burst && share_backoff_ == 0 && share_from_ < stack_.size() && coordinator_.WantsWork());
  return {};
}

Error Walker::share() {
  size_t i = share_from_;
  while (i < stack_.size()) {
    if (i >= 1 && i < lowest_open_) {
      i = lowest_open_;  // closed frames cannot open their children
      continue;
    }
    if (stack_[i].HasPending()) break;
    ++i;
  }
  share_from_ = i;
  if (i >= stack_.size()) return {};

  Frame& frame = stack_[i];
  const char* name = frame.pending.data() + frame.next;
  const size_t length = std::strlen(name);
  // No descriptor is released here: frame may be the one releaseOne() picks.
  Error error;
  int fd = openChild(*frame.node, frame.fd, name, /*may_release=*/false, error);
  FSP_RETURN_IF_ERROR(error);
  if (fd < 0 && outOfDescriptors(-fd)) {
    share_backoff_ = kShareBackoff;  // the name stays for this thread to enter
    return {};
  }
  std::optional<Task> task;
  if (fd >= 0) task = Task::Directory(frame.node.Share(), std::string(name, length), fd);
  frame.next += length + 1;
  if (!frame.HasPending()) {
    frame.pending.clear();
    frame.next = 0;
  }
  if (task) coordinator_.Put(std::move(*task));
  return {};
}

int Walker::openDir(int dirfd, const char* name) {
  for (;;) {
    int fd = sys::OpenDir(dirfd, name);
    if (fd >= 0 || !outOfDescriptors(-fd)) return fd;
    if (releaseOne()) {
      // Someone else holds descriptors too: stay at this level from now on.
      fd_budget_ = std::max(open_fds_, 2);
      continue;
    }
    // Nothing of ours to close: wait for another thread to close one.
    const uint64_t seen = coordinator_.StartDescriptorWait();
    fd = sys::OpenDir(dirfd, name);
    const bool retry = fd < 0 && outOfDescriptors(-fd) && coordinator_.WaitForDescriptor(seen);
    coordinator_.EndDescriptorWait();
    if (!retry) return fd;
  }
}

void Walker::closeFd(int fd) {
  sys::Close(fd);
  coordinator_.DescriptorClosed();
}

bool Walker::releaseOne() {
  if (stack_.empty() || lowest_open_ >= stack_.size() - 1) return false;
  Frame& frame = stack_[lowest_open_];
  closeFd(frame.fd);
  frame.fd = -1;
  --open_fds_;
  ++lowest_open_;
  return true;
}

void Walker::closeAll() {
  for (Frame& frame : stack_) {
    if (frame.fd >= 0) closeFd(frame.fd);
  }
  stack_.clear();
  open_fds_ = 0;
  lowest_open_ = 1;
  share_from_ = 0;
}

}  // namespace fswalk
