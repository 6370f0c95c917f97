// The build metadata record: version numbers and names from the build's
// metadata document, the build time, the commit identifier and the time the
// record was made.
//
// GetMetadata returns the one process-wide record, created on first use and
// never changed afterwards. MetadataCache does the same work from given build
// values, clock and output, so that tests can supply their own.
//
// Thread-safety: none. Start-up creates the record on the main thread before
// any other thread exists; afterwards it is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/app/build_values.h"
#include "common/app/time.h"
#include "common/exception/error.h"
#include "common/io/io.h"

namespace app {

// A four-part version number; JSON names "major", "minor", "patch", "build".
struct SymanticVersion {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;
  int64_t Build = 0;

  // "Major.Minor.Patch.Build" in decimal.
  std::string String() const;
};

struct FixedFileInfo {
  SymanticVersion FileVersion;     // "FileVersion"
  SymanticVersion ProductVersion;  // "ProductVersion"
  std::string FileType;            // "FileType"
};

struct StringFileInfo {
  std::string Description;     // "FileDescription"
  std::string Copyright;       // "LegalCopyright"
  std::string Filename;        // "OriginalFilename"
  std::string ProductVersion;  // "ProductVersion"
  std::string ProductName;     // "ProductName"
};

struct Metadata {
  app::FixedFileInfo FixedFileInfo;    // "FixedFileInfo"
  app::StringFileInfo StringFileInfo;  // "StringFileInfo"
  Time RunningSince;                   // "RunningSince": when the record was made
  Time CompiledOn;                     // "CompiledOn": the build time
  std::string BuildSHA;                // "BuildSHA": the commit identifier
};

// The record and the error of decoding the metadata document. The record is
// usable even when err is set: it holds whatever the document filled in.
struct MetadataResult {
  const Metadata& metadata;
  exception::Error err;
};

// Makes the record on the first Get and keeps it.
class MetadataCache {
 public:
  // out receives the one line of a build time that does not parse.
  // REQUIRES: clock and out outlive the cache.
  MetadataCache(BuildValues values, const util::Clock& clock, io::Writer& out)
      : values_(values), clock_(clock), out_(out) {}

  // The first call reads the clock once for RunningSince (at the host's
  // local offset), parses the build time (on failure it writes the error's
  // text as one line to out and takes the clock's reading instead), keeps the
  // record and then decodes the document over it, returning the decoding
  // error. Later calls return the kept record with no error.
  MetadataResult Get();

 private:
  BuildValues values_;
  const util::Clock& clock_;
  io::Writer& out_;
  std::optional<Metadata> metadata_;
};

// The process-wide record, from the compiled-in build values, the real clock
// and standard output.
MetadataResult GetMetadata();

}  // namespace app
