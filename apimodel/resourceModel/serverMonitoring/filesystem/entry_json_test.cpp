/*
 * Checks EncodeEntries against exact expected texts. It covers one full reply with a file, a
 * directory and a missing path, and a table of single entries that each drop different optional
 * keys. It also covers the empty list, escaping of paths with a parse back through nlohmann::json,
 * and failure of the whole list on an out-of-range time. The missing and present helpers build
 * entries with the platform fixed to linux.
 */
#include "apimodel/resourceModel/serverMonitoring/filesystem/entry_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace filesystem {
namespace {

constexpr int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z

Entry missing(std::string path) { return Entry{std::move(path), false, "linux", std::nullopt}; }

Entry present(std::string path, Attributes attributes) {
  return Entry{std::move(path), true, "linux", std::move(attributes)};
}

std::string encode(const std::vector<Entry>& entries) {
  const auto got = EncodeEntries(entries);
  // A failure is reported here and then shows again as a mismatch, since the empty string never
  // equals an expected array.
  EXPECT_TRUE(got.has_value()) << got.error().Message();
  return got.value_or("");
}

// The directory entry shows the full key order: isDirectory first, the times in the middle,
// fileCount and dirCount last.
TEST(EncodeEntriesTest, WritesTheAgentsExampleByteForByte) {
  Attributes file;
  file.SizeInBytes = 13;
  file.LastModified = Time{1714637649, 512344000};  // 2024-05-02 08:14:09.512344
  file.LastAccessed = Time{1718125421, 0};          // 2024-06-11 17:03:41

  Attributes dir;
  dir.IsDirectory = true;
  dir.SizeInBytes = 1048576;
  dir.LastModified = Time{1718125142, 250000000};  // 2024-06-11 16:59:02.25
  // Fractions drop their trailing zeros: 512344000 ns becomes .512344 and 250000000 becomes .25. A
  // single nanosecond needs all nine digits, and 0 ns writes no fraction at all.
  dir.LastAccessed = Time{1718125200, 1};          // 2024-06-11 17:00:00 and 1 ns
  dir.FileCount = 3;
  dir.DirCount = 2;

  const std::vector<Entry> entries = {present("/etc/hostname", file), present("/var/log/app", dir),
                                      missing("/nonexistent")};
  EXPECT_EQ(
      encode(entries),
      R"([{"path":"/etc/hostname","exists":true,"platform":"linux","attributes":{"sizeInBytes":13,"lastModified":"2024-05-02T08:14:09.512344Z","lastAccessed":"2024-06-11T17:03:41Z"}},)"
      R"({"path":"/var/log/app","exists":true,"platform":"linux","attributes":{"isDirectory":true,"sizeInBytes":1048576,"lastModified":"2024-06-11T16:59:02.25Z","lastAccessed":"2024-06-11T17:00:00.000000001Z","fileCount":3,"dirCount":2}},)"
      R"({"path":"/nonexistent","exists":false,"platform":"linux"}])");
}

TEST(EncodeEntriesTest, LeavesOutFieldsWhoseConditionFails) {
  Attributes empty_dir;
  empty_dir.IsDirectory = true;

  Attributes dirs_only;
  dirs_only.IsDirectory = true;
  dirs_only.DirCount = 4;

  Attributes files_only;
  files_only.IsDirectory = true;
  files_only.SizeInBytes = 7;
  files_only.FileCount = 1;

  Attributes half_second;
  // Time{0, 500000000} is half a second after the epoch, written 1970-01-01T00:00:00.5Z.
  half_second.LastModified = Time{0, 500000000};

  // Every optional field set, including those Linux never fills: all keys in
  // field order.
  Attributes everything;
  everything.IsDirectory = true;
  // The encoder writes a negative size unchanged, as -1.
  everything.SizeInBytes = -1;
  everything.Created = Time{0, 0};
  everything.LastModified = Time{1, 0};
  everything.LastAccessed = Time{2, 0};
  everything.FileVersion = "1.0";
  everything.ProductVersion = "2<3";
  everything.FileCount = 5;
  everything.DirCount = 6;

  struct Row {
    Entry entry;
    std::string want;
  } rows[] = {
      {missing("/nope"), R"({"path":"/nope","exists":false,"platform":"linux"})"},
      {missing(""), R"({"path":"","exists":false,"platform":"linux"})"},
      {present("/f", Attributes{}),
       R"({"path":"/f","exists":true,"platform":"linux","attributes":{"sizeInBytes":0}})"},
      {present("/e", empty_dir),
       R"({"path":"/e","exists":true,"platform":"linux","attributes":{"isDirectory":true,"sizeInBytes":0}})"},
      {present("/d", dirs_only),
       R"({"path":"/d","exists":true,"platform":"linux","attributes":{"isDirectory":true,"sizeInBytes":0,"dirCount":4}})"},
      {present("/o", files_only),
       R"({"path":"/o","exists":true,"platform":"linux","attributes":{"isDirectory":true,"sizeInBytes":7,"fileCount":1}})"},
      {present("/h", half_second),
       R"({"path":"/h","exists":true,"platform":"linux","attributes":{"sizeInBytes":0,"lastModified":"1970-01-01T00:00:00.5Z"}})"},
      {present("/all", everything),
       R"({"path":"/all","exists":true,"platform":"linux","attributes":{"isDirectory":true,"sizeInBytes":-1,)"
       R"("created":"1970-01-01T00:00:00Z","lastModified":"1970-01-01T00:00:01Z","lastAccessed":"1970-01-01T00:00:02Z",)"
       R"("fileVersion":"1.0","productVersion":"2\u003c3","fileCount":5,"dirCount":6}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    // Each row is encoded as a one-element list, so the expected object is wrapped in brackets
    // before comparing.
    EXPECT_EQ(encode({row.entry}), "[" + row.want + "]");
  }
}

TEST(EncodeEntriesTest, EmptyListIsAnEmptyArray) { EXPECT_EQ(encode({}), "[]"); }

TEST(EncodeEntriesTest, PathsAreEscapedAndReadBackUnchanged) {
  const std::vector<Entry> entries = {missing("/srv/a&b"),
                                      missing("/tmp/\"q\"\\<x>\n\u2028\u00e9")};
  const std::string text = encode(entries);
  EXPECT_EQ(text.substr(0, 28), R"([{"path":"/srv/a\u0026b","ex)");
  const nlohmann::json parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["path"], "/srv/a&b");
  EXPECT_EQ(parsed[1]["path"], "/tmp/\"q\"\\<x>\n\u2028\u00e9");
}

TEST(EncodeEntriesTest, ATimeOutsideYears0To9999FailsTheWholeList) {
  Attributes good;
  good.LastModified = Time{0, 0};
  struct Row {
    const char* what;
    Time time;
  } rows[] = {
      {"year 10000", Time{kYear10000, 0}},
      {"year -1", Time{-62167219201, 0}},
  };
  for (const Row& row : rows) {
    for (auto field :
         {&Attributes::Created, &Attributes::LastModified, &Attributes::LastAccessed}) {
      SCOPED_TRACE(row.what);
      Attributes bad = good;
      // Sets one of the three time fields through a pointer to member, so each bad time is tried
      // in Created, LastModified and LastAccessed in turn.
      bad.*field = row.time;
      // The bad entry comes after a good one: nothing of the list survives.
      const auto got =
          EncodeEntries(std::vector<Entry>{present("/ok", good), present("/bad", bad)});
      // Streaming *got prints the unexpected JSON text if encoding succeeded.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().Message(), "Time.MarshalJSON: year outside of range [0,9999]");
    }
  }
}

}  // namespace
}  // namespace filesystem
