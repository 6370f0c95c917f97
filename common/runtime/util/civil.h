// Proleptic Gregorian calendar arithmetic on day counts since 1970-01-01
// (Howard Hinnant's civil_from_days and days_from_civil), shared by the log
// line's time field, RFC 3339 writing and date parsing.
//
// Thread-safe: pure functions. Exact for any day count an int64 second count
// can reach.
#pragma once

#include <cstdint>

namespace util {

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

CivilDate CivilFromDays(int64_t days);
int64_t DaysFromCivil(int64_t year, int month, int day);

// Splits seconds since 1970 into whole days and the second of that day
// (0..86399), rounding towards negative infinity.
struct DaySplit {
  int64_t days;
  int64_t second_of_day;
};
DaySplit SplitDays(int64_t seconds);

}  // namespace util
