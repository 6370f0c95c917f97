#include "common/json/rfc3339.h"

#include "common/runtime/util/civil.h"

namespace json {
namespace {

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
  // Days and second of day are split before the offset is added, so no step
  // can overflow even for the extreme second counts.
  auto [days, second_of_day] = util::SplitDays(seconds);
  const util::DaySplit shifted = util::SplitDays(second_of_day + utc_offset_seconds);
  days += shifted.days;
  second_of_day = shifted.second_of_day;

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

}  // namespace json
