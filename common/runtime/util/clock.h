// Clock: the program's one notion of time, and the seam tests replace.
//
// Now() is wall-clock time (log lines, backup names); SteadyNow() is
// monotonic time for time-outs and deadlines. WaitUntil waits on a condition
// variable for a predicate or a steady deadline, whichever comes first, so
// code that waits with a deadline can be driven by a fake clock in tests
// without waiting real time.
//
// RealClock() is thread-safe and lives for the whole process. FakeClock
// (fake_clock.h) is thread-safe too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace util {

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual WallTime Now() const = 0;
  virtual SteadyTime SteadyNow() const = 0;
  // Waits until pred() holds or SteadyNow() has reached deadline, and returns
  // pred(). Wake-ups come from notifications of cv.
  // REQUIRES: lock holds the mutex that guards what pred reads.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         SteadyTime deadline, const std::function<bool()>& pred) const = 0;
};

// The system's clocks.
const Clock& RealClock();

// now + timeout without overflow: a time-out too large for the clock's range
// gives the largest time point, a zero or negative one a time at or before now.
Clock::SteadyTime DeadlineAfter(Clock::SteadyTime now, std::chrono::nanoseconds timeout);

}  // namespace util
