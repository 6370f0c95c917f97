// A point in time together with the zone offset it is shown at, and the
// clock that the build metadata reads.
//
// Time is a plain value; its default is the zero time, 0001-01-01 00:00:00
// UTC. Clock is the seam that tests replace; SystemClock reads the real
// time and the host's local offset. Thread-safe: SystemClock keeps no state.
#pragma once

#include <cstdint>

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

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
};

// The real time, shown at the host's local offset for that instant.
const Clock& SystemClock();

}  // namespace app
