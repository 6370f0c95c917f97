// The JSON form of the reply body: a compact array of Entry objects.
//
// Keys follow field order. "isDirectory" is written only when true,
// "created", "lastModified" and "lastAccessed" only when present,
// "fileVersion" and "productVersion" only when not empty, "fileCount" and
// "dirCount" only when not 0, and "attributes" only when present. Times are
// RFC 3339 strings in UTC; an empty list is [].
//
// Thread-safe: a pure function of its argument.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "apimodel/resourceModel/serverMonitoring/filesystem/entry.h"
#include "common/exception/error.h"

namespace filesystem {

// Returns the JSON text of entries, in order. Fails, writing nothing, when a
// time cannot be written (its year is outside 0..9999 or its nanoseconds out
// of range).
std::expected<std::string, exception::Error> EncodeEntries(std::span<const Entry> entries);

}  // namespace filesystem
