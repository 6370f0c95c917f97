/*
 * Turns /proc/self/mountinfo text into mount points and folds those that lie below a walk's root
 * into a tree of path components. ParseMountInfo keeps only each line's mount-point path and
 * device. The MountTree constructor then applies the mounts in their listed order, so a later
 * mount on or above an earlier path replaces what was built beneath it. Child is the single map
 * lookup a walk makes per entry.
 */
#include "common/fswalk/mounts.h"

#include <sys/sysmacros.h>

#include <charconv>

namespace fswalk {
namespace {

// mountinfo writes space, tab, line feed and backslash in paths as \ooo.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a backslash followed by three octal digits, the first 0 to 3 so the value fits a byte,
    // is decoded: \040 gives 4*8 = 32. The i + 3 bound makes sure all three digits exist; any
    // other backslash is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool parseNumber(std::string_view text, unsigned& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters fail the parse: "20x" is rejected, as is an empty field.
  return ec == std::errc() && end == text.data() + text.size();
}

// "MAJOR:MINOR" into a device number.
bool parseDevice(std::string_view text, dev_t& dev) {
  const size_t colon = text.find(':');
  unsigned major_number = 0, minor_number = 0;
  if (colon == std::string_view::npos || !parseNumber(text.substr(0, colon), major_number) ||
      !parseNumber(text.substr(colon + 1), minor_number)) {
    return false;
  }
  dev = makedev(major_number, minor_number);
  return true;
}

}  // namespace

std::vector<MountPoint> ParseMountInfo(std::string_view text) {
  std::vector<MountPoint> mounts;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // ID PARENT-ID MAJOR:MINOR ROOT MOUNT-POINT OPTIONS ...
    std::string_view fields[5];
    size_t count = 0;
    // At most five fields are split off; the options and everything after them are never looked
    // at.
    while (count < 5 && !line.empty()) {
      size_t space = line.find(' ');
      fields[count++] = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    MountPoint mount;
    // A line with fewer than five fields, a relative mount point or a device that is not two
    // numbers is dropped.
    if (count < 5 || fields[4].empty() || fields[4][0] != '/' ||
        !parseDevice(fields[2], mount.dev)) {
      continue;
    }
    mount.path = unescape(fields[4]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

MountTree::MountTree(const std::vector<MountPoint>& mounts, std::string_view root_path,
                     dev_t root_dev) {
  while (root_path.size() > 1 && root_path.back() == '/') root_path.remove_suffix(1);
  for (const MountPoint& mount : mounts) {
    std::string_view rest = mount.path;
    // Under root "/", every absolute mount path lies below; only its leading slash is dropped.
    if (root_path == "/") {
      rest.remove_prefix(1);
    } else if (rest.starts_with(root_path) &&
               (rest.size() == root_path.size() || rest[root_path.size()] == '/')) {
      rest.remove_prefix(root_path.size());
      if (!rest.empty()) rest.remove_prefix(1);
    } else {
      continue;
    }
    if (rest.empty()) {
      root_.reset();  // a mount on the root itself hides everything below
      continue;
    }
    if (!root_) root_ = std::make_unique<MountNode>();
    MountNode* node = root_.get();
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string_view name = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      // Empty components, from doubled slashes, are skipped.
      if (name.empty()) continue;
      auto it = node->children.find(name);
      if (it == node->children.end()) {
        it = node->children.emplace(std::string(name), std::make_unique<MountNode>()).first;
      }
      node = it->second.get();
    }
    // A later mount of the root's own device on the same path clears an earlier foreign flag; its
    // node stays, and later mounts may still be built below it.
    node->foreign = mount.dev != root_dev;
    node->children.clear();  // mounts made earlier below this one are hidden by it
  }
}

const MountNode* MountTree::Child(const MountNode* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  auto it = node->children.find(name);
  return it == node->children.end() ? nullptr : it->second.get();
}

}  // namespace fswalk
