/*
 * Tests parseDuration and formatDuration with tables. One table holds accepted texts with their
 * counts, and another holds rejected texts with their exact error messages. A third holds counts
 * with the text formatDuration must write, and each of that text is parsed back to check the round
 * trip.
 */
#include "src/handler/duration.h"

#include <gtest/gtest.h>

namespace handler {
namespace {

using std::chrono::nanoseconds;

// Rows cover signs, bare zero, fractions lacking whole or fraction digits, every unit spelling,
// chained pairs and both ends of the int64 range.
TEST(ParseDurationTest, Accepts) {
  struct Row {
    const char* text;
    int64_t ns;
  } rows[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"5s", 5'000'000'000},
      {"1m30s", 90'000'000'000},
      {"250ms", 250'000'000},
      {"1.5h", 5'400'000'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"-1s", -1'000'000'000},
      {"+2s", 2'000'000'000},
      {"0s", 0},
      {"3ns", 3},
      {"7us", 7'000},
      {"7\xC2\xB5s", 7'000},  // micro sign
      {"7\xCE\xBCs", 7'000},  // Greek mu
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"0.000000001s", 1},
      {"1.0000000000000000000001s", 1'000'000'000},  // fraction digits past what fits are dropped
  };
  for (const Row& row : rows) {
    auto got = parseDuration(row.text);
    // The streamed message is built only on failure, so error() is read only when no value came
    // back.
    ASSERT_TRUE(got.has_value()) << row.text << ": " << got.error().Message();
    EXPECT_EQ(got->count(), row.ns) << row.text;
  }
}

// Each message quotes the whole original text, sign included; unknown-unit rows also quote the
// unit text as it was cut.
TEST(ParseDurationTest, Rejects) {
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"5", "time: missing unit in duration \"5\""},
      {"1s5", "time: missing unit in duration \"1s5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"5 s", "time: unknown unit \" s\" in duration \"5 s\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"--1s", "time: invalid duration \"--1s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      {"2562047h48m", "time: invalid duration \"2562047h48m\""},
      // Two pairs of 2^63 ns each add up to exactly 2^64.
      {"9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"9223372036854775808ns9223372036854775808ns\""},
      {"-9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"-9223372036854775808ns9223372036854775808ns\""},
  };
  for (const Row& row : rows) {
    auto got = parseDuration(row.text);
    // got->count() is evaluated only when a value was wrongly returned.
    ASSERT_FALSE(got.has_value()) << row.text << " gave " << got->count();
    EXPECT_EQ(got.error().Message(), row.error);
  }
}

}  // namespace
}  // namespace handler

namespace handler {
namespace {

// INT64_MIN exercises the unsigned magnitude path; parsing each text back ties the formatter to
// the parser's grammar.
TEST(FormatDurationTest, WritesTheShortestTextThatReadsBack) {
  struct Row {
    int64_t ns;
    const char* text;
  } rows[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'500, "1.5\u00b5s"},
      {250'000'000, "250ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {20'000'000'000, "20s"},
      {90'000'000'000, "1m30s"},
      {3'600'000'000'000, "1h0m0s"},
      {-3'000'000'000, "-3s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Row& row : rows) {
    // Failures are tagged with the row's count.
    SCOPED_TRACE(row.ns);
    EXPECT_EQ(formatDuration(nanoseconds(row.ns)), row.text);
    auto back = parseDuration(row.text);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(back->count(), row.ns);
  }
}

}  // namespace
}  // namespace handler
