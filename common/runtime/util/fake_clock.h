// FakeClock: a Clock for tests that moves only when told to.
//
// WaitUntil returns as soon as the predicate holds, or once Advance or Set
// has moved the steady time to the deadline; it never waits for real time to
// pass, except for short polls that let it notice a move of the fake time.
// Thread-safe.
#pragma once

#include <atomic>

#include "common/runtime/util/clock.h"

namespace util {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime wall = WallTime{}, SteadyTime steady = SteadyTime{})
      : wall_(wall.time_since_epoch().count()), steady_(steady.time_since_epoch().count()) {}

  WallTime Now() const override { return WallTime(WallTime::duration(wall_.load())); }
  SteadyTime SteadyNow() const override { return SteadyTime(SteadyTime::duration(steady_.load())); }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 SteadyTime deadline, const std::function<bool()>& pred) const override {
    while (!pred()) {
      if (SteadyNow() >= deadline) return false;
      ++waits_;
      // A real notification wakes at once; a move of the fake time is seen
      // within one poll.
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }

  // Moves both clocks forward.
  void Advance(std::chrono::nanoseconds by) {
    wall_ += std::chrono::duration_cast<WallTime::duration>(by).count();
    steady_ += std::chrono::duration_cast<SteadyTime::duration>(by).count();
  }
  void SetWall(WallTime wall) { wall_ = wall.time_since_epoch().count(); }
  // How often a waiter has polled: lets a test see that someone is waiting.
  int Waits() const { return waits_.load(); }

 private:
  std::atomic<WallTime::rep> wall_;
  std::atomic<SteadyTime::rep> steady_;
  mutable std::atomic<int> waits_{0};
};

}  // namespace util
