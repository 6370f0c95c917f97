/*
 * Builds and frees the reference-counted parent chain of directory nodes, and derives path text
 * and identity lookups from it. NewChild takes a reference on the parent that is given back when
 * the child is deleted, so Unref climbs the chain and frees each node whose count reaches zero.
 * Path, ChildPath and FindSelfOrAncestor only follow parent links and never change counts.
 */
#include "common/fswalk/dir_node.h"

#include <vector>

#include "common/fswalk/mounts.h"

namespace fswalk {

DirNode* DirNode::NewRoot(std::string_view path, DirId id, const MountNode* mounts, int mark) {
  return new DirNode(nullptr, path, id, mounts, mark);
}

DirNode* DirNode::NewChild(DirNode* parent, std::string_view name, DirId id, int mark) {
  parent->Ref();
  // The child's mount node is looked up under the parent's, so it stays null below any parent
  // whose node is null.
  return new DirNode(parent, name, id, MountTree::Child(parent->mounts_, name), mark);
}

void DirNode::Unref(DirNode* node) {
  while (node != nullptr) {
    // acq_rel: every use of the node by the threads that dropped earlier
    // references happens before its deletion.
    if (node->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Read before delete: the reference the deleted node held on its parent is dropped on the next
    // pass of the loop.
    DirNode* parent = node->parent_;
    delete node;
    node = parent;
  }
}

std::string DirNode::Path() const {
  std::vector<const DirNode*> chain;
  size_t length = 0;
  for (const DirNode* n = this; n != nullptr; n = n->parent_) {
    chain.push_back(n);
    // Each name plus one for a separator gives an upper bound on the text, so the reserve below
    // avoids regrowing.
    length += n->name_.size() + 1;
  }
  std::string path;
  path.reserve(length);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // No slash is added after a root that already ends in one: root "/" with child "a" gives "/a",
    // not "//a".
    if (!path.empty() && path.back() != '/') path += '/';
    path += (*it)->name_;
  }
  return path;
}

std::string DirNode::ChildPath(std::string_view name) const {
  std::string path = Path();
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

const DirNode* DirNode::FindSelfOrAncestor(DirId id) const {
  for (const DirNode* n = this; n != nullptr; n = n->parent_) {
    if (n->id_ == id) return n;
  }
  return nullptr;
}

}  // namespace fswalk
