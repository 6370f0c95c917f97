/*
 * Table tests for both parsers. Accepted texts must give the exact seconds, nanoseconds and
 * offset. Rejected texts must give a message that quotes the text and contains the expected
 * problem, often with its offset.
 */
#include "common/app/time_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

constexpr int64_t kBuildInstant = 1675428791;  // 2023-02-03T12:53:11Z

TEST(ParseRFC1123ZTest, AcceptedTexts) {
  struct Row {
    const char* text;
    // In the -1330 row, 23:23:11 on 2 February plus 13 h 30 min is 12:53:11 on 3 February, the
    // same instant as the other rows.
    Time want;
  } rows[] = {
      {"Fri, 03 Feb 2023 12:53:11 +0000", {kBuildInstant, 0, 0}},
      {"Fri, 03 Feb 2023 14:53:11 +0200", {kBuildInstant, 0, 7200}},
      {"Thu, 02 Feb 2023 23:23:11 -1330", {kBuildInstant, 0, -48600}},
      {"fri, 03 FEB 2023 12:53:11 +0000", {kBuildInstant, 0, 0}},
      {"Fri, 03 Feb 2023 12:53:11.25 +0000", {kBuildInstant, 250'000'000, 0}},
      {"Fri, 03 Feb 2023 12:53:11.000000001 +0000", {kBuildInstant, 1, 0}},
      {"Thu, 01 Jan 1970 00:00:00 +0000", {0, 0, 0}},
      {"Thu, 29 Feb 2024 00:00:00 +0000", {1709164800, 0, 0}},
      {"Mon, 01 Jan 0001 00:00:00 +0000", Time{}},
      {"Fri, 31 Dec 9999 23:59:59 +0000", {253402300799, 0, 0}},
      // The weekday is read, not checked against the date.
      {"Mon, 03 Feb 2023 12:53:11 +0000", {kBuildInstant, 0, 0}},
  };
  for (const Row& row : rows) {
    auto got = ParseRFC1123Z(row.text);
    ASSERT_TRUE(got.has_value()) << row.text << ": " << got.error().Message();
    // The fields are compared one by one, so a failure names the field that differs.
    EXPECT_EQ(got->seconds, row.want.seconds) << row.text;
    EXPECT_EQ(got->nanos, row.want.nanos) << row.text;
    EXPECT_EQ(got->utc_offset_seconds, row.want.utc_offset_seconds) << row.text;
  }
}

TEST(ParseRFC1123ZTest, RejectedTextsSayWhatAndWhere) {
  struct Row {
    const char* text;
    const char* problem;  // part of the error text
  } rows[] = {
      {"", "want a weekday abbreviation at offset 0"},
      {"Xyz, 03 Feb 2023 12:53:11 +0000", "want a weekday abbreviation at offset 0"},
      {"Fri 03 Feb 2023 12:53:11 +0000", "want \", \" at offset 3"},
      {"Fri, 3 Feb 2023 12:53:11 +0000", "want day of 2 digits at offset 5"},
      {"Fri, 03 Foo 2023 12:53:11 +0000", "want a month abbreviation at offset 8"},
      {"Fri, 03 Feb 23 12:53:11 +0000", "want year of 4 digits at offset 12"},
      {"Fri, 03 Feb 2023 12:53 +0000", "want \":\" at offset 22"},
      {"Fri, 03 Feb 2023 12:53:11", "want \" \" at offset 25"},
      {"Fri, 03 Feb 2023 12:53:11 GMT", "want a signed zone offset at offset 26"},
      {"Fri, 03 Feb 2023 12:53:11 +00:00", "want offset minutes of 2 digits at offset 29"},
      {"Fri, 03 Feb 2023 12:53:11 +2400", "zone offset out of range"},
      {"Fri, 03 Feb 2023 12:53:11 +0000 ", "want the end of the text at offset 31"},
      {"Fri, 03 Feb 2023 12:53:11. +0000", "want fraction digits"},
      {"Fri, 03 Feb 2023 12:53:11.1234567890 +0000", "want at most nine fraction digits"},
      {"Fri, 30 Feb 2024 12:53:11 +0000", "day out of range"},
      {"Fri, 29 Feb 2023 12:53:11 +0000", "day out of range"},
      {"Fri, 00 Feb 2023 12:53:11 +0000", "day out of range"},
      {"Fri, 03 Feb 2023 24:00:00 +0000", "hour out of range"},
      {"Fri, 03 Feb 2023 12:60:11 +0000", "minute out of range"},
      {"Fri, 03 Feb 2023 12:53:60 +0000", "second out of range"},
      {"2023-02-03T12:53:11Z", "want a weekday abbreviation"},
  };
  for (const Row& row : rows) {
    auto got = ParseRFC1123Z(row.text);
    ASSERT_FALSE(got.has_value()) << row.text;
    const std::string message = got.error().Message();
    // Every message must begin by quoting the input, including for the empty text.
    EXPECT_NE(message.find(format::Sprintf("parsing time %q", row.text)), std::string::npos)
        << message;
    // A substring match lets a row check both the problem and its offset.
    EXPECT_NE(message.find(row.problem), std::string::npos) << row.text << " gave " << message;
  }
}

TEST(ParseRFC3339Test, AcceptedAndRejectedTexts) {
  struct Row {
    const char* text;
    bool ok;
    // This is ignored for rejected rows.
    Time want;
  } rows[] = {
      {"2023-02-03T12:53:11Z", true, {kBuildInstant, 0, 0}},
      {"2023-02-03T14:53:11.5+02:00", true, {kBuildInstant, 500'000'000, 7200}},
      {"2023-02-03T07:23:11-05:30", true, {kBuildInstant, 0, -19800}},
      {"0001-01-01T00:00:00Z", true, Time{}},
      {"2023-02-03 12:53:11Z", false, {}},
      {"2023-02-03T12:53:11", false, {}},
      {"2023-02-03T12:53:11+0200", false, {}},
      {"2023-02-03T12:53:11z", false, {}},
      {"2023-13-03T12:53:11Z", false, {}},
      {"2023-02-03T12:53:11ZZ", false, {}},
  };
  for (const Row& row : rows) {
    auto got = ParseRFC3339(row.text);
    ASSERT_EQ(got.has_value(), row.ok) << row.text;
    if (row.ok) {
      // The defaulted equality compares the offset too, not only the instant.
      EXPECT_EQ(*got, row.want) << row.text;
    }
  }
}

}  // namespace
}  // namespace app
