#include "src/model/config_decode.h"

#include "common/jsondecode/jsondecode.h"

namespace model {
namespace {

using jsondecode::Value;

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

// Decodes the member for key, if any, as an object holding one text field.
exception::Error decodeTextObject(const Value& object, std::string_view key,
                                  std::string_view member_key, std::string& field) {
  const Value* value = jsondecode::Member(object, key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_object()) return typeError(*value, key, "object");
  return decodeText(*value, member_key, field);
}

}  // namespace

exception::Error decodeConfig(std::string_view text, FileSystemPluginConfig& config) {
  auto parsed = jsondecode::ParseFirstValue(text);
  if (!parsed) return parsed.error();
  const Value& root = *parsed;
  if (root.is_null()) return {};
  if (!root.is_object()) return typeError(root, "configuration", "object");

  FSP_RETURN_IF_ERROR(decodeTextObject(root, "pluginPath", "command", config.PluginPath.Command));
  FSP_RETURN_IF_ERROR(decodeTextObject(root, "agentPath", "data", config.AgentPath.Data));
  FSP_RETURN_IF_ERROR(decodeText(root, "requestTimeout", config.RequestTimeout));
  FSP_RETURN_IF_ERROR(decodeText(root, "logLevel", config.LogLevel));
  return {};
}

}  // namespace model
