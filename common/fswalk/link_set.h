// LinkSet: the files with several hard links that one walk has met, so that
// each adds its size once. Only entries whose link count is above one are
// remembered, one (device, inode) pair each: about 60 bytes per such file
// (measured: 200,000 files with two links each took 11.6 MiB).
//
// Thread-safe: the walk's threads share one set, split into shards with a
// lock each so that they rarely wait for each other.
#pragma once

#include <sys/types.h>

#include <array>
#include <mutex>
#include <unordered_set>

namespace fswalk {

class LinkSet {
 public:
  // Remembers (dev, ino); returns whether it was new.
  bool Insert(dev_t dev, ino_t ino);

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    size_t operator()(const Key& key) const {
      return std::hash<ino_t>()(key.ino) * 31 + std::hash<dev_t>()(key.dev);
    }
  };
  struct Shard {
    std::mutex mu;
    std::unordered_set<Key, Hash> keys;  // GUARDED_BY(mu)
  };
  static constexpr size_t kShards = 16;
  std::array<Shard, kShards> shards_;
};

}  // namespace fswalk
