// The decoder threads' shared control: back-off after empty fetches,
// self-suspension, Resume, Suspend from outside and Stop, on a body that
// never gets a frame.
#include "media/decode/QmDecoderThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "support/Wait.h"

using namespace media;
using namespace std::chrono_literals;
using testsupport::WaitUntil;

namespace {

// A decoder thread whose every fetch is empty; it records the pause that
// preceded each fetch.
class IdleDecoderThread : public CQmDecoderThread {
 public:
  ~IdleDecoderThread() override { Stop(); }

  int fetches() const { return fetches_.load(); }
  int freed() const { return freed_.load(); }
  std::vector<int> Pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  int32_t Body() override {
    SetWaitMs(1);
    while (PauseWaitMs()) {
      if (ParkIfAsked()) {
        SetWaitMs(1);
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        pauses_.push_back(WaitMs());
      }
      fetches_.fetch_add(1);
      BackOffAfterEmptyFetch();
    }
    return 1;
  }
  void FreeResources() override { freed_.fetch_add(1); }

  std::atomic<int> fetches_{0};
  std::atomic<int> freed_{0};
  std::mutex mutex_;
  std::vector<int> pauses_;  // guarded by mutex_
};

// The number of fetches stays put for a while: the body is parked.
bool StaysParked(const IdleDecoderThread& t) {
  const int at = t.fetches();
  return t.IsSuspended() && !WaitUntil([&] { return t.fetches() != at; }, 400ms);
}

TEST(DecoderThreadControl, BacksOffThenSuspendsAfterTwentyOneEmptyFetches) {
  IdleDecoderThread t;
  ASSERT_EQ(t.Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= 21 && t.IsSuspended(); }));
  ASSERT_TRUE(StaysParked(t));
  const std::vector<int> pauses = t.Pauses();
  ASSERT_EQ(pauses.size(), 21u);
  for (size_t i = 0; i < pauses.size(); ++i) EXPECT_EQ(pauses[i], 1 + 10 * static_cast<int>(i)) << i;

  // Resume: the flag drops and the next pause is 1 ms; the back-off runs again.
  EXPECT_EQ(t.Resume(), 1);
  EXPECT_FALSE(t.IsSuspended());
  ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= 42 && t.IsSuspended(); }));
  EXPECT_TRUE(StaysParked(t));
  EXPECT_EQ(t.Pauses().at(21), 1);
  EXPECT_EQ(t.fetches(), 42);
}

// Resumes that reach a running (not suspended) body leave nothing behind:
// the next self-suspension still holds.
TEST(DecoderThreadControl, ResumeWhileRunningDoesNotCutALaterSuspensionShort) {
  IdleDecoderThread t;
  ASSERT_EQ(t.Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= 1; }));
  for (int i = 0; i < 50; ++i) t.Resume();
  ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= 21 && t.IsSuspended(); }));
  EXPECT_TRUE(StaysParked(t));
  // Each Resume restarts the back-off; a left-over permit would have let the
  // body run a second round of 21.
  EXPECT_LT(t.fetches(), 30);
}

TEST(DecoderThreadControl, SuspendFromOutsideParksAtTheNextPassUnlessResumedFirst) {
  IdleDecoderThread t;
  EXPECT_EQ(t.Suspend(), 0);  // no thread: nothing happens
  ASSERT_EQ(t.Start(), 1);
  t.Resume();
  ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= 2; }));
  EXPECT_EQ(t.Suspend(), 0);
  EXPECT_TRUE(t.IsSuspended());
  const int asked = t.fetches();
  ASSERT_TRUE(StaysParked(t));
  EXPECT_LE(t.fetches(), asked + 1);  // at most the pass under way
  EXPECT_EQ(t.Resume(), 1);
  ASSERT_TRUE(WaitUntil([&] { return t.fetches() > asked + 1; }));

  // Asked and resumed before the body's next pass: it goes on.
  t.Resume();
  ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= asked + 3; }));
  t.Suspend();
  t.Resume();
  EXPECT_FALSE(t.IsSuspended());
  const int after = t.fetches();
  EXPECT_TRUE(WaitUntil([&] { return t.fetches() >= after + 3; }));
}

TEST(DecoderThreadControl, ResumeWithoutThreadChangesNothing) {
  IdleDecoderThread t;
  EXPECT_TRUE(t.IsSuspended());
  EXPECT_EQ(t.Resume(), 0);
  EXPECT_TRUE(t.IsSuspended());
  t.Stop();
  EXPECT_EQ(t.freed(), 1);
}

// Stop wakes a parked body, one asked to park and one in its back-off, and
// frees only once the body has ended; the thread can be started again.
TEST(DecoderThreadControl, StopAlwaysWakesAndFreesAfterTheBodyEnded) {
  struct {
    const char* what;
    void (*reach)(IdleDecoderThread&);
  } cases[] = {
      {"parked", [](IdleDecoderThread& t) { ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= 21 && t.IsSuspended(); })); }},
      {"asked to park", [](IdleDecoderThread& t) {
         ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= 1; }));
         t.Suspend();
       }},
      {"backing off", [](IdleDecoderThread& t) { ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= 15; })); }},
  };
  for (const auto& c : cases) {
    IdleDecoderThread t;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(t.Start(), 1) << c.what;
      c.reach(t);
      const int64_t before = platform::MonotonicMs();
      t.Stop();
      EXPECT_LT(platform::MonotonicMs() - before, 1000) << c.what;
      EXPECT_FALSE(t.HasThread()) << c.what;
      EXPECT_TRUE(t.IsStopping()) << c.what;
      EXPECT_EQ(t.freed(), round + 1) << c.what;
    }
  }
}

// Stop racing a park that the body is about to make: the body never stays
// parked.
TEST(DecoderThreadControl, StopRacingAParkNeverHangs) {
  for (int i = 0; i < 200; ++i) {
    IdleDecoderThread t;
    ASSERT_EQ(t.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return t.fetches() >= 1; }));
    t.Suspend();
    if (i % 2 == 0) std::this_thread::yield();
    t.Stop();
    ASSERT_FALSE(t.HasThread()) << i;
  }
}

}  // namespace
