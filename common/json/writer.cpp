/*
 * Builds compact JSON in one string, placing commas through one flag. Each value call and Key
 * writes a comma first when the flag is set, then sets it; Begin calls and Key clear it so what
 * follows takes none, and End calls set it for the next sibling.
 */
#include "common/json/writer.h"

#include <charconv>
#include <utility>

#include "common/json/escape.h"
#include "common/json/rfc3339.h"

namespace json {

void Writer::beforeValue() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

void Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  need_comma_ = false;
}

// A closing bracket never takes a comma before it.
void Writer::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

void Writer::Key(std::string_view key) {
  beforeValue();
  AppendString(out_, key);
  out_.push_back(':');
  need_comma_ = false;  // the member's value follows directly
}

void Writer::String(std::string_view text) {
  beforeValue();
  AppendString(out_, text);
}

void Writer::Bool(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
}

void Writer::Int(int64_t value) {
  beforeValue();
  char buffer[24];
  // 24 bytes hold the longest int64 text, the 20 characters of -9223372036854775808, so to_chars
  // cannot run out of room.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::Raw(std::string_view json_text) {
  beforeValue();
  out_.append(json_text);
}

exception::Error Writer::Time(int64_t seconds, int32_t nanos, int32_t utc_offset_seconds) {
  const std::size_t mark = out_.size();
  const bool had_comma_pending = need_comma_;
  beforeValue();
  out_.push_back('"');
  if (exception::Error err = AppendRFC3339(out_, seconds, nanos, utc_offset_seconds); err) {
    // Cutting off the comma and quote and restoring the flag leaves the writer as it was before
    // the failed call.
    out_.resize(mark);
    need_comma_ = had_comma_pending;
    return err;
  }
  out_.push_back('"');
  return {};
}

std::string Writer::Take() {
  std::string text = std::move(out_);
  out_.clear();
  need_comma_ = false;
  return text;
}

}  // namespace json
