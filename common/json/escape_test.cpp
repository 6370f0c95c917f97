#include "common/json/escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace json {
namespace {

using namespace std::string_view_literals;

std::string jsonString(std::string_view text) {
  std::string out;
  AppendString(out, text);
  return out;
}

TEST(AppendStringTest, EscapesEachSpecialClass) {
  struct Row {
    std::string_view input;
    std::string_view want;
  } rows[] = {
      {""sv, R"("")"sv},
      {"/etc/hostname"sv, R"("/etc/hostname")"sv},
      {R"(a"b\c)"sv, R"("a\"b\\c")"sv},
      {"\n\r\t"sv, R"("\n\r\t")"sv},
      // Backspace and form feed take the \u form, not \b and \f.
      {"\0\x01\b\f\x1f"sv, R"("\u0000\u0001\u0008\u000c\u001f")"sv},
      {"\x1a\x1b"sv, R"("\u001a\u001b")"sv},
      {"a<b>&c"sv, R"("a\u003cb\u003e\u0026c")"sv},
      {"\x7f /'"sv, "\"\x7f /'\""sv},
      {"\u2028x\u2029"sv, R"("\u2028x\u2029")"sv},
      // The neighbours of U+2028/U+2029 stay as they are.
      {"\u2027\u202a"sv, "\"\u2027\u202a\""sv},
      // Valid sequences of every length, including the range edges.
      {"\u0080\u00e9\u07ff"sv, "\"\u0080\u00e9\u07ff\""sv},
      {"\u0800\u20ac\ud7ff\ue000\ufffd\uffff"sv, "\"\u0800\u20ac\ud7ff\ue000\ufffd\uffff\""sv},
      {"\U00010000\U0001f600\U0010ffff"sv, "\"\U00010000\U0001f600\U0010ffff\""sv},
      // Invalid bytes: one replacement per byte that is not part of a valid
      // sequence, decoding resumes at the next byte.
      {"\x80"sv, R"("\ufffd")"sv},
      {"a\x80z"sv, R"("a\ufffdz")"sv},
      {"\xc0\x80"sv, R"("\ufffd\ufffd")"sv},                      // overlong NUL
      {"\xc1\xbf"sv, R"("\ufffd\ufffd")"sv},                      // overlong U+007F
      {"\xe0\x80\xaf"sv, R"("\ufffd\ufffd\ufffd")"sv},            // overlong '/'
      {"\xf0\x8f\xbf\xbf"sv, R"("\ufffd\ufffd\ufffd\ufffd")"sv},  // overlong U+FFFF
      {"\xed\xa0\x80"sv, R"("\ufffd\ufffd\ufffd")"sv},            // surrogate U+D800
      {"\xed\xbf\xbf"sv, R"("\ufffd\ufffd\ufffd")"sv},            // surrogate U+DFFF
      {"\xf4\x90\x80\x80"sv, R"("\ufffd\ufffd\ufffd\ufffd")"sv},  // U+110000
      {"\xf5\x80\x80\x80"sv, R"("\ufffd\ufffd\ufffd\ufffd")"sv},
      {"\xfe\xff"sv, R"("\ufffd\ufffd")"sv},
      {"\xe2\x82"sv, R"("\ufffd\ufffd")"sv},  // cut off at the end
      {"\xf0\x9f\x98"sv, R"("\ufffd\ufffd\ufffd")"sv},
      {"\xc3"sv, R"("\ufffd")"sv},
      {"\xe2\x82z"sv, R"("\ufffd\ufffdz")"sv},    // cut off before ASCII
      {"\xc3\xc3\xa9"sv, "\"\\ufffd\u00e9\""sv},  // cut off before a valid sequence
      {"\xe2\x82\xe2\x82\xac"sv, "\"\\ufffd\\ufffd\u20ac\""sv},
      {"\xff<\xed\xa0\x80&"sv, R"("\ufffd\u003c\ufffd\ufffd\ufffd\u0026")"sv},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(jsonString(row.input), row.want);
  }
}

TEST(AppendStringTest, AppendsWithoutDisturbingEarlierText) {
  std::string out = "[";
  AppendString(out, "a&");
  out.push_back(',');
  AppendString(out, "\xff");
  EXPECT_EQ(out, R"(["a\u0026","\ufffd")");
}

// Deterministic pseudo-random numbers, so failures reproduce.
class Lcg {
 public:
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }

 private:
  uint64_t state_ = 42;
};

void appendUtf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// A JSON reader gets back exactly the text that went in, for any valid UTF-8.
TEST(AppendStringTest, ValidUtf8RoundTripsThroughAJsonReader) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  const std::string fixed[] = {every_ascii, "/srv/a&b/<c>", "\u2028\u2029\U0010ffff"};
  for (const std::string& text : fixed) {
    EXPECT_EQ(nlohmann::json::parse(jsonString(text)).get<std::string>(), text);
  }

  Lcg random;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const uint32_t length = random.Next() % 12;
    for (uint32_t k = 0; k < length; ++k) {
      // Mostly small code points, where the escapes live, some from all planes.
      uint32_t code_point =
          random.Next() % 4 == 0 ? random.Next() % 0x110000 : random.Next() % 0x100;
      if (code_point >= 0xD800 && code_point <= 0xDFFF) code_point = 0x2028 + code_point % 2;
      appendUtf8(text, code_point);
    }
    const std::string encoded = jsonString(text);
    ASSERT_EQ(nlohmann::json::parse(encoded).get<std::string>(), text) << "encoded: " << encoded;
  }
}

// Whatever bytes come in, the result is valid JSON; a strict reader (which
// refuses ill-formed UTF-8) accepts it.
TEST(AppendStringTest, ArbitraryBytesGiveValidJson) {
  Lcg random;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const uint32_t length = random.Next() % 10;
    for (uint32_t k = 0; k < length; ++k) {
      // Bias toward lead and continuation bytes so that partial sequences occur.
      const uint32_t r = random.Next();
      bytes.push_back(static_cast<char>(r % 3 == 0 ? r >> 8 : 0x80 | ((r >> 8) % 0x78)));
    }
    const std::string encoded = jsonString(bytes);
    EXPECT_NO_THROW(nlohmann::json::parse(encoded)) << "encoded: " << encoded;
  }
}

}  // namespace
}  // namespace json
