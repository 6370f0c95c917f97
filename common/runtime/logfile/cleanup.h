// One clean-up pass over an active log file's backups: delete those beyond
// the backup count or older than the age limit, compress the rest.
//
// PlanCleanup is a pure function; RunCleanupPass is as thread-safe as the
// FileSystem it is given. Neither ever touches a name that is not a backup of
// this active file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/logfile/backup_name.h"
#include "common/runtime/logfile/filesystem.h"

namespace logfile {

struct CleanupRules {
  int64_t max_backups = 0;   // count rule when above 0
  int64_t max_age_days = 0;  // age rule when above 0
  bool compress = true;
};

// Names (within the directory) to delete and to compress, in that order.
struct CleanupPlan {
  std::vector<std::string> remove;
  std::vector<std::string> compress;
};

// Decides a pass from a directory listing. Backups sort newest first; the
// count rule counts a backup and its ".gz" twin as one; the age rule deletes
// what is strictly older than now minus the limit, so a backup exactly at the
// cut-off stays.
CleanupPlan PlanCleanup(const NameParts& parts, const std::vector<DirEntry>& entries, TimePoint now,
                        const CleanupRules& rules);

// Lists parts.dir and carries the plan out. A failure on one file ends only
// that file's step; nothing is reported. stop ends the pass early.
void RunCleanupPass(FileSystem& fs, const NameParts& parts, TimePoint now,
                    const CleanupRules& rules, const std::atomic<bool>& stop);

}  // namespace logfile
