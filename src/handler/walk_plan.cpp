/*
 * Plans the walks of one request's directories by identity. Add queues a directory in request
 * order. Next scans that queue and either hands out numbers a finished walk measured or makes a
 * directory a leader. Leading also sets the waiting directories its walk will report, and any with
 * its own identity, to follow it. Finish stores a clean result by identity, gives followers their
 * share and queues the rest again as alone; Release queues them all again without storing
 * anything. Each leader from Next should end in Finish.
 */
#include "src/handler/walk_plan.h"

#include <algorithm>

namespace handler {
namespace {

// What a walk rooted at a reported directory would have returned.
fswalk::Summary summaryOf(const fswalk::Subtotal& subtotal) {
  // A reported subtotal stands for a directory the walk listed, so root_listed is set; the
  // unreadable and reported lists stay empty.
  return fswalk::Summary{.total_size = subtotal.total_size,
                         .direct_files = subtotal.direct_files,
                         .direct_dirs = subtotal.direct_dirs,
                         .root_listed = true,
                         .saturated = subtotal.saturated};
}

}  // namespace

void WalkPlan::Add(size_t path, DirLineage lineage) {
  // Assignment replaces any earlier entry for this index, so alone and reported start cleared.
  dirs_[path] = Dir{.lineage = std::move(lineage), .reported = {}};
  wait(path);
}

std::optional<WalkPlan::Step> WalkPlan::Next() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const size_t path = *it++;  // path may stop waiting below; it stays valid
    const Dir& dir = dirs_.at(path);
    // A finished walk measured this identity cleanly: e.g. /usr walked with size 50, then index 5
    // with /usr's identity gets "measured 5: size=50" and no walk.
    if (auto found = measured_.find(dir.lineage.id); found != measured_.end()) {
      unwait(path);
      return Step{.path = path, .report = {}, .measured = found->second};
    }
    // An alone directory neither follows nor waits for a directory above it.
    if (dir.alone) return lead(path);
    if (auto leader = measuring_.find(dir.lineage.id); leader != measuring_.end()) {
      // Became known after that walk began: it follows all the same.
      follow(path, leader->second);
      continue;
    }
    // E.g. /usr/share/doc is skipped while /usr waits; /usr then leads and reports doc, share and
    // lib.
    if (!waitsForAbove(dir)) return lead(path);
  }
  // Directories that only wait for one another (identities that do not form
  // a tree) and no walk under way to change that: the first one leads.
  if (!waiting_.empty() && measuring_.empty()) return lead(*waiting_.begin());
  return std::nullopt;
}

std::vector<std::pair<size_t, fswalk::Summary>> WalkPlan::Finish(
    size_t leader, const std::expected<fswalk::Summary, exception::Error>& result) {
  Dir& walked = dirs_.at(leader);
  // This walk no longer measures anything, so directories added later cannot follow it.
  for (auto it = measuring_.begin(); it != measuring_.end();) {
    it = it->second == leader ? measuring_.erase(it) : std::next(it);
  }
  // A walk that skipped an unreadable directory names it by the leader's
  // path, which another spelling of the same directory would not.
  if (result && result->root_listed && result->unreadable_count == 0) {
    // A later directory with this identity takes this summary whole, without the leader's
    // subtotals.
    fswalk::Summary own = *result;
    own.reported.clear();
    measured_.try_emplace(walked.lineage.id, std::move(own));
    // Entries of result->reported line up with walked.reported; an empty entry leaves that
    // identity unmeasured, so its follower is walked alone.
    for (size_t i = 0; i < walked.reported.size() && i < result->reported.size(); ++i) {
      if (result->reported[i]) {
        measured_.try_emplace(walked.reported[i], summaryOf(*result->reported[i]));
      }
    }
  }

  std::vector<std::pair<size_t, fswalk::Summary>> measured;
  auto followers = followers_.extract(leader);
  if (followers.empty()) return measured;
  for (const size_t path : followers.mapped()) {
    Dir& dir = dirs_.at(path);
    if (auto found = measured_.find(dir.lineage.id); found != measured_.end()) {
      measured.emplace_back(path, found->second);
    } else {
      // Marked alone so that the next Next walks it rather than letting it follow again.
      dir.alone = true;
      wait(path);
    }
  }
  return measured;
}

bool WalkPlan::Release(size_t leader) {
  // Unlike Finish, nothing is stored and measuring_ keeps the leader's identities.
  auto followers = followers_.extract(leader);
  if (followers.empty()) return false;
  for (const size_t path : followers.mapped()) {
    dirs_.at(path).alone = true;
    wait(path);
  }
  return true;
}

bool WalkPlan::HasWaiting() const { return !waiting_.empty(); }

std::vector<size_t> WalkPlan::LeadersFollowed() const {
  std::vector<size_t> leaders;
  for (const auto& [leader, followers] : followers_) leaders.push_back(leader);
  return leaders;
}

WalkPlan::Step WalkPlan::lead(size_t path) {
  unwait(path);
  Dir& leader = dirs_.at(path);
  leader.reported = reportFor(path);
  measuring_[leader.lineage.id] = path;
  // try_emplace keeps an identity with the walk that claimed it first.
  for (const fswalk::DirId& id : leader.reported) measuring_.try_emplace(id, path);
  // Every directory the walk will measure follows it now, whatever its place
  // in the request.
  std::vector<fswalk::DirId> measures = leader.reported;
  measures.push_back(leader.lineage.id);
  for (const fswalk::DirId& id : measures) {
    auto same = waiting_by_id_.find(id);
    if (same == waiting_by_id_.end()) continue;
    // Iterates over a copy because follow erases from this set, and may erase its map entry.
    for (const size_t other : std::vector<size_t>(same->second.begin(), same->second.end())) {
      if (!dirs_.at(other).alone) follow(other, path);
    }
  }
  return Step{.path = path, .report = leader.reported, .measured = std::nullopt};
}

bool WalkPlan::waitsForAbove(const Dir& d) const {
  // Without nested measuring no directory waits for one above it.
  if (!nested_) return false;
  return std::ranges::any_of(d.lineage.above, [this](const fswalk::DirId& above) {
    return waiting_by_id_.contains(above);
  });
}

std::vector<fswalk::DirId> WalkPlan::reportFor(size_t path) const {
  const fswalk::DirId own = dirs_.at(path).lineage.id;
  std::vector<fswalk::DirId> report;
  if (!nested_) return report;
  for (const size_t other : waiting_) {
    if (report.size() == fswalk::kMaxReported) break;
    const fswalk::DirId& id = dirs_.at(other).lineage.id;
    // Own identity and repeats are left out: two spellings of /usr/share report its identity once.
    if (id == own || std::ranges::find(report, id) != report.end()) continue;
    report.push_back(id);
  }
  return report;
}

void WalkPlan::follow(size_t path, size_t leader) {
  unwait(path);
  followers_[leader].push_back(path);
}

void WalkPlan::wait(size_t path) {
  waiting_.insert(path);
  waiting_by_id_[dirs_.at(path).lineage.id].insert(path);
}

void WalkPlan::unwait(size_t path) {
  waiting_.erase(path);
  auto same = waiting_by_id_.find(dirs_.at(path).lineage.id);
  if (same == waiting_by_id_.end()) return;
  same->second.erase(path);
  // Removing empty entries keeps waitsForAbove's lookup true only for identities that still wait.
  if (same->second.empty()) waiting_by_id_.erase(same);
}

}  // namespace handler
