/*
 * Converts between day counts since 1970-01-01 and proleptic Gregorian dates, and splits second
 * counts into days and second of day. The date conversions treat March as the first month so that
 * the leap day ends the year, and they work in 400-year eras of 146097 days, using floorDiv so
 * that negative counts fall into the right era.
 */
#include "common/runtime/util/civil.h"

namespace util {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds towards negative infinity, unlike /: floorDiv(-1, 146097) is -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// Example: days 0 gives era 4, day_of_era 135080, year_of_era 369, day_of_year 306, march_month
// 10, hence January 1 of year 369 + 1600 + 1 = 1970.
CivilDate CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;  // days since 0000-03-01
  const int64_t era = floorDiv(z, 146097);
  const int64_t day_of_era = z - era * 146097;  // [0, 146096]
  // The year within the 400-year era, [0, 399].
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t march_month = (5 * day_of_year + 2) / 153;  // 0 = March
  const int day = static_cast<int>(day_of_year - (153 * march_month + 2) / 5 + 1);
  const int month = static_cast<int>(march_month < 10 ? march_month + 3 : march_month - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = floorDiv(year, 400);
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

DaySplit SplitDays(int64_t seconds) {
  // days * kSecondsPerDay is never formed, so the extreme counts cannot overflow.
  DaySplit split{seconds / kSecondsPerDay, seconds % kSecondsPerDay};
  if (split.second_of_day < 0) {
    split.second_of_day += kSecondsPerDay;
    --split.days;
  }
  return split;
}

}  // namespace util
