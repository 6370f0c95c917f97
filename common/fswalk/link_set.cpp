#include "common/fswalk/link_set.h"

namespace fswalk {

bool LinkSet::Insert(dev_t dev, ino_t ino) {
  const Key key{dev, ino};
  // Inode numbers of one file system are mostly dense: their low bits spread
  // the shards evenly.
  Shard& shard = shards_[static_cast<size_t>(ino) % kShards];
  std::lock_guard lock(shard.mu);
  return shard.keys.insert(key).second;
}

}  // namespace fswalk
