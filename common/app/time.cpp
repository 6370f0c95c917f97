/*
 * Splits a wall-clock instant into floored whole seconds and nanoseconds, and asks localtime_r for
 * that instant's zone offset, using 0 when it fails.
 */
#include "common/app/time.h"

#include <time.h>

namespace app {

Time LocalTime(util::Clock::WallTime when) {
  using namespace std::chrono;
  // Flooring keeps nanos non-negative before the epoch: -1.5 s becomes -2 s plus 500000000 ns.
  const auto whole = floor<seconds>(when);
  const time_t seconds_since_epoch = static_cast<time_t>(whole.time_since_epoch().count());
  tm local{};
  const int32_t offset =
      localtime_r(&seconds_since_epoch, &local) ? static_cast<int32_t>(local.tm_gmtoff) : 0;
  return Time{whole.time_since_epoch().count(),
              static_cast<int32_t>(duration_cast<nanoseconds>(when - whole).count()), offset};
}

}  // namespace app
