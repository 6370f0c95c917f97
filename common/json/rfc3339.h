// RFC 3339 date-and-time text for a point in time, as JSON replies and the
// version report carry it.
//
// The form is YYYY-MM-DDTHH:MM:SS, then a dot and up to nine fraction digits
// with trailing zeros dropped (nothing when the nanoseconds are 0), then "Z"
// for a zero offset or a signed hh:mm offset. The date and clock fields are
// those of the local time at the given offset, in the proleptic Gregorian
// calendar. Any int64 second count is accepted without overflow; only years
// 0 to 9999 can be written, and offsets of less than a day.
//
// Thread-safe: pure functions of their arguments.
// REQUIRES: nothing; out-of-range input is reported as an error.
#pragma once

#include <cstdint>
#include <string>

#include "common/exception/error.h"

namespace json {

// Appends the text for the instant `seconds` + `nanos` after 1970-01-01
// 00:00:00 UTC, shown at `utc_offset_seconds` east of UTC. Fails, leaving out
// unchanged, when nanos is outside 0..999999999, when the local year is
// outside 0..9999, or when the offset is a day or more.
exception::Error AppendRFC3339(std::string& out, int64_t seconds, int32_t nanos,
                               int32_t utc_offset_seconds);

}  // namespace json
