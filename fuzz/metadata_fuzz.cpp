/*
 * Checks the build metadata decoder on arbitrary bytes, decoding onto a record whose fields are
 * all set. Any error must carry kErrorPrefix, and input that nlohmann rejects as JSON must be
 * refused without touching the record. For JSON input, decoding again over the first result must
 * change nothing and give the same error. The decoded record, written back by document, must
 * decode into an empty record equal to it under sameRecord.
 */
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/app/metadata_decode.h"
#include "common/json/writer.h"
#include "fuzz/fuzz_targets.h"

namespace fuzz {
namespace {

// Every error from DecodeMetadata must start with this text.
constexpr std::string_view kErrorPrefix = "decoding metadata: ";

// A record with every field set, so that a field the document leaves alone
// shows.
app::Metadata startingRecord() {
  app::Metadata m;
  m.FixedFileInfo.FileVersion = {1, 2, 3, 4};
  m.FixedFileInfo.ProductVersion = {5, 6, 7, 8};
  m.FixedFileInfo.FileType = "01";
  m.StringFileInfo = {"description", "copyright", "file", "9.9.9", "product"};
  m.RunningSince = {1'700'000'000, 5, 3600};
  m.CompiledOn = {1'600'000'000, 0, 0};
  m.BuildSHA = "sha";
  return m;
}

bool sameVersion(const app::SymanticVersion& a, const app::SymanticVersion& b) {
  return a.Major == b.Major && a.Minor == b.Minor && a.Patch == b.Patch && a.Build == b.Build;
}

// Compares every field of the record one by one; the two times are compared with their own
// operator==.
bool sameRecord(const app::Metadata& a, const app::Metadata& b) {
  const auto& fa = a.FixedFileInfo;
  const auto& fb = b.FixedFileInfo;
  const auto& sa = a.StringFileInfo;
  const auto& sb = b.StringFileInfo;
  return sameVersion(fa.FileVersion, fb.FileVersion) &&
         sameVersion(fa.ProductVersion, fb.ProductVersion) && fa.FileType == fb.FileType &&
         sa.Description == sb.Description && sa.Copyright == sb.Copyright &&
         sa.Filename == sb.Filename && sa.ProductVersion == sb.ProductVersion &&
         sa.ProductName == sb.ProductName && a.RunningSince == b.RunningSince &&
         a.CompiledOn == b.CompiledOn && a.BuildSHA == b.BuildSHA;
}

void writeVersion(json::Writer& w, std::string_view key, const app::SymanticVersion& v) {
  w.Key(key);
  w.BeginObject();
  w.Key("major");
  w.Int(v.Major);
  w.Key("minor");
  w.Int(v.Minor);
  w.Key("patch");
  w.Int(v.Patch);
  w.Key("build");
  w.Int(v.Build);
  w.EndObject();
}

void writeText(json::Writer& w, std::string_view key, std::string_view text) {
  w.Key(key);
  w.String(text);
}

// The document that describes m, or the error of a time it cannot write.
std::expected<std::string, exception::Error> document(const app::Metadata& m) {
  json::Writer w;
  w.BeginObject();
  w.Key("FixedFileInfo");
  w.BeginObject();
  writeVersion(w, "FileVersion", m.FixedFileInfo.FileVersion);
  writeVersion(w, "ProductVersion", m.FixedFileInfo.ProductVersion);
  writeText(w, "FileType", m.FixedFileInfo.FileType);
  w.EndObject();
  w.Key("StringFileInfo");
  w.BeginObject();
  writeText(w, "FileDescription", m.StringFileInfo.Description);
  writeText(w, "LegalCopyright", m.StringFileInfo.Copyright);
  writeText(w, "OriginalFilename", m.StringFileInfo.Filename);
  writeText(w, "ProductVersion", m.StringFileInfo.ProductVersion);
  writeText(w, "ProductName", m.StringFileInfo.ProductName);
  w.EndObject();
  // Both times go through the writer's Time, which can refuse a value; the error is returned at
  // once instead of a partial document.
  for (const auto& [key, time] :
       {std::pair{"RunningSince", &m.RunningSince}, std::pair{"CompiledOn", &m.CompiledOn}}) {
    w.Key(key);
    if (exception::Error err = w.Time(time->seconds, time->nanos, time->utc_offset_seconds); err) {
      return std::unexpected(err);
    }
  }
  writeText(w, "BuildSHA", m.BuildSHA);
  w.EndObject();
  return w.Take();
}

}  // namespace

std::string MetadataOneInput(std::string_view data) {
  const app::Metadata start = startingRecord();
  app::Metadata once = start;
  // Decodes onto a copy, so start stays as a reference for fields the document leaves alone.
  const exception::Error first = app::DecodeMetadata(data, once);
  if (first && !first.Message().starts_with(kErrorPrefix)) {
    return "error without the decoding prefix: " + first.Message();
  }
  // nlohmann's accept serves as an independent judge of JSON syntax: text it rejects must make the
  // decoder fail before it sets any field.
  if (!nlohmann::json::accept(data)) {
    if (!first) return "a document that is not JSON was accepted";
    if (!sameRecord(once, start)) return "a document that is not JSON changed the record";
    return {};
  }

  // Decoding only ever sets fields from the document, so a second pass over
  // its own result changes nothing and finds the same first problem.
  app::Metadata twice = once;
  // The second pass starts from the first pass's result, so a field that gets set differently each
  // time shows up as a difference.
  const exception::Error second = app::DecodeMetadata(data, twice);
  if (!sameRecord(twice, once)) return "decoding twice differs from decoding once";
  // Comparing messages also covers the case where neither pass has an error, since both messages
  // must then match.
  if (second.Message() != first.Message()) return "decoding twice gives another error";

  // The record, written out with the documented keys, reads back whole.
  auto written = document(once);
  // Any time the decoder accepted must also be writable by the writer.
  if (!written) return "a decoded time cannot be written: " + written.error().Message();
  // A default record, so that sameRecord below holds only if the written document sets every field
  // again.
  app::Metadata again;
  if (exception::Error err = app::DecodeMetadata(*written, again); err) {
    return "the written document is refused: " + err.Message();
  }
  if (!sameRecord(again, once)) return "the written document reads back differently";
  return {};
}

}  // namespace fuzz
