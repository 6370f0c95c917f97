// UnreadableDirs: the directories a walk could not open or list for lack of
// permission, when it was told to go on without them. Keeps the first few
// paths for the caller to name and counts them all.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fswalk {

class UnreadableDirs {
 public:
  static constexpr size_t kKeptPaths = 10;

  void Add(std::string path) {
    std::lock_guard lock(mu_);
    ++count_;
    if (paths_.size() < kKeptPaths) paths_.push_back(std::move(path));
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }
  int64_t count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_;  // GUARDED_BY(mu_)
  int64_t count_ = 0;               // GUARDED_BY(mu_)
};

}  // namespace fswalk
