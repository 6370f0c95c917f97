/*
 * Checks the Writer's text against exact expected strings: comma and colon placement in nested
 * documents, integer limits, key escaping, Time's rollback on failure and the reset after Take.
 * The nested document is also parsed with nlohmann::json to confirm that it is valid JSON.
 */
#include "common/json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace json {
namespace {

TEST(WriterTest, PlacesCommasAndColonsInNestedDocuments) {
  Writer w;
  w.BeginArray();
  w.BeginObject();
  w.Key("a");
  w.Int(1);
  w.Key("b");
  w.BeginArray();
  w.EndArray();
  w.Key("c");
  w.BeginObject();
  w.EndObject();
  w.Key("d");
  w.BeginArray();
  w.Bool(true);
  w.Bool(false);
  w.BeginArray();
  w.String("x");
  w.EndArray();
  w.Raw(R"({"r":[1]})");
  w.EndArray();
  w.EndObject();
  w.BeginObject();
  w.EndObject();
  w.String("<&>");
  w.EndArray();
  EXPECT_EQ(w.Text(),
            R"([{"a":1,"b":[],"c":{},"d":[true,false,["x"],{"r":[1]}]},{},"\u003c\u0026\u003e"])");
  EXPECT_NO_THROW(nlohmann::json::parse(w.Text()));
}

TEST(WriterTest, WritesIntegersInPlainDecimal) {
  struct Row {
    int64_t value;
    const char* want;
  } rows[] = {
      {0, "0"},
      {-7, "-7"},
      {1048576, "1048576"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Row& row : rows) {
    Writer w;
    w.Int(row.value);
    EXPECT_EQ(w.Text(), row.want);
  }
}

TEST(WriterTest, EscapesKeys) {
  Writer w;
  w.BeginObject();
  w.Key("a\"<");
  w.Int(1);
  w.EndObject();
  EXPECT_EQ(w.Text(), R"({"a\"\u003c":1})");
}

TEST(WriterTest, TimeIsAQuotedStringAndAFailedOneLeavesNoTrace) {
  Writer w;
  w.BeginArray();
  ASSERT_FALSE(w.Time(0, 500000000, 0));
  // Year 10000: refused, and neither a comma nor a quote is left behind.
  const exception::Error err = w.Time(253402300800, 0, 0);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Time.MarshalJSON: year outside of range [0,9999]");
  // The failed call left no comma behind, so this time gets exactly one comma after the first.
  ASSERT_FALSE(w.Time(0, 0, 3600));
  w.EndArray();
  EXPECT_EQ(w.Text(), R"(["1970-01-01T00:00:00.5Z","1970-01-01T01:00:00+01:00"])");

  Writer first;
  // One second before 0000-01-01 falls in year -1, so Time fails. The Int that follows must then
  // show no comma, which proves the flag went back to false.
  ASSERT_TRUE(first.Time(-62167219201, 0, 0));
  first.Int(1);
  EXPECT_EQ(first.Text(), "1");
}

TEST(WriterTest, TakeHandsOverTheTextAndStartsAfresh) {
  Writer w;
  w.BeginArray();
  w.Int(1);
  w.EndArray();
  EXPECT_EQ(w.Take(), "[1]");
  // Take cleared the comma flag, so this value starts without one.
  w.Int(2);
  EXPECT_EQ(w.Text(), "2");
}

}  // namespace
}  // namespace json
