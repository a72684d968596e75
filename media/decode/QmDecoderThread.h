// CQmDecoderThread: what the per-channel decoder threads (CQmThreadVDec,
// CQmThreadADec) share of their control: the stopping, suspended and waitMs
// words, the self-suspension and its wake-up, Start, Stop, Suspend, Resume
// and the back-off after an empty fetch.
//
// Callers: the engine starts, stops and resumes a decoder thread from its
// control threads; the body suspends itself. Suspend from another thread asks
// the body to suspend itself at its next pass.
//
// Suspension never loses a wake-up: the body parks only while `suspended` is
// 1, and that flag and the park change together under one lock, so a parked
// body always shows the flag that makes the engine resume it. A Resume that
// comes while the body is parking ends that park; one that comes before
// leaves nothing behind to cut a later suspension short. Stop always wakes a
// parked body and keeps it from parking again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "media/base/QmThread.h"
#include "platform/Event.h"

namespace media {

class CQmDecoderThread : public CQmThread {
 public:
  CQmDecoderThread() = default;
  // A subclass's destructor calls Stop: the body and FreeResources use the
  // subclass.
  ~CQmDecoderThread() override = default;

  // The thread body: records the body's thread and runs Body.
  int32_t Run() final;

  // Clears `stopping` and starts the body at the highest priority: the result
  // of CQmThread::Start.
  int32_t Start();
  // Sets `stopping` (which ends the waits for a free slot and keeps the body
  // from suspending itself), wakes a suspended body, stops and joins it, then
  // lets the subclass free its decoder and buffers.
  void Stop();
  // On the body's thread: parks until Resume or Stop. From another thread:
  // sets `suspended` and asks the body to park at its next pass. 0 (also
  // without thread).
  int32_t Suspend();
  // `suspended` = 0, `waitMs` = 1 and wakes a parked body: 1 when the thread
  // was suspended, 0 when it was not or there is no thread (nothing changes
  // then).
  int32_t Resume();

  bool IsSuspended() const { return suspended_.load(std::memory_order_acquire) != 0; }
  // The consumer's wake-up, notified when a decoded item fills the read slot
  // of an empty ring and when the body suspends itself, so that a consumer
  // may sleep until then instead of polling. Set before Start.
  void SetConsumerWake(platform::Wake* wake) { consumerWake_.store(wake, std::memory_order_release); }
  bool IsStopping() const { return stopping_.load(std::memory_order_acquire) != 0; }

 protected:
  // The subclass's loop; runs on the body's thread.
  virtual int32_t Body() = 0;
  // Called by Stop once `stopping` is set, before the join: ends waits of the
  // subclass's own that `stopping` alone does not end at once.
  virtual void OnStopRequested() {}
  // Called by Stop after the body has ended: frees decoder and buffers.
  virtual void FreeResources() = 0;

  int WaitMs() const { return waitMs_.load(std::memory_order_acquire); }
  void SetWaitMs(int ms) { waitMs_.store(ms, std::memory_order_release); }
  // The body's pause of `waitMs` milliseconds, cut short by Stop: whether
  // the body should go on.
  bool PauseWaitMs() { return Pause(WaitMs()); }
  // After a fetch that gave nothing: the pauses grow 1, 11, 21 ... 201 ms,
  // then the body suspends itself (unless stopping) and goes on with 1 ms.
  void BackOffAfterEmptyFetch();
  // At the top of each pass: parks the body when another thread asked it to
  // with Suspend and no Resume came since. True when it parked.
  bool ParkIfAsked();
  void NotifyConsumer() {
    if (platform::Wake* wake = consumerWake_.load(std::memory_order_acquire)) wake->Notify();
  }

 private:
  static constexpr int kBackoffStepMs = 10;
  static constexpr int kBackoffLimitMs = 200;

  bool OnBodyThread() const;
  // Parks the body; `asked`: only while the flag set by Suspend still holds.
  void ParkSelf(bool asked);

  std::atomic<int32_t> stopping_{0};
  std::atomic<int32_t> suspended_{1};
  std::atomic<int32_t> waitMs_{1};
  std::atomic<std::thread::id> bodyThread_{};
  std::atomic<platform::Wake*> consumerWake_{nullptr};

  // Guards the park: `suspended` and `stopping` change under it whenever the
  // body may be parking, so the park's condition cannot change unseen.
  std::mutex parkMutex_;
  std::condition_variable parkCv_;
  bool parked_ = false;         // guarded by parkMutex_
  bool suspendAsked_ = false;   // guarded by parkMutex_: Suspend from another thread
};

}  // namespace media
