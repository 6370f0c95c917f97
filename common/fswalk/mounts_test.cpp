/*
 * Tests mountinfo parsing and MountTree building from hand-written mount tables. The parse test
 * mixes well-formed lines with ones that must be skipped and checks escapes and device numbers.
 * The tree tests flatten a built tree into a sorted list of foreign paths with collect and
 * foreignBelow, and check Child and IsForeign lookups as a walk would make them.
 */
#include "common/fswalk/mounts.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

namespace fswalk {
namespace {

TEST(ParseMountInfoTest, ReadsMountPointsAndDevices) {
  // Besides well-formed lines, the text holds a one-word line, a non-numeric device, a relative
  // mount point and a last line with no line feed; only the last of these four is kept.
  const std::string text =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "45 27 0:40 / /tmp/with\\040space\\011tab\\134slash rw - fuse.x x rw\n"
      "46 27 0:41 /sub /mnt/bind rw master:1 - ext4 /dev/vda rw\n"
      "garbage line\n"
      "47 27 x:y / /bad-device rw - tmpfs tmpfs rw\n"
      "48 27 0:42 / relative rw - tmpfs tmpfs rw\n"
      "49 27 0:43 / /no-newline rw - tmpfs tmpfs rw";
  const std::vector<MountPoint> mounts = ParseMountInfo(text);
  struct Want {
    const char* path;
    unsigned major_number, minor_number;
  } want[] = {
      {"/proc", 0, 20},     {"/", 254, 0},          {"/tmp/with space\ttab\\slash", 0, 40},
      {"/mnt/bind", 0, 41}, {"/no-newline", 0, 43},
  };
  // Five of the eight lines survive, in input order.
  ASSERT_EQ(mounts.size(), std::size(want));
  for (size_t i = 0; i < mounts.size(); ++i) {
    EXPECT_EQ(mounts[i].path, want[i].path) << i;
    EXPECT_EQ(mounts[i].dev, makedev(want[i].major_number, want[i].minor_number)) << i;
  }
}

// The foreign mount points a tree holds, as "a/b" paths, sorted.
void collect(const MountNode* node, const std::string& prefix, std::vector<std::string>& out) {
  // std::map keeps children sorted by name, so this depth-first walk yields the paths already
  // sorted.
  for (const auto& [name, child] : node->children) {
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (child->foreign) out.push_back(path);
    collect(child.get(), path, out);
  }
}

std::string foreignBelow(const std::vector<MountPoint>& mounts, const std::string& root,
                         dev_t root_dev) {
  MountTree tree(mounts, root, root_dev);
  std::vector<std::string> paths;
  // A null root means no foreign mount below, giving the empty string.
  if (tree.root()) collect(tree.root(), "", paths);
  std::string out;
  for (const std::string& path : paths) out += (out.empty() ? "" : " ") + path;
  return out;
}

TEST(MountTreeTest, KeepsMountPointsOfOtherDevicesBelowTheRoot) {
  const dev_t disk = makedev(254, 0);
  const dev_t other = makedev(0, 40);
  // Entries are in mount order, which matters: a later mount at or above a path clears what was
  // built beneath it, as /srv does to /srv/a and /home/u to /home/u/m.
  const std::vector<MountPoint> table = {
      {"/", disk},
      {"/proc", makedev(0, 20)},
      {"/data", other},
      {"/data/bind", disk},  // the root's own device again: walked
      {"/data/x/y", makedev(0, 41)},
      {"/database", makedev(0, 42)},  // shares a prefix with /data, not a parent
      {"/srv/a", makedev(0, 43)},
      {"/srv", makedev(0, 44)},  // mounted later on top: hides /srv/a
      {"/home/u/m", makedev(0, 45)},
      {"/home/u", makedev(0, 46)},
      {"/home/u/n", makedev(0, 47)},  // mounted after /home/u: visible
  };
  // Traced: for root "/dat", "/data" shares the prefix but the next character is not a slash, so
  // the tree stays empty. For "/data" with device other, bind (disk) counts as foreign. For "/srv"
  // and "/proc", the mount on the root itself resets the tree.
  struct Row {
    const char* root;
    dev_t root_dev;
    const char* want;
  } rows[] = {
      // (data/x/y is never reached: data is not entered.)
      {"/", disk, "data data/x/y database home/u home/u/n proc srv"},
      {"/data", other, "bind x/y"},
      {"/data/", other, "bind x/y"},
      {"/data/x", other, "y"},
      {"/dat", disk, ""},
      {"/home", disk, "u u/n"},
      {"/home/u", makedev(0, 46), "n"},
      {"/srv", makedev(0, 44), ""},
      {"/proc", makedev(0, 20), ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(foreignBelow(table, row.root, row.root_dev), row.want) << row.root;
  }
}

TEST(MountTreeTest, ChildLookupFollowsTheWalk) {
  const std::vector<MountPoint> table = {{"/r/a/b", makedev(0, 50)}, {"/r/c", makedev(0, 51)}};
  // Device 8:1 differs from both mounts, so b and c are foreign; a is only a component leading to
  // b.
  MountTree tree(table, "/r", makedev(8, 1));
  const MountNode* root = tree.root();
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(MountTree::IsForeign(root, "a"));
  EXPECT_TRUE(MountTree::IsForeign(root, "c"));
  EXPECT_FALSE(MountTree::IsForeign(root, "other"));
  // An entry off every mount path has no node, so a walk carries null into it and later lookups
  // return null at once.
  EXPECT_EQ(MountTree::Child(root, "other"), nullptr);
  EXPECT_TRUE(MountTree::IsForeign(MountTree::Child(root, "a"), "b"));
  EXPECT_EQ(MountTree::Child(nullptr, "a"), nullptr);
  // No mount lies under /elsewhere, so root() is null.
  EXPECT_EQ(MountTree(table, "/elsewhere", makedev(8, 1)).root(), nullptr);
}

}  // namespace
}  // namespace fswalk
