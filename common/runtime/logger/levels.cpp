// JSON forms of LogLevel and Destination.
#include <algorithm>
#include <array>

#include "common/runtime/logger/logger.h"
#include "common/runtime/util/ascii.h"

namespace logger {
namespace {

// Surrounding white space removed and letters in upper case.
std::string normalise(std::string_view raw) {
  // Only the outer white space is stripped and the quotes stay, so "\"WARN \"" keeps its inner
  // space and matches no level.
  return util::AsciiStrToUpper(util::StripAsciiWhitespace(raw));
}

}  // namespace

// Matching compares the whole normalised text, quotes included; null, numbers, bare words and
// unknown text all fall back to kInfo.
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

// Any unmatched text, such as "console", null or a number, becomes kFile.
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
