/*
 * Works out process facts from argument 0 and the host name, and provides lexical path helpers.
 * Each fact lives in a function-local static filled on first use. argumentZero reads
 * program_invocation_name once, and ProcessName and InvocationPath derive from it through BaseName
 * and DirName. SetProgramPathForTesting replaces argument 0 and clears both derived values so that
 * they are computed again.
 */
#include "common/runtime/util/util.h"

#include <errno.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <vector>

namespace util {
namespace {

std::optional<std::string>& programPath() {
  static std::optional<std::string> path;
  return path;
}

std::string_view argumentZero() {
  // A null program_invocation_name gives an empty argument 0, which ProcessName and InvocationPath
  // both turn into ".".
  if (!programPath()) programPath() = program_invocation_name ? program_invocation_name : "";
  return *programPath();
}

std::optional<std::string>& processName() {
  static std::optional<std::string> name;
  return name;
}

std::optional<std::string>& invocationPath() {
  static std::optional<std::string> path;
  return path;
}

std::string& keptHostname() {
  static std::string name;
  return name;
}

}  // namespace

const std::string& ProcessName() {
  if (!processName()) processName() = BaseName(argumentZero());
  return *processName();
}

const std::string& InvocationPath() {
  if (!invocationPath()) invocationPath() = DirName(argumentZero());
  return *invocationPath();
}

std::string Hostname(std::string_view default_name) {
  std::string& kept = keptHostname();
  // Emptiness is the not-yet-read mark, so a failed read, or a host name read as empty, is asked
  // for again on the next call.
  if (!kept.empty()) return kept;
  char buf[HOST_NAME_MAX + 1];
  if (gethostname(buf, sizeof buf) != 0) return std::string(default_name);
  // gethostname need not terminate a name that fills the buffer, so the last byte is forced to
  // NUL.
  buf[HOST_NAME_MAX] = '\0';
  kept = buf;
  return kept;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels only a real element; after another ".." it stacks, e.g. "x/../../y" goes
      // from [x] to [] to [..] to [.., y], giving "../y".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path keeps leading ".."
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/worker" gives "/" rather than an empty string that would become
  // "."; "./bin//worker" passes "./bin//", which cleans to "bin".
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void SetProgramPathForTesting(std::string_view program_path) {
  programPath() = std::string(program_path);
  processName().reset();
  invocationPath().reset();
}

}  // namespace util
