/*
 * Splits a route template into literal and variable parts in one left-to-right scan. Each pass
 * takes the text before the next brace as a literal, then the whole braced variable, and records
 * the variable's name in a set so that a repeated name is refused. An empty template yields no
 * parts. The literal after the last variable is added only when text remains.
 */
#include "common/plugin/protocol/http/path_template.h"

#include <set>

namespace http {

std::expected<PathTemplate, exception::Error> ParsePathTemplate(std::string_view tmpl) {
  if (!tmpl.empty() && tmpl.front() != '/') {
    return std::unexpected(exception::Errorf("path template %q does not begin with \"/\"", tmpl));
  }
  PathTemplate parts;
  std::set<std::string, std::less<>> names;
  size_t i = 0;
  while (i < tmpl.size()) {
    const size_t open = tmpl.find_first_of("{}", i);
    // A "}" met before any "{" has nothing to close, as in "/a}b".
    if (open == std::string_view::npos || tmpl[open] == '}') {
      if (open != std::string_view::npos) {
        return std::unexpected(exception::Errorf("unbalanced braces in path template %q", tmpl));
      }
      parts.push_back({false, std::string(tmpl.substr(i)), ""});
      break;
    }
    if (open > i) parts.push_back({false, std::string(tmpl.substr(i, open - i)), ""});

    // Find the brace that closes this variable, counting nested braces.
    size_t depth = 0;
    size_t close = open;
    // depth starts at zero and the brace at open lifts it to one. In "{id:[0-9]{3}}" the inner
    // pair takes it to two and back, so the loop stops on the final "}".
    for (; close < tmpl.size(); ++close) {
      if (tmpl[close] == '{') ++depth;
      if (tmpl[close] == '}' && --depth == 0) break;
    }
    if (close == tmpl.size()) {
      return std::unexpected(exception::Errorf("unbalanced braces in path template %q", tmpl));
    }
    const std::string_view inside = tmpl.substr(open + 1, close - open - 1);
    const size_t colon = inside.find(':');
    const std::string_view name = inside.substr(0, colon);
    std::string_view pattern =
        colon == std::string_view::npos ? std::string_view() : inside.substr(colon + 1);
    // "{id}" and "{id:}" both get the default pattern.
    if (pattern.empty()) pattern = kDefaultVariablePattern;
    if (name.empty()) {
      return std::unexpected(
          exception::Errorf("variable without a name in path template %q", tmpl));
    }
    if (!names.emplace(name).second) {
      return std::unexpected(
          exception::Errorf("variable %q appears twice in path template %q", name, tmpl));
    }
    parts.push_back({true, std::string(name), std::string(pattern)});
    i = close + 1;
  }
  return parts;
}

}  // namespace http
