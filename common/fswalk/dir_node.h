// DirNode: one directory on the way from a walk's root down to a directory
// being read.
//
// Nodes form a chain of parent links. A node is immutable once made and
// reference-counted, so a directory handed to another thread keeps its whole
// ancestor chain alive (for cycle checks and error texts) while the thread
// that found it moves on. Ref and Unref are thread-safe. Dropping the last
// reference to a long chain frees it in a loop, not by recursion: chains can
// be tens of thousands of levels deep.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/fswalk/walk.h"

namespace fswalk {

struct MountNode;

class DirNode {
 public:
  DirNode(const DirNode&) = delete;
  DirNode& operator=(const DirNode&) = delete;

  // The walk's root; path is the root as the caller wrote it, mounts the
  // root of the walk's MountTree (may be null). Returns a node holding one
  // reference, owned by the caller.
  // mark: the directory's index in the walk's report list, or -1.
  static DirNode* NewRoot(std::string_view path, DirId id, const MountNode* mounts, int mark = -1);
  // A child of parent, which gains a reference. Returns a node holding one
  // reference, owned by the caller.
  static DirNode* NewChild(DirNode* parent, std::string_view name, DirId id, int mark = -1);

  void Ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; frees the node, and ancestors nobody else holds.
  static void Unref(DirNode* node);

  const DirNode* parent() const { return parent_; }
  // The entry name in the parent; for the root, the root path.
  const std::string& name() const { return name_; }
  DirId id() const { return id_; }
  bool IsRoot() const { return parent_ == nullptr; }
  // This directory's index in the walk's report list, or -1.
  int mark() const { return mark_; }
  // Bit i set: this directory or an ancestor is report entry i.
  uint64_t marks() const { return marks_; }
  // This directory's node in the walk's MountTree; null when no foreign
  // mount point lies below it.
  const MountNode* mounts() const { return mounts_; }
  // True the first time only: for reporting a directory once when several
  // threads each find it unreadable.
  bool ClaimUnreadableReport() const { return !unreadable_reported_.exchange(true); }

  // The full path text, for messages only: it may be far longer than any
  // path a system call accepts.
  std::string Path() const;
  // The full path text of an entry named name inside this directory.
  std::string ChildPath(std::string_view name) const;

  // This node or the nearest ancestor with the given identity, else null.
  const DirNode* FindSelfOrAncestor(DirId id) const;

 private:
  DirNode(DirNode* parent, std::string_view name, DirId id, const MountNode* mounts, int mark)
      : parent_(parent),
        name_(name),
        id_(id),
        mounts_(mounts),
        mark_(mark),
        marks_((parent ? parent->marks_ : 0) | (mark >= 0 ? uint64_t{1} << mark : 0)) {}
  ~DirNode() = default;

  std::atomic<int> refs_{1};
  DirNode* const parent_;  // holds one reference; null for the root
  const std::string name_;
  const DirId id_;
  const MountNode* const mounts_;
  const int mark_;
  const uint64_t marks_;
  mutable std::atomic<bool> unreadable_reported_{false};
};

// Owns one reference to a node (or none). Move-only.
class DirRef {
 public:
  DirRef() = default;
  // Takes over the reference the caller holds.
  explicit DirRef(DirNode* adopted) : node_(adopted) {}
  DirRef(DirRef&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  DirRef& operator=(DirRef&& other) noexcept {
    if (this != &other) {
      reset();
      node_ = std::exchange(other.node_, nullptr);
    }
    return *this;
  }
  DirRef(const DirRef&) = delete;
  DirRef& operator=(const DirRef&) = delete;
  ~DirRef() { reset(); }

  // A new reference to the same node.
  DirRef Share() const {
    if (node_) node_->Ref();
    return DirRef(node_);
  }
  void reset() {
    if (node_) DirNode::Unref(std::exchange(node_, nullptr));
  }
  DirNode* get() const { return node_; }
  DirNode* operator->() const { return node_; }
  DirNode& operator*() const { return *node_; }
  explicit operator bool() const { return node_ != nullptr; }

 private:
  DirNode* node_ = nullptr;
};

}  // namespace fswalk
