// JSON forms of LogLevel and Destination.
#include <algorithm>
#include <array>
#include <cctype>

#include "common/runtime/logger/logger.h"

namespace logger {
namespace {

// Surrounding white space removed and letters in upper case.
std::string normalise(std::string_view raw) {
  auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
  std::string text(raw);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void LogLevel::UnmarshalJSON(std::string_view raw) {
  static const std::array<const LogLevel*, 7> levels = {&kOff,  &kFatal, &kError, &kWarn,
                                                        &kInfo, &kDebug, &kTrace};
  const std::string text = normalise(raw);
  for (const LogLevel* level : levels) {
    if (level->value == text) {
      *this = *level;
      return;
    }
  }
  *this = kInfo;
}

void Destination::UnmarshalJSON(std::string_view raw) {
  static const std::array<const Destination*, 4> destinations = {&kFile, &kStdout, &kStderr,
                                                                 &kDiscard};
  const std::string text = normalise(raw);
  for (const Destination* destination : destinations) {
    if (destination->value == text) {
      *this = *destination;
      return;
    }
  }
  *this = kFile;
}

}  // namespace logger
