#include "common/runtime/logfile/cleaner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "common/runtime/logfile/logfile_testing.h"

namespace logfile {
namespace {

// A job that counts its passes and can be held inside a pass.
class heldJob {
 public:
  void Run(const std::atomic<bool>& stop) {
    std::unique_lock lock(mu_);
    ++started_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_ || stop.load(); });
    saw_stop_ = saw_stop_ || stop.load();
  }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  void WaitStarted(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_ >= n; });
  }
  // Wakes a pass held in Run so it can look at its stop flag.
  void Poke() { cv_.notify_all(); }
  int Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  bool SawStop() {
    std::lock_guard lock(mu_);
    return saw_stop_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  bool hold_ = false;
  bool saw_stop_ = false;
};

TEST(Cleaner, RunsNothingUntilAsked) {
  heldJob job;
  Cleaner cleaner([&](const std::atomic<bool>& stop) { job.Run(stop); });
  cleaner.WaitIdleForTesting();
  EXPECT_EQ(job.Started(), 0);
}

TEST(Cleaner, RequestsDuringAPassMergeIntoOneMore) {
  heldJob job;
  Cleaner cleaner([&](const std::atomic<bool>& stop) { job.Run(stop); });
  job.Hold();
  cleaner.Request();
  job.WaitStarted(1);
  // The pass is stuck; none of these may wait for it.
  for (int i = 0; i < 5; ++i) cleaner.Request();
  job.Release();
  cleaner.WaitIdleForTesting();
  EXPECT_EQ(job.Started(), 2);

  cleaner.Request();
  cleaner.WaitIdleForTesting();
  EXPECT_EQ(job.Started(), 3);
}

TEST(Cleaner, ShutdownEndsARunningPassAndIgnoresLaterRequests) {
  heldJob job;
  Cleaner cleaner([&](const std::atomic<bool>& stop) { job.Run(stop); });
  job.Hold();
  cleaner.Request();
  job.WaitStarted(1);
  cleaner.Request();  // pending behind the held pass; dropped by the shutdown

  std::thread poker([&] {
    // Shutdown sets the flag and joins; the job waits on its own condition,
    // so nudge it until it has looked at the flag.
    while (!job.SawStop()) {
      job.Poke();
      std::this_thread::yield();
    }
  });
  cleaner.Shutdown();
  poker.join();

  EXPECT_TRUE(job.SawStop());
  cleaner.Request();
  cleaner.WaitIdleForTesting();
  EXPECT_EQ(job.Started(), 1);
  cleaner.Shutdown();  // a second shutdown is harmless
}

TEST(Cleaner, ManyThreadsRequestingWhilePassesRun) {
  std::atomic<int> passes{0};
  Cleaner cleaner([&](const std::atomic<bool>&) { passes.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) cleaner.Request();
    });
  }
  for (auto& t : threads) t.join();
  cleaner.WaitIdleForTesting();
  const int after_all = passes.load();
  EXPECT_GE(after_all, 1);
  cleaner.Request();
  cleaner.WaitIdleForTesting();
  EXPECT_EQ(passes.load(), after_all + 1) << "a request after idle runs exactly one pass";
}

TEST(Cleaner, ProcessExitStopsAPassOfANeverDestroyedCleaner) {
  testing::TempDir dir;
  const std::string marker = dir / "pass ended";
  EXPECT_EXIT(
      {
        std::atomic<bool> running{false};
        // Leaked on purpose, as a logger kept until the process ends is.
        auto* cleaner = new Cleaner([&](const std::atomic<bool>& stop) {
          running = true;
          while (!stop.load()) std::this_thread::yield();
          testing::WriteFile(marker, "stopped");
        });
        cleaner->Request();
        while (!running.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Without the exit hook the process would end under the running pass.
  EXPECT_EQ(testing::ReadFile(marker), "stopped");
}

}  // namespace
}  // namespace logfile
