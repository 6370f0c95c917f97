// A point in time together with the zone offset it is shown at.
//
// Time is a plain value; its default is the zero time, 0001-01-01 00:00:00
// UTC. The build metadata keeps its times in this form; the instant itself
// comes from util::Clock (common/runtime/util/clock.h), and LocalTime adds the
// host's offset. Thread-safe: LocalTime keeps no state.
#pragma once

#include <cstdint>

#include "common/runtime/util/clock.h"

namespace app {

// Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z, negated.
inline constexpr int64_t kZeroTimeSeconds = -62135596800;

struct Time {
  int64_t seconds = kZeroTimeSeconds;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;                   // 0..999999999
  int32_t utc_offset_seconds = 0;      // east of UTC; only how the time is shown

  // Same instant and same offset.
  friend bool operator==(const Time&, const Time&) = default;
};

// The instant, shown at the host's local offset for that instant (the TZ
// variable's zone, else the system's; UTC when the offset cannot be had).
Time LocalTime(util::Clock::WallTime when);

}  // namespace app
