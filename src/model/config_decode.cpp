#include "src/model/config_decode.h"

#include <array>

#include "common/jsondecode/jsondecode.h"

namespace model {
namespace {

using jsondecode::Value;

exception::Error typeError(const Value& value, std::string_view key, std::string_view want) {
  return exception::Errorf("cannot decode %s into %q (want %s)", jsondecode::TypeName(value), key,
                           want);
}

exception::Error decodeText(const Value& value, std::string_view key, std::string& field) {
  if (value.is_null()) return {};
  if (!value.is_string()) return typeError(value, key, "string");
  field = value.get<std::string>();
  return {};
}

// Decodes an object whose members are all text fields.
template <size_t N>
exception::Error decodeTextObject(const Value& value, std::string_view key,
                                  const std::array<std::string_view, N>& keys,
                                  const std::array<std::string*, N>& fields) {
  if (value.is_null()) return {};
  if (!value.is_object()) return typeError(value, key, "object");
  for (const auto& [member, member_value] : value.items()) {
    const int index = jsondecode::MatchField(member, keys);
    if (index < 0) continue;
    FSP_RETURN_IF_ERROR(decodeText(member_value, keys[index], *fields[index]));
  }
  return {};
}

}  // namespace

exception::Error decodeConfig(std::string_view text, FileSystemPluginConfig& config) {
  auto parsed = jsondecode::ParseFirstValue(text);
  if (!parsed) return parsed.error();
  const Value& root = *parsed;
  if (root.is_null()) return {};
  if (!root.is_object()) return typeError(root, "configuration", "object");

  static constexpr std::array<std::string_view, 4> kKeys = {"pluginPath", "agentPath",
                                                            "requestTimeout", "logLevel"};
  for (const auto& [key, value] : root.items()) {
    switch (jsondecode::MatchField(key, kKeys)) {
      case 0:
        FSP_RETURN_IF_ERROR(decodeTextObject<1>(value, kKeys[0], {"command"},
                                                {&config.PluginPath.Command}));
        break;
      case 1:
        FSP_RETURN_IF_ERROR(
            decodeTextObject<1>(value, kKeys[1], {"data"}, {&config.AgentPath.Data}));
        break;
      case 2:
        FSP_RETURN_IF_ERROR(decodeText(value, kKeys[2], config.RequestTimeout));
        break;
      case 3:
        FSP_RETURN_IF_ERROR(decodeText(value, kKeys[3], config.LogLevel));
        break;
      default:
        break;  // keys that name no field are ignored
    }
  }
  return {};
}

}  // namespace model
