#include "common/json/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>

namespace json {
namespace {

constexpr int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00Z
constexpr int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
constexpr int64_t kDay = 86400;

// The text AppendRFC3339 writes on its own, or its error.
std::expected<std::string, exception::Error> format(int64_t seconds, int32_t nanos,
                                                    int32_t offset) {
  std::string out;
  if (exception::Error err = AppendRFC3339(out, seconds, nanos, offset)) {
    return std::unexpected(err);
  }
  return out;
}

TEST(RFC3339Test, WritesDateTimeFractionAndOffset) {
  struct Row {
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
    std::string_view want;
  } rows[] = {
      {0, 0, 0, "1970-01-01T00:00:00Z"},
      {0, 500000000, 0, "1970-01-01T00:00:00.5Z"},
      {0, 1, 0, "1970-01-01T00:00:00.000000001Z"},
      {0, 120000000, 0, "1970-01-01T00:00:00.12Z"},
      {0, 999999999, 0, "1970-01-01T00:00:00.999999999Z"},
      {1714637649, 512344000, 0, "2024-05-02T08:14:09.512344Z"},
      {1718125421, 0, 0, "2024-06-11T17:03:41Z"},
      // Before 1970.
      {-1, 0, 0, "1969-12-31T23:59:59Z"},
      {-1, 500000000, 0, "1969-12-31T23:59:59.5Z"},
      {-kDay, 0, 0, "1969-12-31T00:00:00Z"},
      {-kDay - 1, 0, 0, "1969-12-30T23:59:59Z"},
      // Leap-year rules: 2024 and 2000 leap, 1900 not, year 0 leap.
      {1709208000, 0, 0, "2024-02-29T12:00:00Z"},
      {951782400, 0, 0, "2000-02-29T00:00:00Z"},
      {-2203891201, 0, 0, "1900-02-28T23:59:59Z"},
      {-2203891200, 0, 0, "1900-03-01T00:00:00Z"},
      {kYear0 + 59 * kDay, 0, 0, "0000-02-29T00:00:00Z"},
      {kYear0 + 60 * kDay, 0, 0, "0000-03-01T00:00:00Z"},
      // The range ends and the zero time of the version report.
      {kYear0, 0, 0, "0000-01-01T00:00:00Z"},
      {kYear10000 - 1, 999999999, 0, "9999-12-31T23:59:59.999999999Z"},
      {-62135596800, 0, 0, "0001-01-01T00:00:00Z"},
      // Offsets: local fields, signed hh:mm.
      {0, 0, 7200, "1970-01-01T02:00:00+02:00"},
      {0, 0, -18000, "1969-12-31T19:00:00-05:00"},
      {0, 0, 19800, "1970-01-01T05:30:00+05:30"},
      {0, 250000000, -(9 * 3600 + 30 * 60), "1969-12-31T14:30:00.25-09:30"},
      {0, 0, 23 * 3600 + 59 * 60, "1970-01-01T23:59:00+23:59"},
      {0, 0, -(23 * 3600 + 59 * 60), "1969-12-31T00:01:00-23:59"},
      // Offsets with seconds shift the clock fully but show whole minutes,
      // and one under a minute shows as +00:00.
      {0, 0, 3630, "1970-01-01T01:00:30+01:00"},
      {0, 0, -30, "1969-12-31T23:59:30+00:00"},
      // An offset can bring an instant outside the range back into it.
      {kYear10000, 0, -3600, "9999-12-31T23:00:00-01:00"},
      {kYear0 - 1, 0, 3600, "0000-01-01T00:59:59+01:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.seconds << "s " << row.nanos << "ns offset " << row.offset);
    const auto got = format(row.seconds, row.nanos, row.offset);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, row.want);
  }
}

TEST(RFC3339Test, RefusesWhatCannotBeWritten) {
  constexpr std::string_view kYear = "Time.MarshalJSON: year outside of range [0,9999]";
  constexpr std::string_view kZone = "Time.MarshalJSON: timezone hour outside of range [0,23]";
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Row {
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
    std::string_view want_error;
  } rows[] = {
      {kYear10000, 0, 0, kYear},
      {kYear0 - 1, 999999999, 0, kYear},  // year -1
      {kYear10000 - 1, 0, 1, kYear},      // pushed into year 10000 by the offset
      {kYear0, 0, -1, kYear},             // pushed into year -1 by the offset
      {kMax, 0, 0, kYear},
      {kMin, 0, 0, kYear},
      {kMax, 999999999, std::numeric_limits<int32_t>::max(), kYear},
      {kMin, 0, std::numeric_limits<int32_t>::min(), kYear},
      {0, 0, 24 * 3600, kZone},
      {0, 0, -24 * 3600, kZone},
      {0, 0, 100 * 3600, kZone},
      {0, 0, std::numeric_limits<int32_t>::min(), kZone},
      {0, -1, 0, "Time.MarshalJSON: nanoseconds outside of range [0,999999999]: -1"},
      {0, 1000000000, 0,
       "Time.MarshalJSON: nanoseconds outside of range [0,999999999]: 1000000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.seconds << "s " << row.nanos << "ns offset " << row.offset);
    const auto got = format(row.seconds, row.nanos, row.offset);
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().Message(), row.want_error);
  }
}

TEST(RFC3339Test, LeavesTextUnchangedOnFailure) {
  std::string out = "x";
  EXPECT_TRUE(AppendRFC3339(out, kYear10000, 0, 0));
  EXPECT_EQ(out, "x");
  EXPECT_FALSE(AppendRFC3339(out, 0, 0, 0));
  EXPECT_EQ(out, "x1970-01-01T00:00:00Z");
}

// Seconds of Y-01-01T00:00:00Z, counted without the code under test.
constexpr int64_t startOfYear(int64_t y) {
  const int64_t leap_days = (y + 3) / 4 - (y + 99) / 100 + (y + 399) / 400;  // years 0..y-1
  return kYear0 + (365 * y + leap_days) * kDay;
}
static_assert(startOfYear(10000) == kYear10000);

// Every day from 0000-01-01 to 9999-12-31 follows the one before it by the
// calendar's rules, so no month length or leap year is wrong anywhere. One
// case per millennium, each starting from its 1 January as counted here
// (365 days a year plus the leap days before it) and ending exactly at the
// next millennium's.
class RFC3339CalendarTest : public ::testing::TestWithParam<int> {};

TEST_P(RFC3339CalendarTest, DaysFollowTheCalendar) {
  const auto number = [](const std::string& text, std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t k = at; k < at + width; ++k) value = value * 10 + (text[k] - '0');
    return value;
  };
  const auto days_in_month = [](int year, int month) {
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kLengths[month - 1];
  };
  const int first_year = GetParam() * 1000;
  const int64_t end = startOfYear(first_year + 1000);
  int year = first_year, month = 1, day = 1;
  std::string text;
  for (int64_t seconds = startOfYear(first_year); seconds < end; seconds += kDay) {
    // Noon, with the offset stepping through the day, also checks that the
    // offset never moves the date.
    const int32_t offset = static_cast<int32_t>((seconds / kDay) % 23 * 1800 - 11 * 3600);
    text.clear();
    ASSERT_FALSE(AppendRFC3339(text, seconds + kDay / 2 - offset, 0, offset)) << seconds;
    ASSERT_TRUE(number(text, 0, 4) == year && number(text, 5, 2) == month &&
                number(text, 8, 2) == day && text.compare(10, 9, "T12:00:00") == 0)
        << text << " after " << year << "-" << month << "-" << day;
    if (++day > days_in_month(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  EXPECT_EQ(year, first_year + 1000);
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 1);
}

INSTANTIATE_TEST_SUITE_P(Millennia, RFC3339CalendarTest, ::testing::Range(0, 10));

}  // namespace
}  // namespace json
