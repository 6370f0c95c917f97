// The three text values the build fixes: the metadata document (JSON), the
// build time (RFC 1123 with a numeric zone) and the commit identifier.
//
// The definition is generated at configure time from the version numbers,
// names and commit of cmake/BuildInfo.cmake. Thread-safe: constant texts.
#pragma once

#include <string_view>

namespace app {

struct BuildValues {
  std::string_view metadata_document;
  std::string_view build_time;
  std::string_view build_sha;
};

// The values compiled into this program.
BuildValues CompiledBuildValues();

}  // namespace app
