// Writer: builds compact JSON text (no spaces, no line breaks) in one string.
//
// Calls follow the document's order: Begin/End for objects and arrays, Key
// before each member's value, and one value call per value. The writer places
// the commas and colons; strings are escaped as AppendString does and times
// are written as RFC 3339 strings.
//
// Thread-compatible: one writer per thread.
// REQUIRES: calls form a well-formed document (balanced Begin/End, Key only
// directly inside an object and each followed by exactly one value). The
// writer does not check this; a misuse yields malformed text, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/exception/error.h"

namespace json {

class Writer {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view text);
  void Bool(bool value);
  void Int(int64_t value);
  // Inserts already encoded JSON text as one value, unchecked.
  void Raw(std::string_view json_text);
  // A point in time as a quoted RFC 3339 string (see rfc3339.h). On failure
  // nothing is written and the error is returned.
  exception::Error Time(int64_t seconds, int32_t nanos, int32_t utc_offset_seconds);

  const std::string& Text() const { return out_; }
  // Hands over the text; the writer is empty afterwards.
  std::string Take();

 private:
  // Writes the comma that separates this value from the one before it.
  void beforeValue();

  std::string out_;
  // True after a complete value or member: the next one needs a comma first.
  bool need_comma_ = false;
};

}  // namespace json
