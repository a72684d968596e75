/*
 * Lets a decoder body sleep while it has no work and be woken by Resume or Stop. Requests from
 * other threads only set flags; the body parks itself, either between passes or after its back-off
 * runs out. The flags that end a park change under parkMutex_, which the wait also uses, so no
 * wake-up is lost.
 */
#include "media/decode/QmDecoderThread.h"

namespace media {

int32_t CQmDecoderThread::Run() {
  bodyThread_.store(std::this_thread::get_id(), std::memory_order_release);
  const int32_t result = Body();
  // Thread ids may be reused, so a stale one could make OnBodyThread mistake another thread for
  // the body.
  bodyThread_.store(std::thread::id(), std::memory_order_release);
  return result;
}

int32_t CQmDecoderThread::Start() {
  {
    std::lock_guard lock(parkMutex_);
    stopping_.store(0, std::memory_order_release);
    // A body that is already running keeps a Suspend request it has not yet seen.
    if (!HasThread()) suspendAsked_ = false;
  }
  return CQmThread::Start(kThreadPriorityHighest);
}

void CQmDecoderThread::Stop() {
  {
    std::lock_guard lock(parkMutex_);
    stopping_.store(1, std::memory_order_release);
  }
  parkCv_.notify_all();
  OnStopRequested();
  Resume();
  // The body may still use decoder and buffers until it has returned.
  StopAndJoin();
  FreeResources();
}

bool CQmDecoderThread::OnBodyThread() const {
  return bodyThread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

int32_t CQmDecoderThread::Suspend() {
  if (!HasThread()) return 0;
  if (OnBodyThread()) {
    ParkSelf(false);
    return 0;
  }
  std::lock_guard lock(parkMutex_);
  suspended_.store(1, std::memory_order_release);
  suspendAsked_ = true;
  return 0;
}

bool CQmDecoderThread::ParkIfAsked() {
  {
    std::lock_guard lock(parkMutex_);
    if (!suspendAsked_) return false;
  }
  ParkSelf(true);
  return true;
}

void CQmDecoderThread::ParkSelf(bool asked) {
  std::unique_lock lock(parkMutex_);
  if (asked) {
    suspendAsked_ = false;
    // A Resume since the request has cancelled it.
    if (suspended_.load(std::memory_order_acquire) == 0) return;
  }
  // Checked under the lock, so a Stop that came first leaves nothing to wait for.
  if (stopping_.load(std::memory_order_acquire) != 0) return;
  suspended_.store(1, std::memory_order_release);
  parked_ = true;
  // The consumer counts a suspended channel as idle.
  NotifyConsumer();
  parkCv_.wait(lock, [this] {
    return suspended_.load(std::memory_order_acquire) == 0 || stopping_.load(std::memory_order_acquire) != 0;
  });
  parked_ = false;
}

int32_t CQmDecoderThread::Resume() {
  if (!HasThread()) return 0;
  int32_t was;
  {
    std::lock_guard lock(parkMutex_);
    was = suspended_.exchange(0, std::memory_order_acq_rel);
    suspendAsked_ = false;
    waitMs_.store(1, std::memory_order_release);
  }
  parkCv_.notify_all();
  return was != 0 ? 1 : 0;
}

void CQmDecoderThread::BackOffAfterEmptyFetch() {
  const int waitMs = WaitMs();
  // A wait of 191 still grows to 201; at 201 the body parks instead.
  if (waitMs < kBackoffLimitMs) {
    SetWaitMs(waitMs + kBackoffStepMs);
    return;
  }
  if (IsStopping()) return;
  // Runs on the body's thread, so it returns only after Resume or Stop.
  Suspend();
  SetWaitMs(1);
}

}  // namespace media
