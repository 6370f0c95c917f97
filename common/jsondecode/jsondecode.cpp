/*
 * Wraps nlohmann parsing so that any std::exception comes back as an exception::Error with a
 * one-line message built by readableMessage. Alongside the parsers it supplies the key lookup and
 * type naming that decoders apply to the parsed values.
 */
#include "common/jsondecode/jsondecode.h"

#include "common/runtime/util/ascii.h"

namespace jsondecode {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string readableMessage(const std::exception& e) {
  // The tag is cut through its closing "] ", leaving the library's own wording. A tag with no "] "
  // after it is kept whole.
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const size_t end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  std::string message(text);
  for (char& c : message) {
    // Line breaks become spaces, so the error text stays on one line.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return message;
}

}  // namespace

std::expected<Value, exception::Error> ParseFirstValue(std::string_view text) {
  try {
    // A parse that is not strict stops after the first complete value, as
    // reading from a stream does, without the stream and its locale.
    Value value;
    nlohmann::detail::json_sax_dom_parser<Value> builder(value, /*allow_exceptions_=*/true);
    Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                     /*strict=*/false);
    return value;
  } catch (const std::exception& e) {
    return std::unexpected(exception::Error::New(readableMessage(e)));
  }
}

std::expected<Value, exception::Error> Parse(std::string_view text) {
  try {
    // Strict by default: anything but white space after the value fails, unlike ParseFirstValue.
    return Value::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(exception::Error::New(readableMessage(e)));
  }
}

const Value* Member(const Value& object, std::string_view field_key) {
  const Value* folded = nullptr;
  // One pass does both matches. The first exact match returns at once. Each case-insensitive match
  // overwrites folded, so the last one in document order is used when no exact match exists.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == field_key) return &it.value();
    if (util::EqualsIgnoreCase(it.key(), field_key)) folded = &it.value();
  }
  return folded;
}

std::string_view TypeName(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    case Value::value_t::binary:
      return "binary";
    // Every remaining type, including the integer, unsigned and floating kinds, is reported as
    // "number".
    default:
      return "number";
  }
}

}  // namespace jsondecode
