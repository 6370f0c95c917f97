/*
 * Router entries are kept in the order they were added. Add parses a template with
 * ParsePathTemplate and collects its variable names. A template with no variables is stored as its
 * concatenated text. Any other template is compiled by compile into one regular expression, where
 * literal parts are quoted and each variable becomes one capturing group. Match walks the entries
 * in order, comparing literal entries with == and regex entries with an anchored FullMatchN. The
 * first hit is returned, with its captured values keyed by variable name.
 */
#include "common/plugin/protocol/http/router.h"

#include <re2/re2.h>

#include "common/plugin/protocol/http/path_template.h"

namespace http {
namespace {

// Paths are bytes: Latin-1 makes every byte one character, so literal text
// and "[^/]+" match byte for byte whatever the encoding. RE2 must not print
// its complaints; they come back as errors.
RE2::Options regexOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

std::expected<std::unique_ptr<RE2>, exception::Error> compile(const PathTemplate& parts,
                                                              std::string_view tmpl) {
  std::string regex;
  size_t variables = 0;
  // Example: "/a/{id:[0-9]+}" becomes the quoted "/a/" followed by "([0-9]+)", which gives one
  // group for one variable.
  for (const TemplatePart& part : parts) {
    if (!part.is_variable) {
      regex += RE2::QuoteMeta(part.text);
      continue;
    }
    // Checked alone first, so that a pattern cannot reach outside its group.
    const RE2 alone(part.pattern, regexOptions());
    if (!alone.ok()) {
      return std::unexpected(exception::Errorf("variable %q: %s", part.text, alone.error()));
    }
    // A group inside the pattern would shift the numbering, so values would be stored under the
    // wrong names; (?:...) groups are allowed.
    if (alone.NumberOfCapturingGroups() != 0) {
      return std::unexpected(exception::Errorf(
          "variable %q: pattern %q has a capturing group; use (?:...)", part.text, part.pattern));
    }
    // The wrapping group keeps an alternation inside the variable: "a|b" followed by "c" becomes
    // "(a|b)c", not "a|bc".
    regex += "(" + part.pattern + ")";
    ++variables;
  }
  auto whole = std::make_unique<RE2>(regex, regexOptions());
  // This group-count check catches any combination in which the whole expression does not end up
  // with exactly one group per variable.
  if (!whole->ok() || static_cast<size_t>(whole->NumberOfCapturingGroups()) != variables) {
    return std::unexpected(exception::Errorf("path template %q does not compile", tmpl));
  }
  return whole;
}

}  // namespace

Router::Entry::Entry() = default;
Router::Entry::~Entry() = default;
Router::Router() = default;
Router::~Router() = default;

// Every refusal returns before push_back, so a refused template leaves entries_ untouched. The
// returned pointer stays valid as entries_ grows, because only the owning unique_ptrs move.
std::expected<const Router::Entry*, exception::Error> Router::Add(std::string_view tmpl) {
  FSP_ASSIGN_OR_RETURN(const PathTemplate parts, ParsePathTemplate(tmpl));
  auto entry = std::make_unique<Entry>();
  for (const TemplatePart& part : parts) {
    if (part.is_variable) entry->names_.push_back(part.text);
  }
  if (entry->names_.empty()) {
    // Literal text is compared as plain bytes, so "+", "(" or "." in it never act as regex
    // operators.
    for (const TemplatePart& part : parts) entry->literal_ += part.text;
  } else {
    FSP_ASSIGN_OR_RETURN(entry->regex_, compile(parts, tmpl));
  }
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

std::optional<Router::RouteMatch> Router::Match(std::string_view path) const {
  for (const auto& entry : entries_) {
    if (!entry->regex_) {
      if (path == entry->literal_) return RouteMatch{.entry = entry.get(), .variables = {}};
      continue;
    }
    // values[i] receives group i+1, which lines up with names_[i]. The args point into values,
    // which outlives the FullMatchN call.
    const size_t n = entry->names_.size();
    std::vector<std::string> values(n);
    std::vector<RE2::Arg> args(n);
    std::vector<const RE2::Arg*> arg_ptrs(n);
    for (size_t i = 0; i < n; ++i) {
      args[i] = RE2::Arg(&values[i]);
      arg_ptrs[i] = &args[i];
    }
    // FullMatchN must match the whole path, so "/a/{id}" fails on "/a/1/2" instead of matching a
    // prefix.
    if (!RE2::FullMatchN(path, *entry->regex_, arg_ptrs.data(), static_cast<int>(n))) continue;
    RouteMatch match;
    match.entry = entry.get();
    // Variable names within a template are distinct, since the parser refuses a repeated one, so
    // each emplace inserts.
    for (size_t i = 0; i < n; ++i) match.variables.emplace(entry->names_[i], std::move(values[i]));
    return match;
  }
  // Also reached when no entries have been added.
  return std::nullopt;
}

}  // namespace http
