/*
 * Fuzz target for the HTTP router: the first line of the input is a path template and up to eight
 * further lines are paths to match against it. The template is added to a fresh Router, and
 * whether the router refused it is cross-checked against ParsePathTemplate. Each path, plus the
 * template's own text when it has no variables, is then matched. checkMatch verifies that each
 * match names the added entry, that its values rebuild the path, and that each value fits its
 * variable's pattern. An empty string means the input passed; any other text describes the broken
 * rule.
 */
#include <re2/re2.h>

#include <string>
#include <vector>

#include "common/plugin/protocol/http/path_template.h"
#include "common/plugin/protocol/http/router.h"
#include "fuzz/fuzz_targets.h"

namespace fuzz {
namespace {

// Longer templates add nothing but compile time.
constexpr size_t kMaxTemplateBytes = 256;
constexpr size_t kMaxPaths = 8;

// Collects at most kMaxPaths + 1 lines (the template and eight paths), since the loop runs while
// the size is at most kMaxPaths. Input beyond the ninth line is dropped. Empty data still yields
// one empty line, so lines.front() is always valid; "a\n" yields "a" and "".
std::vector<std::string_view> splitLines(std::string_view data) {
  std::vector<std::string_view> lines;
  while (lines.size() <= kMaxPaths) {
    const size_t newline = data.find('\n');
    lines.push_back(data.substr(0, newline));
    if (newline == std::string_view::npos) break;
    data.remove_prefix(newline + 1);
  }
  return lines;
}

// Latin-1 makes every byte one character, so arbitrary fuzz bytes can be matched. A pattern that
// does not compile counts as no match, and log_errors(false) keeps it from printing.
bool matchesAlone(const std::string& pattern, const std::string& value) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  const RE2 alone(pattern, options);
  return alone.ok() && RE2::FullMatch(value, alone);
}

// Returns an empty string when the match is consistent, else the first broken rule found while
// walking the template parts in order.
std::string checkMatch(const http::PathTemplate& parts, const http::Router::RouteMatch& match,
                       std::string_view path) {
  std::string rebuilt;
  size_t variables = 0;
  for (const http::TemplatePart& part : parts) {
    if (!part.is_variable) {
      rebuilt += part.text;
      continue;
    }
    ++variables;
    auto value = match.variables.find(part.text);
    if (value == match.variables.end()) return "variable missing from the match: " + part.text;
    rebuilt += value->second;
    // A variable with the default pattern must take one non-empty segment, so a value of "" or
    // "a/b" is reported.
    if (part.pattern == http::kDefaultVariablePattern &&
        (value->second.empty() || value->second.find('/') != std::string::npos)) {
      return "default variable matched empty text or a \"/\"";
    }
    // Word boundaries depend on the neighbouring bytes, so they are only
    // judged in place.
    if (part.pattern.find("\\b") == std::string::npos &&
        part.pattern.find("\\B") == std::string::npos &&
        !matchesAlone(part.pattern, value->second)) {
      return "value \"" + value->second + "\" does not match the pattern of " + part.text;
    }
  }
  // Compares the variables walked in the template with the match's entries, so a match carrying
  // extra names is caught.
  if (variables != match.variables.size()) return "match holds variables the template lacks";
  if (rebuilt != path) return "the values put back into the template do not give the path";
  return {};
}

}  // namespace

std::string RouterOneInput(std::string_view data) {
  const std::vector<std::string_view> lines = splitLines(data);
  const std::string_view tmpl = lines.front();
  // Oversized templates are skipped as passing rather than checked.
  if (tmpl.size() > kMaxTemplateBytes) return {};

  http::Router router;
  const auto added = router.Add(tmpl);
  const bool refused = !added.has_value();
  auto parts = http::ParsePathTemplate(tmpl);
  // Only this direction is a failure: the router may refuse a template that the parser accepts.
  if (!parts && !refused) return "a template the parser refuses was accepted";
  if (refused && added.error().Message().empty()) return "a refusal without a reason";

  std::vector<std::string> paths(lines.begin() + 1, lines.end());
  std::string literal;  // the template itself, when it is all literal text
  // Starts true only when the parse succeeded, and stays true only if no part is a variable.
  bool all_literal = parts.has_value();
  if (parts) {
    for (const http::TemplatePart& part : *parts) {
      all_literal = all_literal && !part.is_variable;
      literal += part.text;
    }
  }
  // Ensures a literal template is always tried against its own text, even when no input line
  // spells it.
  if (all_literal) paths.push_back(literal);

  for (const std::string& path : paths) {
    auto match = router.Match(path);
    if (refused) {
      if (match) return "a refused template matched";
      continue;
    }
    // For "/a/b", the path "/a/b" must match and any other path must not.
    if (all_literal && (path == literal) != match.has_value()) {
      return "a literal template must match exactly its own text";
    }
    if (!match) continue;
    // added holds the entry that Add returned, because refused is false on this branch.
    if (match->entry != *added) return "the match names another entry";
    if (std::string broken = checkMatch(*parts, *match, path); !broken.empty()) return broken;
  }
  return {};
}

}  // namespace fuzz
