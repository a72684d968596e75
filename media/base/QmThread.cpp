#include "media/base/QmThread.h"

#include <chrono>
#include <system_error>

#include "platform/Clock.h"

namespace media {

int32_t HresultFromError(int32_t code) {
  if (code <= 0) return code;
  return static_cast<int32_t>((static_cast<uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

CQmThread::~CQmThread() {
  stopEvent_.Set();
  running_.store(0, std::memory_order_release);
  wake_.Set();
  if (thread_.joinable()) thread_.join();
}

bool CQmThread::HasThread() const {
  std::lock_guard lock(threadMutex_);
  return recorded_;
}

void CQmThread::JoinFinished() {
  // Only called once the body has ended (recorded_ false) or must be waited for.
  if (thread_.joinable()) thread_.join();
}

int32_t CQmThread::Start(int priority) {
  running_.store(1, std::memory_order_release);
  std::unique_lock lock(threadMutex_);
  if (recorded_) return 0;
  // A body that returned by itself leaves its thread to be joined here.
  lock.unlock();
  JoinFinished();
  lock.lock();
  stopEvent_.Reset();
  wake_.Reset();
  // The record is published under the lock that the thread's end takes, so a
  // body that returns at once still leaves the object idle and restartable.
  recorded_ = true;
  try {
    thread_ = std::thread([this, priority] {
      platform::SetCurrentThreadPriority(priority);
      ThreadProc(this);
    });
  } catch (const std::system_error& e) {
    recorded_ = false;
    return HresultFromError(e.code().value());
  }
  return 1;
}

void CQmThread::ThreadProc(CQmThread* self) {
  self->Run();
  std::lock_guard lock(self->threadMutex_);
  self->running_.store(0, std::memory_order_release);
  self->recorded_ = false;
  self->threadEnded_.notify_all();
}

void CQmThread::Stop() {
  running_.store(0, std::memory_order_release);
  wake_.Set();
  std::unique_lock lock(threadMutex_);
  if (!recorded_) {
    lock.unlock();
    JoinFinished();
    return;
  }
  const bool ended = threadEnded_.wait_for(lock, std::chrono::seconds(5), [this] { return !recorded_; });
  lock.unlock();
  if (ended) JoinFinished();
}

void CQmThread::StopAndJoin() {
  Stop();
  JoinFinished();
}

bool CQmThread::Pause(int ms) {
  if (ms > 0 && IsRunning()) wake_.WaitFor(ms);
  return IsRunning();
}

void CQmStopwatch::Start() { start_.store(platform::MonotonicSeconds()); }

double CQmStopwatch::Elapsed() const { return platform::MonotonicSeconds() - start_.load(); }

}  // namespace media
