/*
 * Supplies the process's real Clock, backed by the system and steady clocks, and computes
 * deadlines that saturate at the ends of the steady clock's range instead of overflowing.
 */
#include "common/runtime/util/clock.h"

namespace util {
namespace {

class realClock final : public Clock {
 public:
  WallTime Now() const override { return std::chrono::system_clock::now(); }
  SteadyTime SteadyNow() const override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 SteadyTime deadline, const std::function<bool()>& pred) const override {
    return cv.wait_until(lock, deadline, pred);
  }
};

}  // namespace

const Clock& RealClock() {
  static const realClock* const clock = new realClock;  // never destroyed: used until _exit
  return *clock;
}

Clock::SteadyTime DeadlineAfter(Clock::SteadyTime now, std::chrono::nanoseconds timeout) {
  const auto span = std::chrono::duration_cast<Clock::SteadyTime::duration>(timeout);
  // The checks subtract span from the limit rather than add it to now, because max() - span cannot
  // overflow for a positive span, nor min() - span for a negative one.
  if (span > Clock::SteadyTime::duration::zero() && now > Clock::SteadyTime::max() - span) {
    return Clock::SteadyTime::max();
  }
  if (span < Clock::SteadyTime::duration::zero() && now < Clock::SteadyTime::min() - span) {
    return Clock::SteadyTime::min();
  }
  return now + span;
}

}  // namespace util
