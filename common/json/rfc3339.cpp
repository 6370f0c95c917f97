#include "common/json/rfc3339.h"

#include "common/runtime/util/civil.h"

namespace json {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Writes value as exactly width decimal digits at p and returns the end.
char* putDigits(char* p, int64_t value, int width) {
  for (int k = width - 1; k >= 0; --k) {
    p[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

}  // namespace

exception::Error AppendRFC3339(std::string& out, int64_t seconds, int32_t nanos,
                               int32_t utc_offset_seconds) {
  if (nanos < 0 || nanos > 999'999'999) {
    return exception::Errorf("Time.MarshalJSON: nanoseconds outside of range [0,999999999]: %d",
                             nanos);
  }
  // Days and second of day are split before the offset is added, and
  // days * kSecondsPerDay is never formed, so no step can overflow even for
  // the extreme second counts.
  auto [days, second_of_day] = util::SplitDays(seconds);
  second_of_day += utc_offset_seconds;
  const int64_t carry = floorDiv(second_of_day, kSecondsPerDay);
  days += carry;
  second_of_day -= carry * kSecondsPerDay;

  const util::CivilDate date = util::CivilFromDays(days);
  if (date.year < 0 || date.year > 9999) {
    return exception::Error::New("Time.MarshalJSON: year outside of range [0,9999]");
  }
  // The offset is written in whole minutes, truncated toward zero; its sign is
  // that of the minutes, so an offset under a minute reads +00:00.
  const int32_t offset_minutes = utc_offset_seconds / 60;
  const int32_t abs_offset_minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  if (abs_offset_minutes / 60 >= 24) {
    return exception::Error::New("Time.MarshalJSON: timezone hour outside of range [0,23]");
  }

  // The longest form, "9999-12-31T23:59:59.999999999-23:59", has 35 bytes.
  char text[40];
  char* p = text;
  p = putDigits(p, date.year, 4);
  *p++ = '-';
  p = putDigits(p, date.month, 2);
  *p++ = '-';
  p = putDigits(p, date.day, 2);
  *p++ = 'T';
  p = putDigits(p, second_of_day / 3600, 2);
  *p++ = ':';
  p = putDigits(p, second_of_day / 60 % 60, 2);
  *p++ = ':';
  p = putDigits(p, second_of_day % 60, 2);
  if (nanos != 0) {
    int32_t fraction = nanos;
    int width = 9;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    *p++ = '.';
    p = putDigits(p, fraction, width);
  }
  if (utc_offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    *p++ = offset_minutes < 0 ? '-' : '+';
    p = putDigits(p, abs_offset_minutes / 60, 2);
    *p++ = ':';
    p = putDigits(p, abs_offset_minutes % 60, 2);
  }
  out.append(text, p);
  return {};
}

std::expected<std::string, exception::Error> FormatRFC3339(int64_t seconds, int32_t nanos,
                                                           int32_t utc_offset_seconds) {
  std::string out;
  if (exception::Error err = AppendRFC3339(out, seconds, nanos, utc_offset_seconds); err) {
    return std::unexpected(std::move(err));
  }
  return out;
}

}  // namespace json
