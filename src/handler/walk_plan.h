// WalkPlan: which directories of one request are walked, and which take
// their numbers from another directory's walk.
//
// Monitoring configurations list nested directories (/var, /var/log,
// /var/lib) and the same directory under several names. A directory is
// known by its identity (device and inode of the walk's root, never its path
// text) and by the identities of the directories above it. The plan walks a
// directory only when no directory above it waits to be walked; each walk
// reports the waiting directories it may meet, which follow it and take the
// numbers it measured for them. One that has the identity of a directory
// being walked follows that walk and takes its whole result.
//
// A follower takes numbers only from a walk that met it exactly as a walk of
// its own would have (fswalk reports nothing otherwise) and skipped nothing
// unreadable: when the walk fails, or did not report it, the follower waits
// again, to be walked on its own. So every directory gets what a walk of its
// own would give, errors included. A follower of a walk that makes no
// progress can be released to walk on its own (Release).
//
// Not thread-safe: the lookup pool calls it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/exception/error.h"
#include "common/fswalk/walk.h"
#include "src/handler/filesystem.h"

namespace handler {

class WalkPlan {
 public:
  // nested: whether a walk can measure the directories inside it; when not
  // (hard links counted once per walk), only a directory requested twice
  // shares a walk.
  explicit WalkPlan(bool nested = true) : nested_(nested) {}

  // The next thing to do for a directory of the plan.
  struct Step {
    size_t path = 0;  // the index the directory was added with
    // A walk to run now, measuring the directories of report on the way...
    std::vector<fswalk::DirId> report;
    // ...or, when set, the directory's numbers, measured by another walk.
    std::optional<fswalk::Summary> measured;
  };

  // A directory whose status is known; path is its index in the request.
  void Add(size_t path, DirLineage lineage);
  // The next step, if any is ready: a directory measured already, or one to
  // walk (it becomes a leader). Followers and directories waiting for a
  // directory above them to be walked give no step.
  std::optional<Step> Next();
  // The walk of leader ended with result. Returns the leader's followers
  // that it measured, with their numbers; the others wait again, to be
  // walked on their own.
  std::vector<std::pair<size_t, fswalk::Summary>> Finish(
      size_t leader, const std::expected<fswalk::Summary, exception::Error>& result);
  // The walk of leader seems stuck: its followers wait again, to be walked
  // on their own. Returns whether there were any.
  bool Release(size_t leader);
  // Directories that wait for a step.
  bool HasWaiting() const;
  // The leaders that others follow.
  std::vector<size_t> LeadersFollowed() const;

 private:
  struct IdHash {
    size_t operator()(const fswalk::DirId& id) const {
      return std::hash<uint64_t>{}(static_cast<uint64_t>(id.ino) * 0x9e3779b97f4a7c15ULL ^
                                   static_cast<uint64_t>(id.dev));
    }
  };
  struct Dir {
    DirLineage lineage;
    bool alone = false;                   // must not follow another walk
    std::vector<fswalk::DirId> reported;  // a leader's: what its walk measures
  };

  // Makes path a leader; the waiting directories its walk will measure
  // follow it.
  Step lead(size_t path);
  // Whether a directory above d waits to be walked (and would report d).
  bool waitsForAbove(const Dir& d) const;
  // The identities a new walk of path should report: waiting directories'
  // but path's own, each once, at most fswalk::kMaxReported.
  std::vector<fswalk::DirId> reportFor(size_t path) const;
  void follow(size_t path, size_t leader);
  void wait(size_t path);
  void unwait(size_t path);

  const bool nested_;
  std::map<size_t, Dir> dirs_;  // by request index
  std::set<size_t> waiting_;    // in request order, so steps keep it
  std::unordered_map<fswalk::DirId, std::set<size_t>, IdHash> waiting_by_id_;
  // Identity -> the leader whose walk under way measures it.
  std::unordered_map<fswalk::DirId, size_t, IdHash> measuring_;
  std::map<size_t, std::vector<size_t>> followers_;  // leader -> followers
  // Numbers measured cleanly by finished walks, by identity.
  std::unordered_map<fswalk::DirId, fswalk::Summary, IdHash> measured_;
};

}  // namespace handler
