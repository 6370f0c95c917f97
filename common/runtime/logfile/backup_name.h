// Names of an active log file's backups.
//
// For the active file D/B, with E the extension of B (its last "." and what
// follows, empty when B has none) and S the rest of B, a backup is
// D/S-<stamp>E and its compressed form D/S-<stamp>E.gz. The stamp is the UTC
// time of the rotation, "YYYY-MM-DDTHH-MM-SS.mmm" (milliseconds rounded down),
// e.g. worker-2019-03-07T14-05-09.004.log for worker.log.
//
// Pure functions of their arguments; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace logfile {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::string_view kCompressedSuffix = ".gz";

// The parts of an active file path.
struct NameParts {
  std::string dir;     // D; "." when the path has no directory part
  std::string prefix;  // S
  std::string ext;     // E
};

NameParts SplitActivePath(std::string_view path);

// "YYYY-MM-DDTHH-MM-SS.mmm" in UTC, milliseconds rounded down.
std::string FormatStamp(TimePoint when);

// The file name (without directory) of the uncompressed backup for when.
std::string BackupFileName(const NameParts& parts, TimePoint when);

// A directory entry recognised as a backup of the active file.
struct Backup {
  std::string name;  // as found in the directory
  TimePoint time;    // from the stamp, in whole milliseconds
  bool compressed = false;
};

// Recognises name as a backup of the file described by parts: S, "-", a stamp
// that reads back as a valid UTC time, E, and optionally ".gz". Anything else
// (another logger's file, the active file itself) gives no value.
std::optional<Backup> ParseBackupName(const NameParts& parts, std::string_view name);

}  // namespace logfile
