/*
 * Scans leading boolean flags, each named after one or two dashes with an optional '=value', and
 * stops at the first non-flag or just after a consumed "--"; everything from there on goes to
 * rest. Flags are stored by their first name, so aliases share one entry.
 */
#include "common/app/flags.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace app {
namespace {

// Exact, case-sensitive match against every name, so "-H" finds no flag named "h".
const BoolFlag* findFlag(std::span<const BoolFlag> flags, std::string_view name) {
  for (const BoolFlag& flag : flags) {
    if (std::ranges::find(flag.names, name) != flag.names.end()) return &flag;
  }
  return nullptr;
}

// Only these six spellings each way are accepted; anything else, such as "yes", is an error.
std::optional<bool> parseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  if (std::ranges::find(kTrue, text) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, text) != std::end(kFalse)) return false;
  return std::nullopt;
}

}  // namespace

std::expected<ParsedFlags, exception::Error> ParseFlags(std::span<const BoolFlag> flags,
                                                        std::span<const std::string> args) {
  ParsedFlags parsed;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Arguments shorter than two characters, such as "" or "-", and anything not starting with '-'
    // end the flags and stay in rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    // After one or two dashes are stripped, a name that starts with '-' or '=' ("---h", "-=h") is
    // malformed.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return std::unexpected(exception::Errorf("bad flag syntax: %s", arg));
    }
    std::optional<std::string_view> value;
    if (const size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const BoolFlag* flag = findFlag(flags, name);
    if (!flag) {
      return std::unexpected(exception::Errorf("flag provided but not defined: -%s", name));
    }
    bool on = true;
    if (value) {
      const std::optional<bool> parsed_value = parseBool(*value);
      if (!parsed_value) {
        return std::unexpected(exception::Errorf("invalid boolean value %q for -%s", *value, name));
      }
      on = *parsed_value;
    }
    // Later mentions win: "-h --help=0" first inserts "help" and then erases it.
    if (on) {
      parsed.set.insert(flag->names.front());
    } else {
      parsed.set.erase(flag->names.front());
    }
  }
  parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return parsed;
}

}  // namespace app
