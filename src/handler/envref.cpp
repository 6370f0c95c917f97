// Expansion of one environment reference per requested path.
#include <re2/re2.h>

#include <cstdlib>

#include "src/handler/command.h"

namespace handler {

// Expands the first match of pattern in path. The delimiter is '%' when the matched text holds
// one, else '$'.
std::pair<std::string, bool> isPathWithEnvVariable(const re2::RE2& pattern, std::string_view path) {
  re2::StringPiece match;
  if (!pattern.Match(re2::StringPiece(path.data(), path.size()), 0, path.size(),
                     re2::RE2::UNANCHORED, &match, 1)) {
    return {"", false};
  }
  const std::string_view reference(match.data(), match.size());
  const char delimiter = reference.find('%') != std::string_view::npos ? '%' : '$';
  return replaceEnvVariable(path, reference, delimiter);
}

std::pair<std::string, bool> replaceEnvVariable(std::string_view path, std::string_view reference,
                                                char delimiter) {
  // Delimiters are stripped from both ends to get the variable name, so "%HOME%" and "$HOME" both
  // give "HOME".
  std::string_view name = reference;
  while (!name.empty() && name.front() == delimiter) name.remove_prefix(1);
  while (!name.empty() && name.back() == delimiter) name.remove_suffix(1);
  const char* value = std::getenv(std::string(name).c_str());
  // An unset or empty variable, or an empty reference, yields no expansion.
  if (value == nullptr || *value == '\0' || reference.empty()) return {"", false};

  std::string expanded;
  size_t from = 0;
  // Every occurrence of the reference is replaced. from moves past each one, so an inserted value
  // is never searched again.
  for (size_t at; (at = path.find(reference, from)) != std::string_view::npos;
       from = at + reference.size()) {
    expanded += path.substr(from, at - from);
    expanded += value;
  }
  expanded += path.substr(from);
  return {expanded, true};
}

}  // namespace handler
