// MountTree: the mount points below a walk's root that belong to other
// devices, so that a walk that stays on one file system can pass them by
// without touching them. Opening or even stat'ing the mount point of a dead
// network or FUSE file system blocks; the walk decides from the parent's
// listing and this tree, built once per walk from /proc/self/mountinfo.
//
// The tree holds one node per path component that leads to such a mount
// point; a walk carries the node of each directory along (DirNode::mounts),
// so checking a child is one map lookup, and none at all away from the
// paths that lead to mount points. A mount listed later on the same path or
// above hides the earlier ones below it, as mountinfo lists mounts in the
// order they were made.
//
// Immutable once built: any number of threads may read it.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fswalk {

struct MountNode {
  // The directory here is the root of a mount of another device than the
  // walk's root: not to be opened.
  bool foreign = false;
  std::map<std::string, std::unique_ptr<MountNode>, std::less<>> children;
};

// One line of mountinfo: where a file system is mounted and its device.
struct MountPoint {
  std::string path;  // with the octal escapes (\040 for a space, ...) undone
  dev_t dev = 0;
};

// The mount points of mountinfo text, in its order; malformed lines are
// skipped.
std::vector<MountPoint> ParseMountInfo(std::string_view text);

class MountTree {
 public:
  MountTree() = default;
  // The mount points strictly below root_path (an absolute path, as the
  // kernel spells it) whose device is not root_dev.
  MountTree(const std::vector<MountPoint>& mounts, std::string_view root_path, dev_t root_dev);

  // The node of the root; null when no foreign mount point lies below it.
  const MountNode* root() const { return root_.get(); }
  // The node of the entry name in the directory of node; null when node is
  // null or no foreign mount point lies at or below that entry.
  static const MountNode* Child(const MountNode* node, std::string_view name);
  // Whether the entry name in the directory of node is a foreign mount point.
  static bool IsForeign(const MountNode* node, std::string_view name) {
    const MountNode* child = Child(node, name);
    return child != nullptr && child->foreign;
  }

 private:
  std::unique_ptr<MountNode> root_;
};

}  // namespace fswalk
