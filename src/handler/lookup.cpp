// Looking one path up: status, times, and for a directory its total size and
// the counts of its direct entries.
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "src/handler/command.h"
#include "src/handler/duration.h"
#include "src/handler/filemetadata_linux.h"

namespace handler {

void Command::gatherFileMetaData(const std::string& path, const PathFacts& facts,
                                 filesystem::Entry& entry) {
  // An unset step in facts means its lookup had not finished, and is reported as the query
  // deadline having passed; a step that failed is logged and ends the gathering, keeping the
  // fields already set.
  if (!facts.status) {
    logger_->Error(transactionID_, "ErrProcessingTask",
                   "target file or directory: %s, was not examined: %s", path, deadlineError());
    return;
  }
  // A failed stat, such as a missing path, is only a debug line, and the entry gets no attributes.
  if (!*facts.status) {
    logger_->Debug(transactionID_, "target file or directory: %s, was not founded with error: %s",
                   path, exception::PosixError("stat", path, facts.status->error()));
    return;
  }
  const struct stat& status = **facts.status;
  entry.Exists = true;
  entry.Attributes.emplace();
  gatherFileDetails(entry, status);
  entry.Attributes->IsDirectory = S_ISDIR(status.st_mode);
  // For a file the stat size is final; for a directory the walk's total replaces it below.
  entry.Attributes->SizeInBytes = status.st_size;
  if (!entry.Attributes->IsDirectory) return;

  // One walk gives both the total size and, when the root itself is a
  // directory (not a link to one), the counts of its direct entries, so the
  // directory is not listed twice.
  const std::expected<fswalk::Summary, Error> summary =
      facts.walk ? *facts.walk : std::unexpected(deadlineError());
  if (!summary) {
    logger_->Error(transactionID_, "ErrProcessingTask",
                   "gathering size for directory: %s, with error: %s", path, summary.error());
    return;
  }
  // A saturated total stopped at the int64 maximum; it is still reported, with a warning.
  if (summary->saturated) {
    logger_->Warn(transactionID_,
                  "size of directory %s exceeds the largest reportable size; reported as %d", path,
                  std::numeric_limits<int64_t>::max());
  }
  warnUnreadable(*summary);
  entry.Attributes->SizeInBytes = summary->total_size;

  std::expected<DirCounts, Error> counts;
  // When the walk listed the root itself, its direct counts come with the summary; otherwise they
  // come from the separate count of a linked directory.
  if (summary->root_listed) {
    counts = DirCounts{summary->direct_files, summary->direct_dirs};
  } else if (!facts.counts) {
    counts = std::unexpected(deadlineError());
  } else if (!*facts.counts) {
    const CountFailure& failure = facts.counts->error();
    logger_->Error(transactionID_, "ErrFetchingData",
                   failure.opening ? "Error while opening the directory"
                                   : "Error while reading the directory");
    counts = std::unexpected(failure.error);
  } else {
    counts = **facts.counts;
  }
  // A count failure leaves FileCount and DirCount unset while the walked size stays.
  if (!counts) {
    logger_->Error(transactionID_, "ErrFetchingData", "Error while getting file count; error: %s",
                   counts.error());
    return;
  }
  entry.Attributes->FileCount = counts->files;
  entry.Attributes->DirCount = counts->dirs;
}

Error Command::deadlineError() const {
  // An unset query timeout is formatted as zero.
  return exception::Errorf("query deadline of %s passed",
                           formatDuration(query_timeout_.value_or(std::chrono::nanoseconds(0))));
}

// Names at most kUnreadableLinesPerRequest directories across the whole request and counts the
// rest. For example, with the limit already used, a summary naming 3 of 5 unreadable directories
// adds 3 + (5 − 3) = 5 to unreadable_counted_.
void Command::warnUnreadable(const fswalk::Summary& summary) {
  for (const std::string& directory : summary.unreadable) {
    if (unreadable_named_ < kUnreadableLinesPerRequest) {
      logger_->Warn(transactionID_, "skipped unreadable directory: %s", directory);
      ++unreadable_named_;
    } else {
      ++unreadable_counted_;
    }
  }
  unreadable_counted_ += summary.unreadable_count - static_cast<int64_t>(summary.unreadable.size());
}

}  // namespace handler
