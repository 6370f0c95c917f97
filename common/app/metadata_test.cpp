/*
 * Tests the version string, the decoding of metadata documents (letter case of keys, ignored and
 * kept fields, wrong types, non-object documents), LocalTime's offsets in chosen time zones, and
 * MetadataCache and GetMetadata. Tests that depend on the zone set TZ in the process environment
 * through scopedZone, which restores it when the scope ends.
 */
#include "common/app/metadata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "build_values_expected.h"
#include "common/app/metadata_decode.h"
#include "common/app/time_parse.h"
#include "common/runtime/util/fake_clock.h"

namespace app {
namespace {

// Each part prints in decimal with its sign, down to the int64_t extremes.
TEST(SymanticVersionTest, StringJoinsTheFourNumbers) {
  struct Row {
    SymanticVersion version;
    const char* want;
  } rows[] = {
      {{1, 0, 369, 0}, "1.0.369.0"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{-1, 2, -3, 4}, "-1.2.-3.4"},
      {{9223372036854775807, 1, 2, -9223372036854775807 - 1},
       "9223372036854775807.1.2.-9223372036854775808"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.version.String(), row.want);
}

// Decodes the compiled-in document and compares it with the expected constants; ProductVersion as
// text holds only the first three numbers.
TEST(DecodeMetadataTest, FillsEveryFieldOfTheBuildDocument) {
  Metadata m;
  ASSERT_FALSE(DecodeMetadata(CompiledBuildValues().metadata_document, m));
  const SymanticVersion want{testdata::kVersion[0], testdata::kVersion[1], testdata::kVersion[2],
                             testdata::kVersion[3]};
  EXPECT_EQ(m.FixedFileInfo.FileVersion.String(), want.String());
  EXPECT_EQ(m.FixedFileInfo.ProductVersion.String(), want.String());
  EXPECT_EQ(m.FixedFileInfo.FileType, "01");
  EXPECT_EQ(m.StringFileInfo.Description, testdata::kProgramName);
  EXPECT_EQ(m.StringFileInfo.Copyright, testdata::kCopyright);
  EXPECT_EQ(m.StringFileInfo.Filename, testdata::kProgramName);
  EXPECT_EQ(m.StringFileInfo.ProductVersion,
            format::Sprintf("%v.%v.%v", want.Major, want.Minor, want.Patch));
  EXPECT_EQ(m.StringFileInfo.ProductName, testdata::kProductName);
}

// Rows: any letter case matches; the exact spelling wins wherever it stands; among other spellings
// the last one wins; null keeps the preset 7.
TEST(DecodeMetadataTest, KeysMatchWithoutLetterCaseExactSpellingFirst) {
  struct Row {
    const char* document;
    SymanticVersion want;
  } rows[] = {
      {R"({"fixedfileinfo":{"FILEVERSION":{"MAJOR":1,"mInOr":2,"Patch":3,"build":4}}})",
       {1, 2, 3, 4}},
      {R"({"FixedFileInfo":{"FileVersion":{"major":1,"MAJOR":2}}})", {1, 0, 0, 0}},
      {R"({"FixedFileInfo":{"FileVersion":{"MAJOR":2,"major":1}}})", {1, 0, 0, 0}},
      {R"({"FixedFileInfo":{"FileVersion":{"MAJOR":2,"Major":3}}})", {3, 0, 0, 0}},
      {R"({"FixedFileInfo":{"FileVersion":{"major":null,"minor":5}}})", {7, 5, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    Metadata m;
    // Preset so that the null row can show that null leaves the field untouched.
    m.FixedFileInfo.FileVersion.Major = 7;
    ASSERT_FALSE(DecodeMetadata(row.document, m));
    EXPECT_EQ(m.FixedFileInfo.FileVersion.String(), row.want.String());
  }
}

// VarFileInfo, Extra and Unknown have no field and are skipped; fields the document does not name
// keep their preset values.
TEST(DecodeMetadataTest, UnknownKeysAreIgnoredAndUnnamedFieldsKept) {
  Metadata m;
  m.BuildSHA = "abc";
  m.StringFileInfo.Copyright = "kept";
  const char* document = R"({"VarFileInfo":{"Translation":{"LangID":"0409"}},"Extra":[1,2],)"
                         R"("StringFileInfo":{"ProductName":"P","Unknown":5}})";
  ASSERT_FALSE(DecodeMetadata(document, m));
  EXPECT_EQ(m.StringFileInfo.ProductName, "P");
  EXPECT_EQ(m.StringFileInfo.Copyright, "kept");
  EXPECT_EQ(m.BuildSHA, "abc");
}

TEST(DecodeMetadataTest, DocumentMayOverwriteTheBuildFields) {
  Metadata m;
  m.BuildSHA = "from build";
  const char* document = R"({"buildsha":"from document","CompiledOn":"2023-02-03T12:53:11Z",)"
                         R"("RunningSince":"2023-02-03T14:53:11.5+02:00"})";
  ASSERT_FALSE(DecodeMetadata(document, m));
  EXPECT_EQ(m.BuildSHA, "from document");
  EXPECT_EQ(m.CompiledOn, (Time{1675428791, 0, 0}));
  // 14:53:11.5 at +02:00 is the same instant as 12:53:11.5Z, so the seconds equal CompiledOn's,
  // with 500000000 nanos, and the offset 7200 is kept; the lowercase "buildsha" key still
  // overwrites BuildSHA.
  EXPECT_EQ(m.RunningSince, (Time{1675428791, 500'000'000, 7200}));
}

// A value of the wrong type is an error, but the fields around it are filled.
TEST(DecodeMetadataTest, WrongTypesFailButDecodingGoesOn) {
  struct Row {
    const char* document;
    const char* error;  // part of the error text
  } rows[] = {
      {R"({"FixedFileInfo":{"FileVersion":{"Major":"1"}},"StringFileInfo":{"ProductName":"P"}})",
       "FixedFileInfo.FileVersion.major wants an integer, found string"},
      {R"({"FixedFileInfo":{"FileVersion":{"Major":1.5}},"StringFileInfo":{"ProductName":"P"}})",
       "found number 1.5"},
      {R"({"FixedFileInfo":{"FileVersion":{"Major":9223372036854775808}},)"
       R"("StringFileInfo":{"ProductName":"P"}})",
       "wants a 64-bit integer"},
      {R"({"StringFileInfo":{"FileDescription":7,"ProductName":"P"}})",
       "StringFileInfo.FileDescription wants a string, found number 7"},
      {R"({"StringFileInfo":{"ProductName":"P"},"FixedFileInfo":[]})",
       "FixedFileInfo wants an object, found array"},
      {R"({"StringFileInfo":{"ProductName":"P"},"CompiledOn":"yesterday"})",
       "CompiledOn: parsing time \"yesterday\""},
      {R"({"StringFileInfo":{"ProductName":"P"},"BuildSHA":true})",
       "BuildSHA wants a string, found boolean"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    Metadata m;
    const exception::Error err = DecodeMetadata(row.document, m);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(row.error), std::string::npos) << err.Message();
    // ProductName is filled in every row, whether it comes before or after the bad value, so one
    // problem does not stop the walk.
    EXPECT_EQ(m.StringFileInfo.ProductName, "P");
    // The bad Major value is skipped, so the field keeps its default of 0.
    EXPECT_EQ(m.FixedFileInfo.FileVersion.Major, 0);
  }
}

// FixedFileInfo is walked before BuildSHA, so the FileType problem is the one reported.
TEST(DecodeMetadataTest, FirstProblemIsReported) {
  Metadata m;
  const exception::Error err =
      DecodeMetadata(R"({"FixedFileInfo":{"FileType":1},"BuildSHA":2})", m);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("FixedFileInfo.FileType"), std::string::npos) << err.Message();
}

// "null" decodes to nothing without an error; empty, unclosed or trailing text fails to parse, and
// an array or a string is not an object.
TEST(DecodeMetadataTest, DocumentsThatAreNoObject) {
  struct Row {
    const char* document;
    bool fails;
  } rows[] = {
      {"null", false}, {"", true},         {"{", true},
      {"[1]", true},   {"\"text\"", true}, {R"({"a":1} trailing)", true},
  };
  for (const Row& row : rows) {
    Metadata m;
    EXPECT_EQ(static_cast<bool>(DecodeMetadata(row.document, m)), row.fails)
        << "document " << row.document;
  }
}

// Sets the TZ variable for one scope, so that local offsets are known.
class scopedZone {
 public:
  // Remembers any previous TZ, sets the new one and calls tzset so that localtime_r sees the zone
  // at once.
  explicit scopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Not copyable, so only one object restores the saved value.
  scopedZone(const scopedZone&) = delete;
  scopedZone& operator=(const scopedZone&) = delete;
  // Puts back the previous value, or removes TZ if there was none, and reloads the zone.
  ~scopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

util::Clock::WallTime wallAt(int64_t seconds, int64_t nanos) {
  return util::Clock::WallTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

// POSIX TZ strings count hours west of UTC, so "CET-1" is 3600 east, "<+0530>-5:30" is 19800 east
// and "<-03>3" is 10800 west; the CEST rule gives 7200 in the row marked July. The row with -1
// seconds checks that nanos stay positive for negative seconds.
TEST(LocalTimeTest, OffsetIsTheZonesAtThatInstant) {
  struct Row {
    const char* zone;
    util::Clock::WallTime when;
    Time want;
  } rows[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", wallAt(1673784000, 5), {1673784000, 5, 3600}},  // January
      {"CET-1CEST,M3.5.0,M10.5.0/3", wallAt(1689422400, 0), {1689422400, 0, 7200}},  // July
      {"<+0530>-5:30", wallAt(1700000000, 999'999'999), {1700000000, 999'999'999, 19800}},
      {"<-03>3", wallAt(-1, 500'000'000), {-1, 500'000'000, -10800}},  // before 1970
      {"UTC0", wallAt(0, 0), {0, 0, 0}},
  };
  for (const Row& row : rows) {
    // The zone holds for this iteration only and is undone by scopedZone's destructor.
    scopedZone zone(row.zone);
    EXPECT_EQ(LocalTime(row.when), row.want) << row.zone << " at " << row.want.seconds;
  }
}

constexpr const char* kDocument = R"({"StringFileInfo":{"OriginalFilename":"prog"}})";
constexpr const char* kSHA = "0123456789abcdef0123456789abcdef01234567";

// The cache reads a fake clock in a zone one hour east of UTC.
class MetadataCacheTest : public ::testing::Test {
 protected:
  // "<+01>-1" is one hour east of UTC, which gives now_ its offset of 3600.
  scopedZone zone_{"<+01>-1"};
  util::FakeClock clock_{wallAt(1700000000, 123)};
  // The fake clock's reading as LocalTime shows it in that zone.
  const Time now_{1700000000, 123, 3600};
  io::StringWriter out_;
};

TEST_F(MetadataCacheTest, BuildTimeAndClockFillTheRecord) {
  // The build values are given in the order document, RFC 1123 build time, commit identifier; a
  // +0000 build time keeps an offset of 0.
  MetadataCache cache({kDocument, "Fri, 03 Feb 2023 12:53:11 +0000", kSHA}, clock_, out_);

  const auto [m, err] = cache.Get();
  EXPECT_FALSE(err);
  EXPECT_EQ(m.CompiledOn, (Time{1675428791, 0, 0}));
  EXPECT_EQ(m.RunningSince, now_);
  EXPECT_EQ(m.BuildSHA, kSHA);
  EXPECT_EQ(m.StringFileInfo.Filename, "prog");
  // A build time that parses writes nothing to out.
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(MetadataCacheTest, UnparsableBuildTimePrintsOneLineAndTakesTheClock) {
  MetadataCache cache({kDocument, "yesterday", kSHA}, clock_, out_);

  const auto [m, err] = cache.Get();
  EXPECT_FALSE(err);
  // With an unparsable build time, both times are the same clock reading.
  EXPECT_EQ(m.CompiledOn, now_);
  EXPECT_EQ(m.RunningSince, now_);
  // Exactly the parser's message plus one newline.
  EXPECT_EQ(out_.Text(), ParseRFC1123Z("yesterday").error().Message() + "\n");
}

TEST_F(MetadataCacheTest, RecordIsKeptEvenWhenTheDocumentFails) {
  MetadataCache cache({R"({"StringFileInfo":{"OriginalFilename":"prog","ProductName":5}})",
                       "Fri, 03 Feb 2023 12:53:11 +0000", kSHA},
                      clock_, out_);

  // The first Get reports ProductName's wrong type but still returns the record with Filename set.
  const MetadataResult first = cache.Get();
  EXPECT_TRUE(first.err);
  EXPECT_EQ(first.metadata.StringFileInfo.Filename, "prog");

  // Advancing the clock shows that later calls do not read it again.
  clock_.Advance(std::chrono::hours(1));
  const MetadataResult second = cache.Get();
  EXPECT_FALSE(second.err);
  // The same object comes back with no error, because the decoding error is returned only by the
  // first call.
  EXPECT_EQ(&second.metadata, &first.metadata);
  EXPECT_EQ(second.metadata.RunningSince, now_);  // the time of the first use
}

// Uses the compiled-in values and checks them against the expected constants; a second call must
// return the same record.
TEST(GetMetadataTest, ProcessRecordHoldsTheCompiledValues) {
  const auto [m, err] = GetMetadata();
  EXPECT_FALSE(err);
  EXPECT_EQ(m.BuildSHA, testdata::kBuildSHA);
  EXPECT_EQ(m.CompiledOn, (Time{testdata::kBuildEpoch, 0, 0}));
  EXPECT_EQ(m.StringFileInfo.Filename, testdata::kProgramName);
  EXPECT_EQ(&GetMetadata().metadata, &m);
}

}  // namespace
}  // namespace app
