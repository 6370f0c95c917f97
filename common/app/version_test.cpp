/*
 * Tests the version report from both ends. One set encodes a hand-built Metadata record and
 * compares the exact JSON text, and also checks escaping and the failure on a time that cannot be
 * written. The other set lets WriteVersion report on the real process metadata and checks its
 * single write against values from the build's generated header. RecordingWriter keeps every write
 * it receives, or refuses each one when built with fail set.
 */
#include "common/app/version.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_values_expected.h"

namespace app {
namespace {

Metadata sampleMetadata() {
  Metadata m;
  m.FixedFileInfo.FileVersion = {1, 0, 369, 0};
  m.FixedFileInfo.ProductVersion = {9, 9, 9, 9};
  m.StringFileInfo.Filename = "filesystem-plugin";
  m.StringFileInfo.Description = "description";
  m.StringFileInfo.ProductVersion = "1.0.369";
  m.BuildSHA = "0123456789abcdef0123456789abcdef01234567";
  m.CompiledOn = {1675428791, 0, 0};
  // 1675436000 is 14:53:20 UTC, written with the 7200-second offset as 16:53:20+02:00. The
  // 120,000,000 ns fraction becomes ".12" with its trailing zeros dropped.
  m.RunningSince = {1675436000, 120'000'000, 7200};
  return m;
}

TEST(VersionTest, EncodesTheReportOfAMetadataRecord) {
  auto encoded = EncodeVersion(VersionOf(sampleMetadata()));
  ASSERT_TRUE(encoded.has_value()) << encoded.error().Message();
  EXPECT_EQ(
      *encoded,
      R"({"name":"filesystem-plugin","file_version":"1.0.369.0",)"
      R"("product_version":"1.0.369","lastModifiedOn":"0001-01-01T00:00:00Z",)"
      R"("build_sha":"0123456789abcdef0123456789abcdef01234567",)"
      R"("compiled_on":"2023-02-03T12:53:11Z","running_since":"2023-02-03T16:53:20.12+02:00"})");
}

TEST(VersionTest, TextsAreEscaped) {
  Version v;
  v.Name = "a\"b\\c\n<d>";
  auto encoded = EncodeVersion(v);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_NE(encoded->find(R"("name":"a\"b\\c\n\u003cd\u003e")"), std::string::npos) << *encoded;
}

TEST(VersionTest, TimeThatCannotBeWrittenIsAnError) {
  Version v;
  v.RunningSince = {253402300800, 0, 0};  // year 10000
  EXPECT_FALSE(EncodeVersion(v).has_value());
}

// Records every write, or fails each one.
class RecordingWriter final : public io::Writer {
 public:
  explicit RecordingWriter(bool fail = false) : fail_(fail) {}
  std::expected<size_t, exception::Error> Write(std::string_view bytes) override {
    if (fail_) return std::unexpected(exception::Error::New("write refused"));
    writes.emplace_back(bytes);
    return bytes.size();
  }
  std::vector<std::string> writes;

 private:
  bool fail_;
};

TEST(WriteVersionTest, OneWriteOfTheProcessReportWithoutLineEnd) {
  RecordingWriter w;
  // An empty Error converts to false, so this asserts that reading and encoding the process's own
  // metadata succeeded.
  ASSERT_FALSE(WriteVersion(w));
  ASSERT_EQ(w.writes.size(), 1u);
  const std::string& text = w.writes.front();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');

  // An order-keeping parser lets the key sequence be compared with the field order.
  const auto report = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "file_version", "product_version", "lastModifiedOn",
                                      "build_sha", "compiled_on", "running_since"}));
  EXPECT_EQ(report["name"], testdata::kProgramName);
  EXPECT_EQ(report["file_version"],
            format::Sprintf("%v.%v.%v.%v", testdata::kVersion[0], testdata::kVersion[1],
                            testdata::kVersion[2], testdata::kVersion[3]));
  // The only time with a fixed expected value; compiled_on and running_since depend on the build
  // and the run.
  EXPECT_EQ(report["lastModifiedOn"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(report["build_sha"], testdata::kBuildSHA);
}

TEST(WriteVersionTest, WriteErrorIsReturned) {
  RecordingWriter w(/*fail=*/true);
  const exception::Error err = WriteVersion(w);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write refused");
}

}  // namespace
}  // namespace app
