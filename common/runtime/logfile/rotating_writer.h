// RotatingWriter: the log sink of a FILE logger. It appends lines to an
// active file, turns that file into a time-stamped backup before it would
// grow past its size limit, and leaves compressing and deleting old backups
// to a background clean-up pass (see cleanup.h, cleaner.h).
//
// Nothing is touched before the first Write. The first Write (and the first
// after a Close or a failed rotation) asks for a clean-up pass and opens the
// active file: it appends to an existing file, or rotates it first when its
// size plus the line reaches the limit, or creates it (directories 0744, file
// 0644, both before the umask). Later writes rotate only when the counted
// size plus the line would pass the limit. A rotation renames the active file
// to D/S-<UTC stamp>E (backup_name.h), creates a new empty one with the old
// file's permission bits, owner and group, and asks for another pass.
//
// Two rotations within one millisecond: when the backup name (or its ".gz"
// form) already exists, the stamp is moved on by one millisecond until the
// name is free, so no backup is overwritten and every name still reads back
// as a time stamp in rotation order.
//
// Failures (a line longer than the limit, a directory that cannot be made, a
// full disk, ...) are returned from Write; the writer stays usable and the
// next Write tries again. A failed rotation leaves no active file, so the
// next Write starts over as a first write.
//
// Thread-safety: Write and Close may be called from any thread; each holds
// the writer's lock throughout, so lines reach the file whole and in lock
// order. Clean-up runs on its own thread and never makes a Write wait. The
// clock and the FileSystem are called from both threads.
// REQUIRES: settings.max_size_bytes > 0; no other writer in this process
// uses the same active path.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/io/io.h"
#include "common/runtime/logfile/backup_name.h"
#include "common/runtime/logfile/cleaner.h"
#include "common/runtime/logfile/cleanup.h"
#include "common/runtime/logfile/filesystem.h"
#include "common/runtime/util/clock.h"

namespace logfile {

struct Settings {
  std::string path;            // the active file
  int64_t max_size_bytes = 0;  // size limit in bytes
  int64_t max_age_days = 0;    // backups older than this are deleted; 0: kept
  int64_t max_backups = 0;     // at most this many backups stay; 0: all
  bool compress = true;        // gzip backups in the background
};

class RotatingWriter final : public io::WriteCloser {
 public:
  // Backup stamps are the UTC reading of clock's wall time. A null clock
  // means util::RealClock(), a null fs the real file system.
  explicit RotatingWriter(Settings settings, std::shared_ptr<const util::Clock> clock = nullptr,
                          std::shared_ptr<FileSystem> fs = nullptr);
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;
  // Stops the clean-up worker (a running pass ends early) and closes the file.
  ~RotatingWriter() override;

  // Writes one line; returns its length or why it was not written.
  std::expected<size_t, Error> Write(std::string_view line) override;
  // Closes the active file, if open. The next Write opens it again.
  Error Close() override;

  // Blocks until no clean-up pass is pending or running. For tests.
  void WaitIdleForTesting() { cleaner_.WaitIdleForTesting(); }

 private:
  Error openFirst(int64_t pending);
  Error rotate();
  Error createActive();
  // The first backup name at or after the clock's reading that is taken
  // neither plain nor compressed.
  struct backupName {
    std::string path;
    TimePoint reading;  // the clock, in whole milliseconds
    TimePoint stamp;    // the time the name carries
  };
  std::expected<backupName, Error> freeBackupName();
  std::string inDir(const std::string& name) const;

  const Settings settings_;
  const NameParts parts_;
  const CleanupRules rules_;
  const std::shared_ptr<const util::Clock> clock_;
  const std::shared_ptr<FileSystem> fs_;

  std::mutex mu_;
  std::unique_ptr<File> file_;  // guarded by mu_; null: no active file
  int64_t counted_ = 0;         // guarded by mu_
  // The clock reading of the last rotation and the stamp its backup got, so
  // a burst of rotations within one millisecond does not probe every name.
  TimePoint last_reading_{};  // guarded by mu_
  TimePoint last_stamp_{};    // guarded by mu_

  // Last member: destroyed first, while what its job uses still exists.
  Cleaner cleaner_;
};

}  // namespace logfile
