/*
 * Implements RotatingWriter on the FileSystem interface and a Cleaner worker. Write takes the
 * lock, opens the active file lazily through openFirst, rotates through rotate when the counted
 * size plus the line would pass the limit, and then appends. rotate closes the old file and calls
 * createActive, which renames any existing active file to a name from freeBackupName and opens a
 * fresh file with the old one's mode, owner and group. file_, counted_, last_reading_ and
 * last_stamp_ are guarded by mu_; the clean-up job reads only the constant parts, rules, clock and
 * file system.
 */
#include "common/runtime/logfile/rotating_writer.h"

#include <fcntl.h>

#include <cerrno>

namespace logfile {
namespace {

// Both modes are passed before the umask.
constexpr mode_t kDirMode = 0744;
constexpr mode_t kNewFileMode = 0644;

using exception::Errorf;
using exception::PosixError;

}  // namespace

// Member order matters: parts_ and rules_ read settings_, which is built first, and cleaner_,
// declared last, is built after everything its job captures.
RotatingWriter::RotatingWriter(Settings settings, std::shared_ptr<const util::Clock> clock,
                               std::shared_ptr<FileSystem> fs)
    : settings_(std::move(settings)),
      parts_(SplitActivePath(settings_.path)),
      rules_{settings_.max_backups, settings_.max_age_days, settings_.compress},
      // The real clock lives for the whole process: shared without ownership.
      clock_(clock
                 ? std::move(clock)
                 : std::shared_ptr<const util::Clock>(std::shared_ptr<void>(), &util::RealClock())),
      fs_(fs ? std::move(fs) : Posix()),
      cleaner_([this](const std::atomic<bool>& stop) {
        // Each pass gets one clock reading, taken when the pass starts.
        RunCleanupPass(*fs_, parts_, clock_->Now(), rules_, stop);
      }) {}

// The worker is stopped before any member it uses is destroyed; the open file is closed when
// file_'s destructor runs afterwards.
RotatingWriter::~RotatingWriter() { cleaner_.Shutdown(); }

std::expected<size_t, Error> RotatingWriter::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  const auto length = static_cast<int64_t>(line.size());
  // Such a line could not fit even an empty file, so it is refused before any file is touched; a
  // line exactly at the limit is allowed.
  if (length > settings_.max_size_bytes) {
    return std::unexpected(
        Errorf("write length %d exceeds maximum file size %d", length, settings_.max_size_bytes));
  }
  if (!file_) {
    // The line's length goes along so that openFirst's size check includes it.
    if (Error err = openFirst(length)) return std::unexpected(err);
  }
  // Strictly greater: with limit 20, counted 11 and a 12-byte line, 23 passes the limit and
  // rotates, while a line bringing the total to exactly 20 stays in the current file.
  if (counted_ + length > settings_.max_size_bytes) {
    if (Error err = rotate()) return std::unexpected(err);
  }
  if (Error err = file_->Write(line)) return std::unexpected(err);
  // counted_ grows only after a successful write, so a failed line is never counted.
  counted_ += length;
  return line.size();
}

Error RotatingWriter::Close() {
  std::lock_guard lock(mu_);
  if (!file_) return {};
  // file_ is emptied before closing, so even a failed close leaves no file, and the next Write
  // reopens through openFirst.
  std::unique_ptr<File> file = std::move(file_);
  return file->Close();
}

Error RotatingWriter::openFirst(int64_t pending) {
  // The pass is requested even when opening then fails.
  cleaner_.Request();
  FSP_ASSIGN_OR_RETURN(const std::optional<FileInfo> info, fs_->Stat(settings_.path));
  if (!info) return createActive();
  // A directory in the active file's place is not ours to move away.
  if (info->is_dir) return PosixError("open", settings_.path, EISDIR);
  // Reaching the limit here already rotates: a file opened for appending
  // should have room for more than this one line.
  if (info->size + pending >= settings_.max_size_bytes) return rotate();
  // Opened without O_CREAT; if that fails, createActive moves whatever is at the path aside or
  // creates a new file.
  auto file = fs_->Open(settings_.path, O_WRONLY | O_APPEND, 0);
  if (!file) return createActive();
  file_ = std::move(*file);
  // The existing size counts against the limit, so appending goes on where the file ended.
  counted_ = info->size;
  return {};
}

