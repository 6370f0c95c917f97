/*
 * Turns Entry records into the reply's JSON array by feeding one json::Writer. EncodeEntries opens
 * the array, writeEntry writes the fixed keys and passes the attributes to writeAttributes, and
 * writeAttributes passes each time to writeTime. A time error climbs back through every level.
 * EncodeEntries then returns only that error and drops the writer's partial text.
 */
#include "apimodel/resourceModel/serverMonitoring/filesystem/entry_json.h"

#include <optional>
#include <string_view>

#include "common/json/writer.h"

namespace filesystem {
namespace {

exception::Error writeTime(json::Writer& w, std::string_view key, const std::optional<Time>& time) {
  // An absent time writes neither key nor value, so the key is left out entirely.
  if (!time) return {};
  w.Key(key);
  return w.Time(time->Seconds, time->Nanos, /*utc_offset_seconds=*/0);
}

exception::Error writeAttributes(json::Writer& w, const Attributes& a) {
  w.BeginObject();
  if (a.IsDirectory) {
    w.Key("isDirectory");
    w.Bool(true);
  }
  w.Key("sizeInBytes");
  w.Int(a.SizeInBytes);
  // A time error leaves this object unclosed, but that text is never returned because the whole
  // result is discarded.
  FSP_RETURN_IF_ERROR(writeTime(w, "created", a.Created));
  FSP_RETURN_IF_ERROR(writeTime(w, "lastModified", a.LastModified));
  FSP_RETURN_IF_ERROR(writeTime(w, "lastAccessed", a.LastAccessed));
  if (!a.FileVersion.empty()) {
    w.Key("fileVersion");
    w.String(a.FileVersion);
  }
  if (!a.ProductVersion.empty()) {
    w.Key("productVersion");
    w.String(a.ProductVersion);
  }
  if (a.FileCount != 0) {
    w.Key("fileCount");
    w.Int(a.FileCount);
  }
  if (a.DirCount != 0) {
    w.Key("dirCount");
    w.Int(a.DirCount);
  }
  w.EndObject();
  return {};
}

exception::Error writeEntry(json::Writer& w, const Entry& entry) {
  w.BeginObject();
  w.Key("path");
  w.String(entry.Path);
  w.Key("exists");
  w.Bool(entry.Exists);
  w.Key("platform");
  w.String(entry.Platform);
  if (entry.Attributes) {
    w.Key("attributes");
    FSP_RETURN_IF_ERROR(writeAttributes(w, *entry.Attributes));
  }
  w.EndObject();
  return {};
}

}  // namespace

std::expected<std::string, exception::Error> EncodeEntries(std::span<const Entry> entries) {
  json::Writer w;
  w.BeginArray();
  for (const Entry& entry : entries) {
    if (exception::Error err = writeEntry(w, entry); err) return std::unexpected(std::move(err));
  }
  w.EndArray();
  return w.Take();
}

}  // namespace filesystem
