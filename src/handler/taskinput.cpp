// Reading the list of paths from a task input.
#include "common/jsondecode/jsondecode.h"
#include "common/plugin/protocol/base64.h"
#include "src/handler/command.h"

namespace handler {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the byte there
// starts none.
size_t utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Every byte that is not part of valid UTF-8 becomes U+FFFD, as a lenient
// JSON decoder reads such input, so that a stray byte in a path does not fail
// the whole request.
std::string replaceInvalidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::expected<std::vector<std::string>, Error> decodePaths(std::string_view json) {
  auto value = jsondecode::Parse(replaceInvalidUTF8(json));
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> paths;
  if (value->is_null()) return paths;
  if (!value->is_array()) {
    return std::unexpected(exception::Errorf("cannot decode %s into a list of paths",
                                             jsondecode::TypeName(*value)));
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
