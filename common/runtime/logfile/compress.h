// Compression of a rotated log file into a gzip file (RFC 1952) beside it.
//
// Thread-safe as far as the FileSystem is; meant for the background clean-up.
#pragma once

#include <atomic>
#include <string>

#include "common/runtime/logfile/filesystem.h"

namespace logfile {

// Compresses source into destination at zlib's default level: destination
// takes over source's permission bits, owner and group, is flushed to disk and
// closed, and only then is source deleted. On any failure (or when stop turns
// true between blocks) source stays where it is and destination is removed,
// so no half-written compressed file is left behind.
Error CompressFile(FileSystem& fs, const std::string& source, const std::string& destination,
                   const std::atomic<bool>& stop);

}  // namespace logfile
