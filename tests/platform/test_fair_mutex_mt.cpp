// The fair re-entrant mutex: exclusive, re-entrant for its owner, and handed
// to a waiting thread before a busy holder can take it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FairMutex.h"
#include "support/Wait.h"

using platform::FairRecursiveMutex;

TEST(FairRecursiveMutex, ExcludesOtherThreadsAndLetsItsOwnerIn) {
  FairRecursiveMutex m;
  int counter = 0;  // guarded by m
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        std::lock_guard<FairRecursiveMutex> outer(m);
        std::lock_guard<FairRecursiveMutex> inner(m);  // taken again by its owner
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

TEST(FairRecursiveMutex, TryLockSucceedsOnlyForTheOwnerOrAFreeLock) {
  FairRecursiveMutex m;
  ASSERT_TRUE(m.try_lock());
  ASSERT_TRUE(m.try_lock());  // the owner again
  bool otherGot = true;
  std::thread([&] { otherGot = m.try_lock(); }).join();
  EXPECT_FALSE(otherGot);
  m.unlock();
  std::thread([&] { otherGot = m.try_lock(); }).join();
  EXPECT_FALSE(otherGot) << "still held once";
  m.unlock();
  std::thread([&] {
    otherGot = m.try_lock();
    if (otherGot) m.unlock();
  }).join();
  EXPECT_TRUE(otherGot);
}

// A holder that lets go and at once asks again queues behind the thread that
// already waits: the waiter sees at most the holder's current turn finish.
// Judged on the median and most turns, so that a preempted waiter now and
// then on a loaded machine does not count.
TEST(FairRecursiveMutex, AWaiterGoesBeforeTheHoldersNextTurn) {
  FairRecursiveMutex m;
  std::atomic<bool> stop{false};
  std::atomic<int> turns{0};
  std::thread busy([&] {
    while (!stop.load()) {
      std::lock_guard<FairRecursiveMutex> g(m);
      volatile int spin = 0;
      for (int i = 0; i < 20000; ++i) spin = spin + i;  // the holder's work
      turns.fetch_add(1);
    }
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return turns.load() > 10; }));
  std::vector<int> seen;
  for (int i = 0; i < 200; ++i) {
    // Ask while the holder is busy, not right after our own turn.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const int before = turns.load();
    m.lock();
    seen.push_back(turns.load() - before);
    m.unlock();
  }
  stop = true;
  busy.join();
  std::sort(seen.begin(), seen.end());
  EXPECT_LE(seen[seen.size() / 2], 1);
  EXPECT_LE(seen[seen.size() * 9 / 10], 3);
}
