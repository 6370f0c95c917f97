// The pieces of a log line's header, assembled digit by digit.
#include <string_view>

#include "common/exception/stacktrace.h"
#include "common/runtime/logger/logger_impl.h"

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

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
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
  int64_t seconds = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  int64_t days = seconds / 86400;
  int64_t second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);

  itoa(line, year, 4);
  line += '/';
  itoa(line, month, 2);
  line += '/';
  itoa(line, day, 2);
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
    return caller_index < 0 || static_cast<int64_t>(frames.size()) - 1 - caller_index <
                                   depth - kCallerDepth;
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
