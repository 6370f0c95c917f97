/*
 * Checks the calendar conversions both ways on fixed dates, including day 0, a leap day, year 0
 * and the year before it, and checks that SplitDays rounds down and copes with the extreme int64
 * second counts.
 */
#include "common/runtime/util/civil.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace util {
namespace {

TEST(CivilTest, DaysAndDatesAgree) {
  struct Row {
    int64_t days;
    int64_t year;
    int month, day;
  } rows[] = {
      {0, 1970, 1, 1},    {-1, 1969, 12, 31},      {59, 1970, 3, 1},      {11016, 2000, 2, 29},
      {-719528, 0, 1, 1}, {2932896, 9999, 12, 31}, {-719529, -1, 12, 31}, {19845, 2024, 5, 2},
  };
  // Each row is checked in both directions, from days to date and from date back to days.
  for (const Row& row : rows) {
    const CivilDate date = CivilFromDays(row.days);
    EXPECT_EQ(date.year, row.year) << row.days;
    EXPECT_EQ(date.month, row.month) << row.days;
    EXPECT_EQ(date.day, row.day) << row.days;
    EXPECT_EQ(DaysFromCivil(row.year, row.month, row.day), row.days) << row.days;
  }
}

// For INT64_MIN the C++ remainder is negative, so the expected split borrows one day and adds
// 86400 to the remainder.
TEST(CivilTest, SplitDaysRoundsDownWithoutOverflow) {
  struct Row {
    int64_t seconds, days, second_of_day;
  } rows[] = {
      {0, 0, 0},
      {86399, 0, 86399},
      {-1, -1, 86399},
      {-86400, -1, 0},
      {INT64_MAX, INT64_MAX / 86400, INT64_MAX % 86400},
      {INT64_MIN, INT64_MIN / 86400 - 1, INT64_MIN % 86400 + 86400},
  };
  for (const Row& row : rows) {
    const DaySplit split = SplitDays(row.seconds);
    EXPECT_EQ(split.days, row.days) << row.seconds;
    EXPECT_EQ(split.second_of_day, row.second_of_day) << row.seconds;
  }
}

}  // namespace
}  // namespace util
