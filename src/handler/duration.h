// Parsing of duration texts such as "5s", "1m30s", "250ms" or "-1.5h".
//
// Grammar: an optional sign, then one or more pairs of a decimal number (a
// fraction allowed) and a unit out of "ns", "us", "µs" (micro sign), "μs"
// (Greek mu), "ms", "s", "m", "h"; the single text "0" (with or without sign)
// is accepted too. Values that do not fit a signed 64-bit count of
// nanoseconds are errors.
//
// Thread-safe: pure functions.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "common/exception/error.h"

namespace handler {

std::expected<std::chrono::nanoseconds, exception::Error> parseDuration(std::string_view text);

// The shortest text that parseDuration reads back as d, in the same form:
// "20s", "1m30s", "1.5s", "250ms", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace handler
