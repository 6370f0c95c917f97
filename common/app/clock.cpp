/*
 * Reads the real-time clock and pairs the instant with the host's local UTC offset at that second,
 * or 0 if localtime_r fails; SystemClock hands out one shared instance.
 */
#include "common/app/clock.h"

#include <time.h>

namespace app {
namespace {

class systemClock final : public Clock {
 public:
  Time Now() const override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    const time_t seconds = now.tv_sec;
    const int32_t offset =
        localtime_r(&seconds, &local) ? static_cast<int32_t>(local.tm_gmtoff) : 0;
    return Time{now.tv_sec, static_cast<int32_t>(now.tv_nsec), offset};
  }
};

}  // namespace

const Clock& SystemClock() {
  static const systemClock clock;
  return clock;
}

}  // namespace app
