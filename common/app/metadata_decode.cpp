/*
 * Parses the metadata JSON once and walks it with a decoder that copies each recognized value into
 * the record, one field at a time in a fixed order. Absent members and nulls leave fields as they
 * are. A value of the wrong type, an out-of-range integer or an unparsable time is skipped, and
 * only the first such problem becomes the returned error. Text that is not JSON fails before
 * anything is written.
 */
#include "common/app/metadata_decode.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "common/app/time_parse.h"
#include "common/jsondecode/jsondecode.h"

namespace app {
namespace {

using Json = jsondecode::Value;

// Numbers show their value and other types only their type name: 1.5 gives "number 1.5" and a
// string gives "string".
std::string describe(const Json& value) {
  if (value.is_number()) return "number " + value.dump();
  return value.type_name();
}

// Walks the document; keeps the first problem and carries on past it.
class decoder {
 public:
  // A null document leaves everything unchanged and reports no error; members are visited in this
  // order, which decides which problem is reported first.
  void Metadata(const Json& value, app::Metadata& out) {
    if (!object(value, "document")) return;
    fixedFileInfo(jsondecode::Member(value, "FixedFileInfo"), out.FixedFileInfo);
    stringFileInfo(jsondecode::Member(value, "StringFileInfo"), out.StringFileInfo);
    time(jsondecode::Member(value, "RunningSince"), out.RunningSince, "RunningSince");
    time(jsondecode::Member(value, "CompiledOn"), out.CompiledOn, "CompiledOn");
    text(jsondecode::Member(value, "BuildSHA"), out.BuildSHA, "BuildSHA");
  }

  const exception::Error& Err() const { return err_; }

 private:
  void fixedFileInfo(const Json* value, FixedFileInfo& out) {
    if (!value || !object(*value, "FixedFileInfo")) return;
    version(jsondecode::Member(*value, "FileVersion"), out.FileVersion,
            "FixedFileInfo.FileVersion");
    version(jsondecode::Member(*value, "ProductVersion"), out.ProductVersion,
            "FixedFileInfo.ProductVersion");
    text(jsondecode::Member(*value, "FileType"), out.FileType, "FixedFileInfo.FileType");
  }

  void stringFileInfo(const Json* value, StringFileInfo& out) {
    if (!value || !object(*value, "StringFileInfo")) return;
    text(jsondecode::Member(*value, "FileDescription"), out.Description,
         "StringFileInfo.FileDescription");
    text(jsondecode::Member(*value, "LegalCopyright"), out.Copyright,
         "StringFileInfo.LegalCopyright");
    text(jsondecode::Member(*value, "OriginalFilename"), out.Filename,
         "StringFileInfo.OriginalFilename");
    text(jsondecode::Member(*value, "ProductVersion"), out.ProductVersion,
         "StringFileInfo.ProductVersion");
    text(jsondecode::Member(*value, "ProductName"), out.ProductName, "StringFileInfo.ProductName");
  }

  void version(const Json* value, SymanticVersion& out, const std::string& path) {
    if (!value || !object(*value, path)) return;
    integer(jsondecode::Member(*value, "major"), out.Major, path + ".major");
    integer(jsondecode::Member(*value, "minor"), out.Minor, path + ".minor");
    integer(jsondecode::Member(*value, "patch"), out.Patch, path + ".patch");
    integer(jsondecode::Member(*value, "build"), out.Build, path + ".build");
  }

  // True for an object; null is skipped quietly, anything else is a problem.
  bool object(const Json& value, std::string_view path) {
    if (value.is_object()) return true;
    if (!value.is_null()) wrongType(path, "an object", value);
    return false;
  }

  void integer(const Json* value, int64_t& out, std::string_view path) {
    // A null pointer (no such member) and a JSON null both keep the field's current value.
    if (!value || value->is_null()) return;
    // Unsigned is tested first because values above INT64_MAX, such as 9223372036854775808, cannot
    // be read as int64_t and must be rejected instead.
    if (value->is_number_unsigned()) {
      const uint64_t number = value->get<uint64_t>();
      if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        wrongType(path, "a 64-bit integer", *value);
        return;
      }
      out = static_cast<int64_t>(number);
    } else if (value->is_number_integer()) {
      out = value->get<int64_t>();
    } else {
      // Floats, strings, booleans and other types land here: 1.5 reports "wants an integer, found
      // number 1.5".
      wrongType(path, "an integer", *value);
    }
  }

  void text(const Json* value, std::string& out, std::string_view path) {
    if (!value || value->is_null()) return;
    if (!value->is_string()) {
      wrongType(path, "a string", *value);
      return;
    }
    out = value->get<std::string>();
  }

  void time(const Json* value, Time& out, std::string_view path) {
    if (!value || value->is_null()) return;
    if (!value->is_string()) {
      wrongType(path, "an RFC 3339 time string", *value);
      return;
    }
    auto parsed = ParseRFC3339(value->get<std::string>());
    if (!parsed) {
      // Prefixes the parser's own message with the field path, as in "decoding metadata:
      // CompiledOn: ...".
      keep(exception::Errorf("decoding metadata: %s: %s", path, parsed.error().Message()));
      return;
    }
    out = *parsed;
  }

  // Messages read "decoding metadata: PATH wants TYPE, found DESCRIPTION".
  void wrongType(std::string_view path, std::string_view want, const Json& found) {
    keep(
        exception::Errorf("decoding metadata: %s wants %s, found %s", path, want, describe(found)));
  }

  void keep(exception::Error err) {
    // Later problems are dropped, so the error names the earliest bad field in walk order.
    if (!err_) err_ = std::move(err);
  }

  exception::Error err_;
};

}  // namespace

exception::Error DecodeMetadata(std::string_view document, Metadata& into) {
  Json value;
  try {
    // Empty input, an unclosed "{" or text trailing the value throws here, before the record is
    // touched.
    value = Json::parse(document);
  } catch (const Json::exception& e) {
    return exception::Errorf("decoding metadata: %s", e.what());
  }
  decoder d;
  d.Metadata(value, into);
  return d.Err();
}

}  // namespace app
