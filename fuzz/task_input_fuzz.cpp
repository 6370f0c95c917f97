#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/plugin/protocol/base64.h"
#include "common/runtime/logger/logger.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/utf8_reference.h"
#include "src/handler/command.h"

namespace fuzz {
namespace {

using Paths = std::expected<std::vector<std::string>, exception::Error>;

// The process logger, made once with the DISCARD destination so that the
// command's error lines cost no output.
std::shared_ptr<logger::Log> discardLogger() {
  static const std::shared_ptr<logger::Log> made = [] {
    logger::Config config;
    config.Destination = logger::kDiscard;
    auto created = logger::Create(config);
    return created ? *created : logger::Get();  // another target made it first
  }();
  return made;
}

handler::Command& command() {
  static handler::Command* const made = new handler::Command(
      std::make_shared<const model::FileSystemPluginConfig>(), discardLogger());
  return *made;
}

bool sameOutcome(const Paths& a, const Paths& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : a.error().Message() == b.error().Message();
}

// What a strict JSON reader makes of text: the paths of an array of strings,
// none for null, nothing when it reads something else (or cannot read it).
std::optional<std::vector<std::string>> strictPaths(std::string_view text) {
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  if (value.is_null()) return std::vector<std::string>{};
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

// The JSON text behind a task input agrees with a strict reader wherever that
// reader can judge it (valid UTF-8 only: the command reads stray bytes as
// U+FFFD, which a strict reader refuses).
std::string checkAgainstStrictReader(std::string_view json_text, const Paths& got) {
  if (!IsValidUTF8(json_text)) return {};
  const auto want = strictPaths(json_text);
  if (!want) {
    const nlohmann::json value = nlohmann::json::parse(json_text, nullptr, false);
    if (got && !value.is_discarded()) return "a JSON value that is no list of paths was accepted";
    if (got) return "a text that is not JSON was accepted";
    return {};
  }
  if (!got) return "a list of paths was refused: " + got.error().Message();
  if (*got != *want) return "the paths differ from what a strict reader finds";
  return {};
}

}  // namespace

std::string TaskInputOneInput(std::string_view data) {
  handler::Command& cmd = command();
  const Paths paths = cmd.parseTaskInput(data);
  if (paths) {
    for (const std::string& path : *paths) {
      if (!IsValidUTF8(path)) return "a path is not valid UTF-8";
    }
  } else if (paths.error().Message().empty()) {
    return "a refusal without a reason";
  }

  // Whether the input travels plain or in base64 does not change its paths.
  auto decoded = protocol::DecodeBase64(data);
  const std::string json_text = decoded ? *decoded : std::string(data);
  const Paths encoded = cmd.parseTaskInput(protocol::EncodeBase64(json_text));
  if (!sameOutcome(encoded, paths)) return "the base64 form of the input reads differently";
  return checkAgainstStrictReader(json_text, paths);
}

}  // namespace fuzz
