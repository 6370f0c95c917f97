// Parsers for the two date-and-time texts the build metadata carries: the
// build time in RFC 1123 form with a numeric zone ("Fri, 03 Feb 2023 12:53:11
// +0000") and RFC 3339 texts ("2023-02-03T12:53:11Z") in the metadata
// document.
//
// Both accept a fraction of one to nine digits after the seconds. The
// weekday must be a valid abbreviation but is not checked against the date.
// Errors name the text, the expected layout and what was wrong where.
// Thread-safe: pure functions.
#pragma once

#include <expected>
#include <string_view>

#include "common/app/time.h"
#include "common/exception/error.h"

namespace app {

// "Mon, 02 Jan 2006 15:04:05 -0700": abbreviated weekday, comma, two-digit
// day, abbreviated month, four-digit year, hh:mm:ss, signed hhmm offset.
std::expected<Time, exception::Error> ParseRFC1123Z(std::string_view text);

// "2006-01-02T15:04:05Z" or with a signed hh:mm offset.
std::expected<Time, exception::Error> ParseRFC3339(std::string_view text);

}  // namespace app
