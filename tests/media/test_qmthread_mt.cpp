/*
 * Exercises the worker-thread base class through three small bodies: one that pauses in a loop
 * until told to stop, one that returns at once, and one that ignores the stop request. The tests
 * call Start and Stop and follow the body through atomic counters, polling with WaitUntil because
 * it runs on another thread. Two short tests at the end cover the stopwatch and the conversion of
 * system error numbers.
 */
#include "media/base/QmThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "support/Wait.h"

using namespace media;
using namespace std::chrono_literals;
using testsupport::WaitUntil;

namespace {

class LoopingThread : public CQmThread {
 public:
  // The join belongs in the subclass: Run uses this class's counters, which are already destroyed
  // when the base destructor runs.
  ~LoopingThread() override { StopAndJoin(); }
  int32_t Run() override {
    runs.fetch_add(1);
    while (Pause(1000)) passes.fetch_add(1);
    return 0;
  }
  std::atomic<int> runs{0};
  std::atomic<int> passes{0};
};

class ReturningThread : public CQmThread {
 public:
  ~ReturningThread() override { StopAndJoin(); }
  int32_t Run() override {
    runs.fetch_add(1);
    return 7;
  }
  std::atomic<int> runs{0};
};

class StubbornThread : public CQmThread {
 public:
  ~StubbornThread() override {
    // The release must precede the join, or the join would wait for a body that cannot end.
    release.store(true);
    StopAndJoin();
  }
  int32_t Run() override {
    while (!release.load()) std::this_thread::sleep_for(1ms);
    return 0;
  }
  std::atomic<bool> release{false};
};

}  // namespace

TEST(WorkerThread, StartTwiceCreatesOneThread) {
  LoopingThread t;
  EXPECT_EQ(t.Start(kThreadPriorityNormal), 1);
  EXPECT_EQ(t.Start(kThreadPriorityNormal), 0);
  ASSERT_TRUE(WaitUntil([&] { return t.runs.load() == 1; }));
  EXPECT_TRUE(t.HasThread());
  t.Stop();
  EXPECT_FALSE(t.HasThread());
  // Still 1, so the refused second Start did not run the body again.
  EXPECT_EQ(t.runs.load(), 1);
}

TEST(WorkerThread, StopWakesAPausedBodyAtOnce) {
  LoopingThread t;
  ASSERT_EQ(t.Start(kThreadPriorityHighest), 1);
  ASSERT_TRUE(WaitUntil([&] { return t.runs.load() == 1; }));
  const int64_t before = platform::MonotonicMs();
  t.Stop();
  // The body pauses 1000 ms at a time; Stop must not wait that out.
  EXPECT_LT(platform::MonotonicMs() - before, 900);
  EXPECT_FALSE(t.IsRunning());
}

TEST(WorkerThread, StopOfANeverStartedThreadReturnsAtOnce) {
  LoopingThread t;
  t.Stop();
  EXPECT_FALSE(t.HasThread());
  EXPECT_FALSE(t.IsRunning());
}

TEST(WorkerThread, BodyThatReturnsAtOnceLeavesItRestartable) {
  ReturningThread t;
  for (int i = 1; i <= 200; ++i) {
    ASSERT_EQ(t.Start(kThreadPriorityNormal), 1) << "start " << i;
    ASSERT_TRUE(WaitUntil([&] { return !t.HasThread(); })) << "start " << i;
    EXPECT_FALSE(t.IsRunning());
  }
  // Each run counts itself before it returns, so the total is complete once the last thread is
  // gone.
  EXPECT_EQ(t.runs.load(), 200);
}

TEST(WorkerThread, RestartAfterStop) {
  LoopingThread t;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(t.Start(kThreadPriorityNormal), 1);
    ASSERT_TRUE(WaitUntil([&] { return t.runs.load() == i + 1; }));
    t.Stop();
  }
}

TEST(WorkerThread, BodyIgnoringTheFlagTimesOutAfterFiveSeconds) {
  StubbornThread t;
  ASSERT_EQ(t.Start(kThreadPriorityNormal), 1);
  const int64_t before = platform::MonotonicMs();
  t.Stop();
  const int64_t waited = platform::MonotonicMs() - before;
  // The bounds leave 100 ms of slack below five seconds and plenty above for a loaded machine.
  EXPECT_GE(waited, 4900);
  EXPECT_LT(waited, 30000);
  EXPECT_TRUE(t.HasThread());
  EXPECT_EQ(t.Start(kThreadPriorityNormal), 0);  // still recorded
  // The destructor releases the body and waits for it.
}

TEST(Stopwatch, GrowsMonotonicallyFromZero) {
  CQmStopwatch w;
  w.Start();
  const double first = w.Elapsed();
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 1.0);
  double last = first;
  for (int i = 0; i < 1000; ++i) {
    const double now = w.Elapsed();
    // Equal readings are allowed, since two calls may fall within one clock tick.
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(Hresult, FormOfSystemErrors) {
  // Zero and negative values pass unchanged; a positive error goes into the low bits of
  // 0x80070000, so 11 (0x0B) gives 0x8007000B.
  EXPECT_EQ(HresultFromError(0), 0);
  EXPECT_EQ(HresultFromError(-5), -5);
  EXPECT_EQ(HresultFromError(11), static_cast<int32_t>(0x8007000B));
}
