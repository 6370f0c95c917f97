/*
 * Tests DeadlineAfter's saturation at both ends of the steady range and the waiting behaviour of
 * FakeClock and RealClock. The FakeClock tests run the waiter on a background thread through
 * std::async and use Waits() to learn that it has started polling. They then either set the
 * guarded flag and notify, or advance the fake time, and read the result from the future.
 */
#include "common/runtime/util/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/runtime/util/fake_clock.h"

namespace util {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using SteadyTime = Clock::SteadyTime;

TEST(DeadlineAfterTest, SaturatesInsteadOfWrapping) {
  // mid lies far from both ends, so only the largest time-outs or the starts next to a limit can
  // reach max() or min().
  const SteadyTime mid = SteadyTime(hours(1000));
  const SteadyTime near_max = SteadyTime::max() - seconds(1);
  const SteadyTime near_min = SteadyTime::min() + seconds(1);
  struct Row {
    const char* name;
    SteadyTime now;
    nanoseconds timeout;
    SteadyTime want;
  } rows[] = {
      {"ordinary", mid, seconds(5), mid + seconds(5)},
      {"zero", mid, nanoseconds(0), mid},
      {"negative", mid, -seconds(5), mid - seconds(5)},
      {"exactly to the end", near_max, seconds(1), SteadyTime::max()},
      {"one past the end", near_max, seconds(1) + nanoseconds(1), SteadyTime::max()},
      {"largest time-out", mid, nanoseconds::max(), SteadyTime::max()},
      {"largest time-out from the end", SteadyTime::max(), nanoseconds::max(), SteadyTime::max()},
      {"exactly to the start", near_min, -seconds(1), SteadyTime::min()},
      {"one before the start", near_min, -seconds(1) - nanoseconds(1), SteadyTime::min()},
      {"most negative time-out", near_min, nanoseconds::min(), SteadyTime::min()},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DeadlineAfter(row.now, row.timeout), row.want) << row.name;
  }
}

// Waits on the fake clock from another thread; the result arrives through
// the future.
class FakeClockWaitTest : public ::testing::Test {
 protected:
  std::future<bool> waitInBackground(SteadyTime deadline) {
    return std::async(std::launch::async, [this, deadline] {
      std::unique_lock lock(mu_);
      // The predicate reads ready_ while the lock on mu_ is held, as WaitUntil requires.
      return clock_.WaitUntil(lock, cv_, deadline, [this] { return ready_; });
    });
  }
  // Returns once the waiter has polled at least once, so it is inside
  // WaitUntil.
  void awaitWaiter() const {
    while (clock_.Waits() == 0) std::this_thread::yield();
  }

  FakeClock clock_{Clock::WallTime(hours(24 * 365 * 50)), SteadyTime(hours(1))};
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;  // guarded by mu_
};

TEST_F(FakeClockWaitTest, ReturnsWhenThePredicateHolds) {
  auto result = waitInBackground(clock_.SteadyNow() + hours(1));
  // Waiting for the first poll ensures the predicate was seen false at least once, so the true
  // result comes from the notification, not from the first check.
  awaitWaiter();
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  cv_.notify_all();
  EXPECT_TRUE(result.get());
  EXPECT_EQ(clock_.SteadyNow(), SteadyTime(hours(1)));  // the fake time never moved
}

TEST_F(FakeClockWaitTest, ReturnsFalseOnceAdvancedPastTheDeadline) {
  const SteadyTime deadline = clock_.SteadyNow() + hours(1);
  auto result = waitInBackground(deadline);
  awaitWaiter();
  // One nanosecond short of the deadline, which FakeClock compares with >=, so the waiter must
  // keep polling.
  clock_.Advance(hours(1) - nanoseconds(1));
  // Still short of the deadline: the waiter goes on polling. The second poll
  // after this reading surely compared the advanced time.
  const int polls = clock_.Waits();
  while (clock_.Waits() < polls + 2) std::this_thread::yield();
  EXPECT_EQ(result.wait_for(seconds(0)), std::future_status::timeout);
  // Moves the fake time past the deadline; the next poll sees it and WaitUntil returns false.
  clock_.Advance(nanoseconds(2));
  EXPECT_FALSE(result.get());
}

TEST_F(FakeClockWaitTest, DeadlineAlreadyPassedAnswersAtOnce) {
  std::unique_lock lock(mu_);
  // With the deadline equal to the current fake time, a false predicate returns false before any
  // poll and a true one returns true, so Waits() stays 0.
  EXPECT_FALSE(clock_.WaitUntil(lock, cv_, clock_.SteadyNow(), [this] { return ready_; }));
  ready_ = true;
  EXPECT_TRUE(clock_.WaitUntil(lock, cv_, clock_.SteadyNow(), [this] { return ready_; }));
  EXPECT_EQ(clock_.Waits(), 0);
}

TEST(FakeClockTest, AdvanceMovesBothTimesAndSetWallOnlyTheWallTime) {
  FakeClock clock(Clock::WallTime(seconds(100)), SteadyTime(seconds(7)));
  clock.Advance(seconds(3));
  EXPECT_EQ(clock.Now(), Clock::WallTime(seconds(103)));
  EXPECT_EQ(clock.SteadyNow(), SteadyTime(seconds(10)));
  // SetWall moves only the wall time, here backwards, and leaves the steady time where Advance put
  // it.
  clock.SetWall(Clock::WallTime(seconds(5)));
  EXPECT_EQ(clock.Now(), Clock::WallTime(seconds(5)));
  EXPECT_EQ(clock.SteadyNow(), SteadyTime(seconds(10)));
}

TEST(RealClockTest, WaitUntilHonoursPredicateAndPastDeadline) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  const Clock& clock = RealClock();
  const SteadyTime past = clock.SteadyNow() - seconds(1);
  // A passed deadline returns the predicate's value without waiting, since nothing notifies cv
  // here.
  EXPECT_FALSE(clock.WaitUntil(lock, cv, past, [] { return false; }));
  EXPECT_TRUE(clock.WaitUntil(lock, cv, past, [] { return true; }));
  EXPECT_LE(past, clock.SteadyNow());
}

}  // namespace
}  // namespace util
