// Helpers for decoding JSON documents into records with the key rule the
// system uses everywhere: a field's value is the member whose key equals the
// field's JSON key exactly, else the last member whose key equals it without
// regard to ASCII letter case; members that name no field are ignored.
//
// Thread-safe: pure functions.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/exception/error.h"

namespace jsondecode {

// Objects keep their keys in document order, so that of two keys naming one
// field the later wins, as a streaming decoder would have it.
using Value = nlohmann::ordered_json;

// Parses the first JSON value of text; text after it is never examined. An
// empty or blank text, or a syntax error, fails with a one-line message.
std::expected<Value, exception::Error> ParseFirstValue(std::string_view text);

// Parses text as exactly one JSON value (white space around it allowed).
std::expected<Value, exception::Error> Parse(std::string_view text);

// The member of object for the field whose JSON key is field_key, or null.
// REQUIRES: object is a JSON object.
const Value* Member(const Value& object, std::string_view field_key);

// The JSON type's name for error texts ("string", "number", "object", ...).
std::string_view TypeName(const Value& value);

}  // namespace jsondecode
