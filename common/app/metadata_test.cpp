#include "common/app/metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "build_values_expected.h"
#include "common/app/metadata_decode.h"
#include "common/app/time_parse.h"

namespace app {
namespace {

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
    m.FixedFileInfo.FileVersion.Major = 7;
    ASSERT_FALSE(DecodeMetadata(row.document, m));
    EXPECT_EQ(m.FixedFileInfo.FileVersion.String(), row.want.String());
  }
}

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
    EXPECT_EQ(m.StringFileInfo.ProductName, "P");
    EXPECT_EQ(m.FixedFileInfo.FileVersion.Major, 0);
  }
}

TEST(DecodeMetadataTest, FirstProblemIsReported) {
  Metadata m;
  const exception::Error err =
      DecodeMetadata(R"({"FixedFileInfo":{"FileType":1},"BuildSHA":2})", m);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("FixedFileInfo.FileType"), std::string::npos) << err.Message();
}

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

// A clock that tells the times it is given, one per reading.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::vector<Time> readings) : readings_(std::move(readings)) {}
  Time Now() const override {
    if (next_ >= readings_.size()) {
      ADD_FAILURE() << "clock read more often than expected";
      return Time{};
    }
    return readings_[next_++];
  }
  size_t Reads() const { return next_; }

 private:
  std::vector<Time> readings_;
  mutable size_t next_ = 0;
};

constexpr const char* kDocument = R"({"StringFileInfo":{"OriginalFilename":"prog"}})";
constexpr const char* kSHA = "0123456789abcdef0123456789abcdef01234567";

TEST(MetadataCacheTest, BuildTimeAndClockFillTheRecord) {
  const Time start{1700000000, 123, 3600};
  FakeClock clock({start});
  io::StringWriter out;
  MetadataCache cache({kDocument, "Fri, 03 Feb 2023 12:53:11 +0000", kSHA}, clock, out);

  const auto [m, err] = cache.Get();
  EXPECT_FALSE(err);
  EXPECT_EQ(m.CompiledOn, (Time{1675428791, 0, 0}));
  EXPECT_EQ(m.RunningSince, start);
  EXPECT_EQ(m.BuildSHA, kSHA);
  EXPECT_EQ(m.StringFileInfo.Filename, "prog");
  EXPECT_EQ(out.Text(), "");
}

TEST(MetadataCacheTest, UnparsableBuildTimePrintsOneLineAndTakesTheClock) {
  const Time first{1700000000, 5, 0};
  const Time second{1700000001, 6, 0};
  FakeClock clock({first, second});
  io::StringWriter out;
  MetadataCache cache({kDocument, "yesterday", kSHA}, clock, out);

  const auto [m, err] = cache.Get();
  EXPECT_FALSE(err);
  EXPECT_EQ(m.CompiledOn, first);
  EXPECT_EQ(m.RunningSince, second);
  EXPECT_EQ(out.Text(), ParseRFC1123Z("yesterday").error().Message() + "\n");
}

TEST(MetadataCacheTest, RecordIsKeptEvenWhenTheDocumentFails) {
  FakeClock clock({Time{1700000000, 0, 0}});
  io::StringWriter out;
  MetadataCache cache({R"({"StringFileInfo":{"OriginalFilename":"prog","ProductName":5}})",
                       "Fri, 03 Feb 2023 12:53:11 +0000", kSHA},
                      clock, out);

  const MetadataResult first = cache.Get();
  EXPECT_TRUE(first.err);
  EXPECT_EQ(first.metadata.StringFileInfo.Filename, "prog");

  const MetadataResult second = cache.Get();
  EXPECT_FALSE(second.err);
  EXPECT_EQ(&second.metadata, &first.metadata);
  EXPECT_EQ(clock.Reads(), 1u);  // RunningSince stays the time of the first use
}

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
