/*
 * Table tests read level and destination words from raw JSON text and write a Config as JSON. Each
 * row starts from a junk value, so a match must replace every field, and unmatched input must
 * yield the fallback. The Config test fixes the key order and spelling.
 */
#include <gtest/gtest.h>

#include "common/runtime/logger/logger.h"

namespace logger {
namespace {

TEST(LevelJsonTest, ReadsTheLevelWordWithFallbackToInfo) {
  struct Row {
    const char* raw;
    const LogLevel& want;
  } rows[] = {
      {"\"DEBUG\"", kDebug}, {"\"debug\"", kDebug}, {" \"trace\"\n", kTrace},
      {"\"Off\"", kOff},     {"\"FATAL\"", kFatal}, {"\"error\"", kError},
      {"\"WARN \"", kInfo},  {"null", kInfo},       {"40", kInfo},
      {"WARN", kInfo},       {"", kInfo},           {"\"warn\"", kWarn},
  };
  for (const Row& row : rows) {
    LogLevel level{99, "junk", "junk"};
    level.UnmarshalJSON(row.raw);
    EXPECT_EQ(level, row.want) << "raw " << row.raw;
  }
  EXPECT_EQ(kInfo.MarshalJSON(), "\"INFO\"");
  // A default LogLevel has no JSON form, which is why Config::MarshalJSON refuses an unset level.
  EXPECT_EQ(LogLevel{}.MarshalJSON(), "");
}

TEST(DestinationJsonTest, ReadsTheDestinationWordWithFallbackToFile) {
  struct Row {
    const char* raw;
    const Destination& want;
  } rows[] = {
      {"\"stderr\"", kStderr},
      {"\"STDOUT\"", kStdout},
      {" \"discard\" ", kDiscard},
      {"\"file\"", kFile},
      {"\"console\"", kFile},
      {"null", kFile},
      {"3", kFile},
  };
  for (const Row& row : rows) {
    Destination destination{7, "junk"};
    destination.UnmarshalJSON(row.raw);
    EXPECT_EQ(destination, row.want) << "raw " << row.raw;
  }
  EXPECT_EQ(kStderr.MarshalJSON(), "\"STDERR\"");
}

TEST(ConfigJsonTest, WritesEveryFieldInOrder) {
  Config config;
  config.Name = "audit \"x\"";
  config.MaxSize = 10;
  config.MaxBackups = 5;
  config.ServiceName = "FILESYSTEM-PLUGIN";
  config.LogLevel = kInfo;
  config.Destination = kStderr;
  auto json = config.MarshalJSON();
  ASSERT_TRUE(json.has_value()) << json.error().Message();
  // The quotes in the name are escaped. Unset fields appear as empty strings and zeros, not the
  // accessor defaults such as 20 or "-".
  EXPECT_EQ(*json, R"({"name":"audit \"x\"","filename":"","maxsize":10,"maxage":0,"maxbackups":5,)"
                   R"("servicename":"FILESYSTEM-PLUGIN","filler":"","logLevel":"INFO",)"
                   R"("destination":"STDERR","CallDepth":0})");

  Config unset;
  EXPECT_FALSE(unset.MarshalJSON().has_value()) << "a level never set cannot be written";
}

}  // namespace
}  // namespace logger
