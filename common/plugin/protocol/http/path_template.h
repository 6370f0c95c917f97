// PathTemplate: a route's path template split into literal text and
// variables.
//
// A variable is a name in braces, optionally followed by a colon and a
// regular expression ("{id}", "{id:[0-9]+}"); braces nest inside the
// expression ("{id:[0-9]{3}}"). A template that is not empty must begin with
// "/", its braces must balance, every variable needs a name and no name may
// repeat.
//
// Thread-safe: pure functions and plain records.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception/error.h"

namespace http {

// What a variable without an expression matches: one or more bytes other
// than "/".
inline constexpr std::string_view kDefaultVariablePattern = "[^/]+";

struct TemplatePart {
  bool is_variable = false;
  std::string text;     // the literal text, or the variable's name
  std::string pattern;  // the variable's expression (kDefaultVariablePattern when none given)
};

using PathTemplate = std::vector<TemplatePart>;

std::expected<PathTemplate, exception::Error> ParsePathTemplate(std::string_view tmpl);

}  // namespace http
