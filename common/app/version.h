// The version report that the Version command prints: names, versions, the
// commit and the build and start times, as one compact JSON object.
//
// Thread-safety: CreateVersion and WriteVersion read the process-wide
// metadata, which start-up creates first (see metadata.h); VersionOf and
// EncodeVersion are pure.
#pragma once

#include <expected>
#include <string>

#include "common/app/metadata.h"
#include "common/app/time.h"
#include "common/exception/error.h"
#include "common/io/io.h"

namespace app {

// JSON keys in field order; the column names (cql) are kept for reference,
// nothing reads them.
struct Version {
  std::string Name;            // "name", cql "component_name"
  std::string FileVersion;     // "file_version", cql "component_version"
  std::string ProductVersion;  // "product_version", cql "product_version"
  Time LastModifiedOn;         // "lastModifiedOn", cql "lastmodifiedon": always the zero time
  std::string BuildSHA;        // "build_sha", cql "build_sha"
  Time CompiledOn;             // "compiled_on", cql "compiled_on"
  Time RunningSince;           // "running_since", cql "running_since"
};

// The report of a metadata record.
Version VersionOf(const Metadata& metadata);

// The report of the process-wide metadata, or the metadata's decoding error.
std::expected<Version, exception::Error> CreateVersion();

// Compact JSON with the keys in field order and times in RFC 3339. Fails only
// for a time whose year cannot be written.
std::expected<std::string, exception::Error> EncodeVersion(const Version& version);

// Writes the encoded report of CreateVersion to w in one write, without a
// line end.
exception::Error WriteVersion(io::Writer& w);

}  // namespace app
