/*
 * Builds the version report from process metadata and writes it out as compact JSON. VersionOf
 * copies fields from a Metadata record. CreateVersion reads the process-wide metadata, passes any
 * decoding error upward and otherwise hands the record to VersionOf. EncodeVersion writes the
 * fields under fixed keys in a fixed order. WriteVersion runs both steps and sends the text
 * through an io::Writer in one call.
 */
#include "common/app/version.h"

#include "common/json/writer.h"

namespace app {

// LastModifiedOn is never assigned here, so it keeps its default Time, which the encoder writes as
// 0001-01-01T00:00:00Z.
Version VersionOf(const Metadata& metadata) {
  Version version;
  version.Name = metadata.StringFileInfo.Filename;
  version.FileVersion = metadata.FixedFileInfo.FileVersion.String();
  version.ProductVersion = metadata.StringFileInfo.ProductVersion;
  version.BuildSHA = metadata.BuildSHA;
  version.CompiledOn = metadata.CompiledOn;
  version.RunningSince = metadata.RunningSince;
  return version;
}

std::expected<Version, exception::Error> CreateVersion() {
  const auto [metadata, err] = GetMetadata();
  if (err) return std::unexpected(err);
  return VersionOf(metadata);
}

std::expected<std::string, exception::Error> EncodeVersion(const Version& version) {
  json::Writer w;
  const auto time = [&w](std::string_view key, const Time& t) {
    w.Key(key);
    return w.Time(t.seconds, t.nanos, t.utc_offset_seconds);
  };
  w.BeginObject();
  w.Key("name");
  w.String(version.Name);
  w.Key("file_version");
  w.String(version.FileVersion);
  w.Key("product_version");
  w.String(version.ProductVersion);
  // On a time that cannot be written, the partly built object is dropped and only the error is
  // returned.
  if (exception::Error err = time("lastModifiedOn", version.LastModifiedOn))
    return std::unexpected(err);
  w.Key("build_sha");
  w.String(version.BuildSHA);
  if (exception::Error err = time("compiled_on", version.CompiledOn)) return std::unexpected(err);
  if (exception::Error err = time("running_since", version.RunningSince))
    return std::unexpected(err);
  w.EndObject();
  return w.Take();
}

exception::Error WriteVersion(io::Writer& w) {
  FSP_ASSIGN_OR_RETURN(const Version version, CreateVersion());
  FSP_ASSIGN_OR_RETURN(const std::string encoded, EncodeVersion(version));
  auto written = w.Write(encoded);
  // The byte count of the single write is discarded; only its error is returned.
  return written ? exception::Error() : written.error();
}

}  // namespace app
