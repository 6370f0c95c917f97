#include "common/plugin/protocol/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace protocol {
namespace {

using namespace std::string_literals;

struct VectorCase {
  std::string bytes;
  std::string_view text;
};

// RFC 4648 section 10, plus bytes that need the "+" and "/" characters.
const VectorCase kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
    {"\x00\x00"s, "AAA="},
    {"\xff", "/w=="},
};

TEST(Base64, KnownVectorsBothWays) {
  for (const auto& row : kVectors) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(EncodeBase64(row.bytes), row.text);
    auto decoded = DecodeBase64(row.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
    EXPECT_EQ(*decoded, row.bytes);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Every length modulo 3, so each padding form meets every byte value.
  for (size_t drop = 0; drop < 3; ++drop) {
    const std::string input = bytes.substr(drop);
    auto decoded = DecodeBase64(EncodeBase64(input));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
    EXPECT_EQ(*decoded, input) << "length " << input.size();
  }
}

TEST(Base64, AppendKeepsWhatWasThere) {
  std::string out = "head:";
  AppendBase64(out, "abc");
  EXPECT_EQ(out, "head:YWJj");
}

struct DecodeCase {
  std::string_view text;
  bool ok;
  std::string want;  // the bytes, or the error message
};

const DecodeCase kDecodeCases[] = {
    // Line breaks are skipped wherever they stand.
    {"Zm9v\r\nYmFy", true, "foobar"},
    {"\nZ\rm9\nv\n", true, "foo"},
    {"Zm\n8=", true, "fo"},
    {"Zg=\r\n=", true, "f"},
    {"Zm8=\n", true, "fo"},
    {"\r\n", true, ""},
    // Non-zero bits before the padding are accepted and dropped.
    {"Zh==", true, "f"},
    {"Zm9=", true, "fo"},
    // Four letters are valid base64 even when they look like a word.
    {"null", true, "\x9e\xe9\x65"},
    // Missing padding: the offset is where the short quantum starts.
    {"Zm9", false, "illegal base64 data at input byte 0"},
    {"Zm9vYg", false, "illegal base64 data at input byte 4"},
    {"Zm9vY", false, "illegal base64 data at input byte 4"},
    {"Zg=", false, "illegal base64 data at input byte 3"},
    {"Zg=\n", false, "illegal base64 data at input byte 4"},
    // Characters outside the alphabet.
    {"Zm9v!Zm9", false, "illegal base64 data at input byte 4"},
    {"Zm 9v", false, "illegal base64 data at input byte 2"},
    {"Zm9v\x80xyz", false, "illegal base64 data at input byte 4"},
    {"Zm9-", false, "illegal base64 data at input byte 3"},
    {"Zm9_", false, "illegal base64 data at input byte 3"},
    // Padding in the wrong place or of the wrong kind.
    {"=Zm9", false, "illegal base64 data at input byte 0"},
    {"Z===", false, "illegal base64 data at input byte 1"},
    {"Zm9v=", false, "illegal base64 data at input byte 4"},
    {"Zg=x", false, "illegal base64 data at input byte 2"},
    // Data after the padding.
    {"Zg==Zg==", false, "illegal base64 data at input byte 4"},
    {"Zm8=\nx", false, "illegal base64 data at input byte 5"},
    {"Zm9vYmFy====", false, "illegal base64 data at input byte 8"},
};

TEST(Base64, DecodeLeniencyAndErrors) {
  for (const auto& row : kDecodeCases) {
    SCOPED_TRACE(row.text);
    auto decoded = DecodeBase64(row.text);
    if (row.ok) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
      EXPECT_EQ(*decoded, row.want);
    } else {
      ASSERT_FALSE(decoded.has_value()) << "decoded to " << *decoded;
      EXPECT_EQ(decoded.error().Message(), row.want);
    }
  }
}

}  // namespace
}  // namespace protocol
