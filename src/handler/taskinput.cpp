// Reading the list of paths from a task input.
#include "common/json/utf8.h"
#include "common/jsondecode/jsondecode.h"
#include "common/plugin/protocol/base64.h"
#include "src/handler/command.h"

namespace handler {
namespace {

std::expected<std::vector<std::string>, Error> decodePaths(std::string_view text) {
  // A byte that is not UTF-8 reads as U+FFFD, as a lenient JSON decoder
  // reads it, so that one stray byte in a path does not fail the request.
  auto value = jsondecode::Parse(json::ReplaceInvalidUTF8(text));
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> paths;
  if (value->is_null()) return paths;
  if (!value->is_array()) {
    return std::unexpected(
        exception::Errorf("cannot decode %s into a list of paths", jsondecode::TypeName(*value)));
  }
  paths.reserve(value->size());
  for (size_t i = 0; i < value->size(); ++i) {
    const auto& item = (*value)[i];
    if (!item.is_string()) {
      return std::unexpected(exception::Errorf("cannot decode %s into the path at index %d",
                                               jsondecode::TypeName(item), i));
    }
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

}  // namespace

std::expected<std::vector<std::string>, Error> Command::parseTaskInput(std::string_view input) {
  if (auto decoded = protocol::DecodeBase64(input)) {
    auto paths = decodePaths(*decoded);
    if (!paths) {
      logger_->Error(transactionID_, "ErrProcessingTask",
                     "error occurred while unmarshaling file paths from decoded task input: %s",
                     paths.error());
    }
    return paths;
  }
  auto paths = decodePaths(input);
  if (!paths) {
    logger_->Error(transactionID_, "ErrProcessingTask",
                   "error occurred while unmarshaling file paths from plain task input: %s",
                   paths.error());
  }
  return paths;
}

}  // namespace handler
