// Boolean command-line flags, parsed the way the shell's users expect: each
// flag is written with one or two leading dashes ("-h", "--help"), optionally
// with "=true" or "=false"; parsing stops at the first argument that is not a
// flag ("-" alone counts as an argument) and "--" ends the flags and is
// dropped.
//
// Thread-safe: pure functions.
#pragma once

#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/exception/error.h"

namespace app {

struct BoolFlag {
  std::vector<std::string> names;  // the first one is the flag's own name
  std::string usage;
};

struct ParsedFlags {
  std::set<std::string> set;      // first names of the flags that ended up true
  std::vector<std::string> rest;  // the arguments after the flags

  bool IsSet(const BoolFlag& flag) const { return set.contains(flag.names.front()); }
};

// Errors: "flag provided but not defined: -NAME", "bad flag syntax: ARG",
// "invalid boolean value \"V\" for -NAME".
// REQUIRES: every flag has at least one name.
std::expected<ParsedFlags, exception::Error> ParseFlags(std::span<const BoolFlag> flags,
                                                        std::span<const std::string> args);

}  // namespace app
