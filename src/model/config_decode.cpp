/*
 * Decodes the configuration file's JSON text over a record whose existing values stand unless the
 * file gives a non-null value of the right type. Each helper looks up one member with
 * jsondecode::Member, returns no error when the member is missing or null, returns a one-line type
 * error when the kind differs, and otherwise overwrites the field. decodeConfig parses only the
 * first JSON value and decodes the keys in a fixed order, stopping at the first error. Fields
 * decoded before that error have already been changed in the caller's record.
 */
#include "src/model/config_decode.h"

#include "common/jsondecode/jsondecode.h"
#include "src/model/config_values.h"

namespace model {
namespace {

using jsondecode::Value;

// Produces the text the tests match, for example a string given for oneFileSystem yields: cannot
// decode string into "oneFileSystem" (want boolean).
exception::Error typeError(const Value& value, std::string_view key, std::string_view want) {
  return exception::Errorf("cannot decode %s into %q (want %s)", jsondecode::TypeName(value), key,
                           want);
}

// Decodes the member for key, if any, into a text field; null leaves it.
exception::Error decodeText(const Value& object, std::string_view key, std::string& field) {
  const Value* value = jsondecode::Member(object, key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) return typeError(*value, key, "string");
  field = value->get<std::string>();
  return {};
}

// Decodes the member for key, if any, into a boolean field; null leaves it.
exception::Error decodeBool(const Value& object, std::string_view key, bool& field) {
  const Value* value = jsondecode::Member(object, key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_boolean()) return typeError(*value, key, "boolean");
  field = value->get<bool>();
  return {};
}

// Decodes the member for key, if any, into the walk's thread count.
exception::Error decodeWalkThreads(const Value& object, std::string_view key, int64_t& field) {
  const Value* value = jsondecode::Member(object, key);
  if (value == nullptr || value->is_null()) return {};
  // A non-negative integer is capped at kMaxWalkThreads while still unsigned, so a value above the
  // int64_t range cannot wrap negative when cast. The value passed to CheckWalkThreads is then at
  // least 0, so calling .value() cannot throw. For example, 100000 becomes 64.
  if (value->is_number_unsigned()) {
    field = CheckWalkThreads(value->get<uint64_t>() > static_cast<uint64_t>(kMaxWalkThreads)
                                 ? kMaxWalkThreads
                                 : static_cast<int64_t>(value->get<uint64_t>()))
                .value();
    return {};
  }
  // Negative integers reach this point and are rejected by CheckWalkThreads. A fraction such as
  // 1.5 is not an integer, so it gets the type error instead.
  if (!value->is_number_integer()) return typeError(*value, key, "integer");
  auto checked = CheckWalkThreads(value->get<int64_t>());
  if (!checked) return exception::Errorf("%q: %s", key, checked.error());
  field = *checked;
  return {};
}

// Decodes the member for key, if any, as an object holding one text field.
exception::Error decodeTextObject(const Value& object, std::string_view key,
                                  std::string_view member_key, std::string& field) {
  const Value* value = jsondecode::Member(object, key);
  if (value == nullptr || value->is_null()) return {};
  // The inner lookup uses member_key, so an error about a wrong inner type names "command" or
  // "data" rather than the outer key.
  if (!value->is_object()) return typeError(*value, key, "object");
  return decodeText(*value, member_key, field);
}

}  // namespace

exception::Error decodeConfig(std::string_view text, FileSystemPluginConfig& config) {
  // Text after the first value is ignored, so {"requestTimeout":"3s"} trailing {garbage still
  // decodes. Empty or blank text fails inside the parser.
  auto parsed = jsondecode::ParseFirstValue(text);
  if (!parsed) return parsed.error();
  const Value& root = *parsed;
  if (root.is_null()) return {};
  // A top-level array such as [] gives: cannot decode array into "configuration" (want object).
  if (!root.is_object()) return typeError(root, "configuration", "object");

  // If a later key fails, any paths decoded here stay changed in config.
  FSP_RETURN_IF_ERROR(decodeTextObject(root, "pluginPath", "command", config.PluginPath.Command));
  FSP_RETURN_IF_ERROR(decodeTextObject(root, "agentPath", "data", config.AgentPath.Data));
  FSP_RETURN_IF_ERROR(decodeText(root, "requestTimeout", config.RequestTimeout));
  FSP_RETURN_IF_ERROR(decodeText(root, "logLevel", config.LogLevel));
  FSP_RETURN_IF_ERROR(decodeText(root, "queryTimeout", config.QueryTimeout));
  FSP_RETURN_IF_ERROR(decodeBool(root, "oneFileSystem", config.OneFileSystem));
  FSP_RETURN_IF_ERROR(decodeBool(root, "skipUnreadable", config.SkipUnreadable));
  FSP_RETURN_IF_ERROR(decodeBool(root, "countHardLinksOnce", config.CountHardLinksOnce));
  FSP_RETURN_IF_ERROR(decodeWalkThreads(root, "walkThreads", config.WalkThreads));
  FSP_RETURN_IF_ERROR(decodeBool(root, "backgroundPriority", config.BackgroundPriority));
  return {};
}

}  // namespace model
