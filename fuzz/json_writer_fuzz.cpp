#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/app/time_parse.h"
#include "common/json/escape.h"
#include "common/json/writer.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/utf8_reference.h"

namespace fuzz {
namespace {

using Json = nlohmann::json;

// Parses text as one JSON document; a parse failure gives null with the
// reason in error.
Json parse(std::string_view text, std::string& error) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    error = e.what();
    return nullptr;
  }
}

// The written literal holds no byte that a reader could take as the end of a
// line or of a script element.
std::string checkLiteralBytes(std::string_view literal) {
  for (size_t i = 0; i < literal.size(); ++i) {
    const auto c = static_cast<unsigned char>(literal[i]);
    if (c < 0x20) return "raw control byte in a literal";
    if (c == '<' || c == '>' || c == '&') return "raw <, > or & in a literal";
    if (literal.substr(i, 3) == "\xE2\x80\xA8" || literal.substr(i, 3) == "\xE2\x80\xA9") {
      return "raw U+2028 or U+2029 in a literal";
    }
  }
  return {};
}

std::string checkLiteral(std::string_view text) {
  std::string out = "[";
  json::AppendString(out, text);
  if (!out.starts_with("[\"") || !out.ends_with('"')) return "literal not appended in quotes";
  const std::string_view literal = std::string_view(out).substr(1);
  if (std::string broken = checkLiteralBytes(literal); !broken.empty()) return broken;
  std::string error;
  const Json value = parse(literal, error);
  if (!value.is_string()) return "the literal does not read back as a string: " + error;
  if (value.get<std::string>() != ReplaceInvalidUTF8(text)) {
    return "the literal reads back as other text";
  }
  return {};
}

template <typename T>
T takeNumber(std::string_view& data) {
  T value{};
  const size_t n = std::min(sizeof value, data.size());
  std::memcpy(&value, data.data(), n);
  data.remove_prefix(n);
  return value;
}

// The fields of one time value, drawn from the input so that most fall in the
// writable range and some do not.
struct timeFields {
  int64_t seconds;
  int32_t nanos;
  int32_t offset;
};

timeFields takeTime(std::string_view& data) {
  timeFields t;
  t.seconds = takeNumber<int64_t>(data) % 320'000'000'000;  // about 10,000 years either way
  t.nanos = takeNumber<int32_t>(data) % 1'100'000'000;
  t.offset = takeNumber<int32_t>(data) % 90'000;
  return t;
}

// A written time reads back as the same local clock reading at the offset
// truncated to whole minutes (the text has no room for seconds), so as the
// same instant when the offset is whole minutes.
std::string checkTime(const Json& value, const timeFields& t) {
  if (!value.is_string()) return "the time is not a string";
  auto parsed = app::ParseRFC3339(value.get<std::string>());
  if (!parsed) return "the written time does not parse: " + parsed.error().Message();
  if (parsed->seconds != t.seconds + t.offset % 60 || parsed->nanos != t.nanos) {
    return "the written time " + value.get<std::string>() + " is another instant";
  }
  if (parsed->utc_offset_seconds != t.offset - t.offset % 60) {
    return "the written time has another offset";
  }
  return {};
}

// The document [{key: text}, number, flag, time?, [], {}] built from the
// input must read back member for member.
std::string checkDocument(std::string_view data) {
  const int64_t number = takeNumber<int64_t>(data);
  const bool flag = takeNumber<uint8_t>(data) & 1;
  const timeFields t = takeTime(data);
  const std::string_view key = data.substr(0, data.size() / 2);
  const std::string_view text = data.substr(key.size());

  json::Writer w;
  w.BeginArray();
  w.BeginObject();
  w.Key(key);
  w.String(text);
  w.EndObject();
  w.Int(number);
  w.Bool(flag);
  const std::string before_time = w.Text();
  const bool time_written = !w.Time(t.seconds, t.nanos, t.offset);
  if (!time_written && w.Text() != before_time) return "a refused time left text behind";
  w.BeginArray();
  w.EndArray();
  w.BeginObject();
  w.EndObject();
  w.EndArray();

  std::string error;
  const Json doc = parse(w.Text(), error);
  const size_t want_size = time_written ? 6 : 5;
  if (!doc.is_array() || doc.size() != want_size) {
    return "the document does not read back as an array of " + std::to_string(want_size) + ": " +
           error;
  }
  const Json& object = doc[0];
  if (!object.is_object() || object.size() != 1 || !object.contains(ReplaceInvalidUTF8(key)) ||
      object.at(ReplaceInvalidUTF8(key)) != ReplaceInvalidUTF8(text)) {
    return "the member does not read back";
  }
  if (doc[1] != number) return "the number does not read back";
  if (doc[2] != flag) return "the flag does not read back";
  if (time_written) {
    if (std::string broken = checkTime(doc[3], t); !broken.empty()) return broken;
  }
  if (doc[want_size - 2] != Json::array() || doc[want_size - 1] != Json::object()) {
    return "the empty containers do not read back";
  }
  return {};
}

}  // namespace

std::string JsonWriterOneInput(std::string_view data) {
  if (std::string broken = checkLiteral(data); !broken.empty()) return broken;
  return checkDocument(data);
}

}  // namespace fuzz
