#include "common/app/metadata.h"

#include "common/app/metadata_decode.h"
#include "common/app/time_parse.h"
#include "common/format/format.h"

namespace app {

std::string SymanticVersion::String() const {
  return format::Sprintf("%v.%v.%v.%v", Major, Minor, Patch, Build);
}

MetadataResult MetadataCache::Get() {
  if (metadata_) return {*metadata_, {}};

  const Time now = LocalTime(clock_.Now());
  Time compiled_on;
  if (auto parsed = ParseRFC1123Z(values_.build_time)) {
    compiled_on = *parsed;
  } else {
    // Nobody can act on a failed write of this notice.
    (void)out_.Write(parsed.error().Message() + "\n");
    compiled_on = now;
  }
  Metadata& metadata = metadata_.emplace();
  metadata.RunningSince = now;
  metadata.CompiledOn = compiled_on;
  metadata.BuildSHA = std::string(values_.build_sha);

  // Kept before decoding: a document that fails to decode still leaves a
  // record that later calls return without an error.
  exception::Error err = DecodeMetadata(values_.metadata_document, metadata);
  return {metadata, err};
}

MetadataResult GetMetadata() {
  static io::FdWriter standard_output(1, "standard output");
  static MetadataCache cache(CompiledBuildValues(), util::RealClock(), standard_output);
  return cache.Get();
}

}  // namespace app
