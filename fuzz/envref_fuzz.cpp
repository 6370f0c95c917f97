#include <re2/re2.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "src/handler/command.h"

namespace fuzz {
namespace {

constexpr size_t kMaxVariables = 4;

bool isWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

size_t runEnd(std::string_view text, size_t at, bool (*in_run)(char)) {
  while (at < text.size() && in_run(text[at])) ++at;
  return at;
}

struct Reference {
  std::string_view text;  // as written in the path, delimiters included
  std::string_view name;
};

// The leftmost reference, written directly from the pattern's meaning: at the
// first position where either form matches, %NAME% is preferred; the
// repeated delimiters and word bytes are taken greedily.
std::optional<Reference> firstReference(std::string_view path) {
  for (size_t at = 0; at < path.size(); ++at) {
    const char delimiter = path[at];
    if (delimiter != '%' && delimiter != '$') continue;
    const size_t name_start = runEnd(
        path, at,
        delimiter == '%' ? +[](char c) { return c == '%'; } : +[](char c) { return c == '$'; });
    const size_t name_end = runEnd(path, name_start, isWordByte);
    if (name_end == name_start) continue;
    const std::string_view name = path.substr(name_start, name_end - name_start);
    if (delimiter == '$') return Reference{path.substr(at, name_end - at), name};
    if (name_end < path.size() && path[name_end] == '%') {
      return Reference{path.substr(at, name_end + 1 - at), name};
    }
  }
  return std::nullopt;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t at; (at = text.find(from)) != std::string_view::npos;) {
    out.append(text.substr(0, at));
    out.append(to);
    text.remove_prefix(at + from.size());
  }
  out.append(text);
  return out;
}

// Sets variables for the duration of one input and puts the environment
// back as it was afterwards, so that inputs do not depend on each other.
class scopedEnvironment {
 public:
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~scopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// The input's lines before the last that hold "NAME=VALUE" set variables (at
// most kMaxVariables of them); the last line is the path.
std::string EnvReferenceOneInput(std::string_view data) {
  static const re2::RE2 pattern(handler::kEnvReferencePattern);
  scopedEnvironment environment;
  size_t variables = 0;
  for (size_t newline; (newline = data.find('\n')) != std::string_view::npos;) {
    const std::string_view line = data.substr(0, newline);
    data.remove_prefix(newline + 1);
    const size_t equals = line.find('=');
    if (equals == 0 || equals == std::string_view::npos || variables == kMaxVariables) continue;
    const std::string name(line.substr(0, equals));
    if (name.find('\0') != std::string::npos) continue;
    environment.Set(name, std::string(line.substr(equals + 1)));
    ++variables;
  }
  const std::string_view path = data;

  const auto [expanded, did_expand] = handler::isPathWithEnvVariable(pattern, path);
  const std::optional<Reference> reference = firstReference(path);
  const char* value = reference ? std::getenv(std::string(reference->name).c_str()) : nullptr;
  if (value == nullptr || *value == '\0') {
    if (did_expand || !expanded.empty()) {
      return "expanded a path without a set reference: \"" + expanded + "\"";
    }
    return {};
  }
  if (!did_expand) return "the reference " + std::string(reference->text) + " was not expanded";
  const std::string want = replaceAll(path, reference->text, value);
  if (expanded != want) return "expanded to \"" + expanded + "\", want \"" + want + "\"";
  return {};
}

}  // namespace fuzz