Error RotatingWriter::rotate() {
  if (file_) {
    // Moved out first: if Close fails, file_ is already null and the next Write starts over as a
    // first write.
    std::unique_ptr<File> old = std::move(file_);
    FSP_RETURN_IF_ERROR(old->Close());
  }
  FSP_RETURN_IF_ERROR(createActive());
  // Requested only after a successful rotation; a failed one leaves it to the next first write.
  cleaner_.Request();
  return {};
}

Error RotatingWriter::createActive() {
  // Directories are made on every creation, so one removed meanwhile is made again.
  FSP_RETURN_IF_ERROR(fs_->MkdirAll(parts_.dir, kDirMode));
  FSP_ASSIGN_OR_RETURN(const std::optional<FileInfo> old, fs_->Stat(settings_.path));
  // createActive is also reached from rotate and from a failed open, so the directory check is
  // repeated here.
  if (old && old->is_dir) return PosixError("open", settings_.path, EISDIR);

  if (old) {
    FSP_ASSIGN_OR_RETURN(const backupName backup, freeBackupName());
    FSP_RETURN_IF_ERROR(fs_->Rename(settings_.path, backup.path));
    // Remembered so that a second rotation within the same millisecond starts probing after this
    // stamp.
    last_reading_ = backup.reading;
    last_stamp_ = backup.stamp;
  }
  FSP_ASSIGN_OR_RETURN(
      std::unique_ptr<File> file,
      fs_->Open(settings_.path, O_WRONLY | O_CREAT | O_TRUNC, old ? old->mode : kNewFileMode));
  if (old) {
    // The umask may have cut bits off at creation; the new file takes over
    // the old one's bits exactly.
    FSP_RETURN_IF_ERROR(fs_->Chmod(settings_.path, old->mode));
    // If Chmod or Chown fails, file_ stays null while the new empty file exists; the next Write
    // finds it through openFirst and appends to it.
    FSP_RETURN_IF_ERROR(fs_->Chown(settings_.path, old->uid, old->gid));
  }
  file_ = std::move(file);
  counted_ = 0;
  return {};
}

std::expected<RotatingWriter::backupName, Error> RotatingWriter::freeBackupName() {
  using std::chrono::milliseconds;
  // Floored to whole milliseconds, the step by which the stamp is moved on.
  const TimePoint reading = std::chrono::floor<milliseconds>(clock_->Now());
  TimePoint stamp = reading;
  // With two rotations at the same reading R, the first takes R and the second starts at R+1ms
  // instead of probing R again; once the clock moves on, probing starts at the new reading.
  if (reading == last_reading_ && last_stamp_ >= reading) stamp = last_stamp_ + milliseconds(1);
  for (;; stamp += milliseconds(1)) {
    std::string path = inDir(BackupFileName(parts_, stamp));
    FSP_ASSIGN_OR_RETURN(const std::optional<FileInfo> plain, fs_->Stat(path));
    // A stamp taken either plain or compressed is skipped, so neither a backup nor its gzip form
    // is overwritten.
    if (plain) continue;
    FSP_ASSIGN_OR_RETURN(const std::optional<FileInfo> compressed,
                         fs_->Stat(path + std::string(kCompressedSuffix)));
    if (compressed) continue;
    return backupName{std::move(path), reading, stamp};
  }
}

std::string RotatingWriter::inDir(const std::string& name) const {
  // Keeps one slash between directory and name even when the directory already ends with one.
  return parts_.dir.ends_with('/') ? parts_.dir + name : parts_.dir + "/" + name;
}

}  // namespace logfile
