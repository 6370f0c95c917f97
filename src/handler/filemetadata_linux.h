// Linux file details of an entry: its times from the stat record.
#pragma once

#include <sys/stat.h>

#include "apimodel/resourceModel/serverMonitoring/filesystem/entry.h"

namespace handler {

// Sets LastModified (st_mtim) and LastAccessed (st_atim) of the entry's
// attributes, in UTC; sets nothing else.
// REQUIRES: entry.Attributes is present; status was taken following links.
void gatherFileDetails(filesystem::Entry& entry, const struct stat& status);

}  // namespace handler
