// The pieces of a log line's header, assembled digit by digit.
#include <string_view>

#include "common/exception/stacktrace.h"
#include "common/runtime/logger/logger_impl.h"
#include "common/runtime/util/civil.h"

namespace logger {
namespace {

// The caller of the logging operation sits at depth 4; the stack walk finds
// its frame by the call's own source position and steps from there.
constexpr int64_t kCallerDepth = 4;

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void appendPosition(std::string& line, std::string_view file, int64_t number) {
  line += baseName(file);
  line += ':';
  itoa(line, number, 0);
  line += ':';
}

}  // namespace

void itoa(std::string& line, int64_t value, int width) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  uint64_t rest = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) line += '-';
  for (int pad = width - n; pad > 0; --pad) line += '0';
  while (n > 0) line += digits[--n];
}

void appendTime(std::string& line, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const int64_t ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  const int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
  const int64_t nanos = ns - seconds * 1'000'000'000;
  const util::DaySplit split = util::SplitDays(seconds);
  const util::CivilDate date = util::CivilFromDays(split.days);
  const int64_t second_of_day = split.second_of_day;

  itoa(line, date.year, 4);
  line += '/';
  itoa(line, date.month, 2);
  line += '/';
  itoa(line, date.day, 2);
  line += ' ';
  itoa(line, second_of_day / 3600, 2);
  line += ':';
  itoa(line, second_of_day / 60 % 60, 2);
  line += ':';
  itoa(line, second_of_day % 60, 2);
  line += '.';
  itoa(line, nanos / 1000, 6);
}

void appendSourcePosition(std::string& line, const std::source_location& caller, int64_t depth) {
  if (depth == kCallerDepth) {
    appendPosition(line, caller.file_name(), caller.line());
    return;
  }
  // Walk the stack (inlined frames included), find the caller's frame by its
  // position, then step up (or down) from it.
  std::vector<exception::SourceFrame> frames;
  ptrdiff_t caller_index = -1;
  const std::string_view caller_file = baseName(caller.file_name());
  exception::WalkStack(0, [&](const exception::SourceFrame& frame) {
    frames.push_back(frame);
    if (caller_index < 0 && frame.line == static_cast<int>(caller.line()) &&
        baseName(frame.file) == caller_file) {
      caller_index = static_cast<ptrdiff_t>(frames.size()) - 1;
      if (depth < kCallerDepth) return false;
    }
    return caller_index < 0 ||
           static_cast<int64_t>(frames.size()) - 1 - caller_index < depth - kCallerDepth;
  });
  const ptrdiff_t target = caller_index + (depth - kCallerDepth);
  if (caller_index < 0 || target < 0 || target >= static_cast<ptrdiff_t>(frames.size()) ||
      frames[target].file.empty() || frames[target].line <= 0) {
    line += "????:0:";
    return;
  }
  appendPosition(line, frames[target].file, frames[target].line);
}

}  // namespace logger
