#include "common/runtime/logfile/cleanup.h"

#include <algorithm>
#include <set>

#include "common/runtime/logfile/compress.h"

namespace logfile {

// Turns a directory listing into a plan and carries it out. PlanCleanup keeps only entries that
// parse as backups and orders them newest first. It applies the count rule, then the age rule to
// what survives, and lists every survivor that is still plain for compression. RunCleanupPass
// lists the directory, asks for a plan, and removes files before it compresses, checking the stop
// flag before each file.
CleanupPlan PlanCleanup(const NameParts& parts, const std::vector<DirEntry>& entries, TimePoint now,
                        const CleanupRules& rules) {
  std::vector<Backup> backups;
  for (const DirEntry& entry : entries) {
    // Directories are skipped even when their names parse as backups.
    if (entry.is_dir) continue;
    if (auto backup = ParseBackupName(parts, entry.name)) backups.push_back(std::move(*backup));
  }
  // Equal times keep their listing order, so a backup and its .gz twin stay side by side.
  std::stable_sort(backups.begin(), backups.end(),
                   [](const Backup& a, const Backup& b) { return a.time > b.time; });

  CleanupPlan plan;
  std::vector<Backup> kept;
  // The count rule runs only when the files, twins counted separately, outnumber the limit.
  if (rules.max_backups > 0 && static_cast<size_t>(rules.max_backups) < backups.size()) {
    std::set<std::string> keys;
    for (Backup& backup : backups) {
      std::string key = backup.name;
      // Stripping .gz gives a backup and its compressed twin the same key, so the pair takes one
      // slot.
      if (backup.compressed) key.resize(key.size() - kCompressedSuffix.size());
      keys.insert(std::move(key));
      // With a limit of 5, the sixth distinct key and every name after it are removed; a twin of
      // the fifth key adds no new key and is kept.
      if (keys.size() > static_cast<size_t>(rules.max_backups)) {
        plan.remove.push_back(std::move(backup.name));
      } else {
        kept.push_back(std::move(backup));
      }
    }
  } else {
    kept = std::move(backups);
  }

  std::vector<Backup> still_kept;
  // Beyond some hundred thousand years no stamp can be old enough; capping
  // keeps the cut-off arithmetic from overflowing.
  constexpr int64_t kAgeLimitWithoutEffect = 100'000'000;
  if (rules.max_age_days > 0 && rules.max_age_days < kAgeLimitWithoutEffect) {
    // For a limit of 2 days, the cut-off is now minus 48 h.
    const TimePoint cutoff = now - std::chrono::hours(24) * rules.max_age_days;
    for (Backup& backup : kept) {
      // The comparison is strict, so a backup stamped exactly at the cut-off is kept.
      if (backup.time < cutoff) {
        plan.remove.push_back(std::move(backup.name));
      } else {
        still_kept.push_back(std::move(backup));
      }
    }
  } else {
    still_kept = std::move(kept);
  }

  if (rules.compress) {
    for (Backup& backup : still_kept) {
      // Only plain survivors are queued; a name already ending in .gz is never queued again.
      if (!backup.compressed) plan.compress.push_back(std::move(backup.name));
    }
  }
  return plan;
}

void RunCleanupPass(FileSystem& fs, const NameParts& parts, TimePoint now,
                    const CleanupRules& rules, const std::atomic<bool>& stop) {
  auto entries = fs.ReadDir(parts.dir);
  // If the directory cannot be listed, the pass ends with nothing touched.
  if (!entries) return;
  const CleanupPlan plan = PlanCleanup(parts, *entries, now, rules);
  // "/" stays "/" and "/logs" becomes "/logs/", so joined paths never get a double slash.
  const std::string dir = parts.dir.ends_with('/') ? parts.dir : parts.dir + "/";
  // Every removal runs before any compression. Each file's result is ignored, so one failure ends
  // only that file's step.
  for (const std::string& name : plan.remove) {
    if (stop.load(std::memory_order_relaxed)) return;
    (void)fs.Remove(dir + name);
  }
  for (const std::string& name : plan.compress) {
    if (stop.load(std::memory_order_relaxed)) return;
    (void)CompressFile(fs, dir + name, dir + name + std::string(kCompressedSuffix), stop);
  }
}

}  // namespace logfile
