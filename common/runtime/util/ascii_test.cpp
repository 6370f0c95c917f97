/*
 * Table-driven checks of the ASCII helpers: case mapping, case-insensitive comparison, stripping,
 * character classes and hex digit values. Each row is run through the function under test with the
 * input streamed into the failure message, so one run reports every wrong row instead of stopping
 * at the first.
 */
#include "common/runtime/util/ascii.h"

#include <gtest/gtest.h>

namespace util {
namespace {

// Rows cover both ends of each letter range and the neighbours just outside it ('@' before 'A',
// '[' after 'Z', '`' before 'a', '{' after 'z'), plus bytes above 0x7F, which must map to
// themselves.
TEST(AsciiTest, CaseMappingTouchesOnlyAsciiLetters) {
  struct Row {
    char in, lower, upper;
  } rows[] = {
      {'A', 'a', 'A'}, {'Z', 'z', 'Z'},          {'a', 'a', 'A'},          {'z', 'z', 'Z'},
      {'@', '@', '@'}, {'[', '[', '['},          {'`', '`', '`'},          {'{', '{', '{'},
      {'0', '0', '0'}, {'\xC4', '\xC4', '\xC4'}, {'\xE4', '\xE4', '\xE4'}, {'\xFF', '\xFF', '\xFF'},
  };
  for (const Row& row : rows) {
    // The char is printed as an int so that unprintable bytes still show in the failure message.
    EXPECT_EQ(AsciiToLower(row.in), row.lower) << static_cast<int>(row.in);
    EXPECT_EQ(AsciiToUpper(row.in), row.upper) << static_cast<int>(row.in);
  }
  // UTF-8 sequences pass through whole.
  EXPECT_EQ(AsciiStrToUpper("Straße µ-Info"), "STRAßE µ-INFO");
  EXPECT_EQ(AsciiStrToLower("Straße µ-INFO"), "straße µ-info");
}

TEST(AsciiTest, EqualsIgnoreCase) {
  struct Row {
    std::string_view a, b;
    bool want;
  } rows[] = {
      {"Content-Length", "content-LENGTH", true},
      {"chunked", "CHUNKED", true},
      {"", "", true},
      {"a", "ab", false},
      {"ab", "a", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"\xC4", "\xE4", false},  // Latin-1 letters have no case here
      {"Jan", "jAN", true},
      {"Jan", "Jun", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EqualsIgnoreCase(row.a, row.b), row.want) << row.a << " vs " << row.b;
  }
}

// The two columns show the difference: StripAsciiWhitespace removes space, tab, newline, vertical
// tab, form feed and carriage return from both ends, StripAsciiBlanks only space and tab, so a
// blank strip stops at the first newline.
TEST(AsciiTest, StripAsciiWhitespaceAndBlanks) {
  struct Row {
    std::string_view in, whitespace, blanks;
  } rows[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", "\n\v\f\r"},
      {" \t\n\v\f\rx y\r\n \t", "x y", "\n\v\f\rx y\r\n"},
      {"\t value \t", "value", "value"},
      {"inner  space", "inner  space", "inner  space"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // not ASCII white space
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StripAsciiWhitespace(row.in), row.whitespace) << '"' << row.in << '"';
    EXPECT_EQ(StripAsciiBlanks(row.in), row.blanks) << '"' << row.in << '"';
  }
  EXPECT_TRUE(AsciiIsSpace('\v'));
  EXPECT_TRUE(AsciiIsAlpha('z') && AsciiIsAlpha('A') && !AsciiIsAlpha('@') && !AsciiIsAlpha('{'));
  EXPECT_TRUE(AsciiIsDigit('0') && AsciiIsDigit('9') && !AsciiIsDigit('/') && !AsciiIsDigit(':'));
  // '\v' counts as space but not as blank, matching the blanks column above.
  EXPECT_FALSE(AsciiIsBlank('\v'));
  EXPECT_FALSE(AsciiIsSpace('\0'));
}

TEST(AsciiTest, HexDigitValue) {
  struct Row {
    char c;
    int want;
  } rows[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},
      {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {'x', -1}, {'\xB0', -1},
  };
  for (const Row& row : rows) EXPECT_EQ(HexDigitValue(row.c), row.want) << row.c;
  int digits = 0;
  // Every byte value is tried; exactly 22 are hex digits: ten decimal digits and six letters in
  // each case.
  for (int b = 0; b < 256; ++b) digits += HexDigitValue(static_cast<char>(b)) >= 0 ? 1 : 0;
  EXPECT_EQ(digits, 22);
}

}  // namespace
}  // namespace util
