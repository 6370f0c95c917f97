/*
 * Copies a stat record's modification and access times, as seconds and nanoseconds, into an
 * entry's attributes; nothing else of the record is used.
 */
#include "src/handler/filemetadata_linux.h"

namespace handler {
namespace {

filesystem::Time fromTimespec(const struct timespec& ts) {
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

}  // namespace

void gatherFileDetails(filesystem::Entry& entry, const struct stat& status) {
  entry.Attributes->LastModified = fromTimespec(status.st_mtim);
  entry.Attributes->LastAccessed = fromTimespec(status.st_atim);
}

}  // namespace handler
