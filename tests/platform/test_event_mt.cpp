#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(ManualResetEvent, StaysSetUntilReset) {
  Event e;
  EXPECT_FALSE(e.WaitFor(5ms));
  e.Set();
  EXPECT_TRUE(e.WaitFor(0ms));
  EXPECT_TRUE(e.WaitFor(0ms));
  e.Reset();
  EXPECT_FALSE(e.IsSet());
}

TEST(ManualResetEvent, WakesEveryWaiter) {
  Event e;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (e.WaitFor(20s)) woken.fetch_add(1);
    });
  e.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(Parker, UnparkBeforeParkIsNotLost) {
  Parker p;
  p.Unpark();
  const int64_t before = MonotonicMs();
  p.Park();  // returns at once on the permit
  EXPECT_LT(MonotonicMs() - before, 5000);
}

TEST(Parker, ManyRacingResumesNeverStrandTheThread) {
  Parker p;
  std::atomic<int> parks{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      p.Park();
      parks.fetch_add(1);
    }
    done.store(true);
  });
  // Each resume races the worker's next park; with a lost wake-up the worker
  // would sleep for good and this loop would never see it finish.
  const int64_t deadline = MonotonicMs() + 60000;
  while (!done.load() && MonotonicMs() < deadline) p.Unpark();
  worker.join();
  EXPECT_TRUE(done.load());
}

TEST(Parker, CancelWakesAndKeepsWakingUntilReset) {
  Parker p;
  std::thread worker([&] { p.Park(); });
  while (!p.IsParked()) std::this_thread::yield();
  p.Cancel();
  worker.join();
  p.Park();  // cancelled: returns at once
  p.Reset();
  EXPECT_FALSE(p.IsParked());
}

// A wake-up given before a wait ends that wait at once, several count as
// one, and the waiter's wait ends whether the wake-up comes before or during it.
TEST(Wake, PendingWakeEndsOneWaitAndWakesAWaiter) {
  Wake w;
  EXPECT_FALSE(w.WaitFor(5ms));
  w.Notify();
  w.Notify();
  EXPECT_TRUE(w.WaitFor(20s));
  EXPECT_FALSE(w.WaitFor(5ms));
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken.store(w.WaitFor(60s)); });
  w.Notify();
  waiter.join();
  EXPECT_TRUE(woken.load());
}
