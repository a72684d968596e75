// CQmThread: the base of every engine object that owns exactly one worker
// thread whose body is its Run (the engine, the decoder threads, the audio
// output). CQmStopwatch: seconds on the monotonic clock since Start.
//
// Start, Stop and destruction are called from one controlling thread at a
// time; the body runs on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Event.h"
#include "platform/Thread.h"

namespace media {

using platform::kThreadPriorityHighest;
using platform::kThreadPriorityNormal;

class CQmThread {
 public:
  CQmThread() = default;
  // Signals the stop event and waits for a recorded thread. A subclass must
  // end its own body first (StopAndJoin in its destructor), since the body
  // uses the subclass.
  virtual ~CQmThread();
  CQmThread(const CQmThread&) = delete;
  CQmThread& operator=(const CQmThread&) = delete;

  // The thread body; its result is the thread's exit code.
  virtual int32_t Run() = 0;

  // Sets the running flag (also when the call then fails), then starts the
  // thread: 1, 0 when a thread is already recorded, or the HRESULT form of
  // the system error when the thread could not be created.
  int32_t Start(int priority);
  // Clears the running flag and waits up to 5 s for the body to return. After
  // a time-out the thread is still recorded and may still run.
  void Stop();
  // Stop, then waits without limit for the body: nothing the body uses may be
  // freed before this returns.
  void StopAndJoin();

  bool IsRunning() const { return running_.load(std::memory_order_acquire) != 0; }
  bool HasThread() const;

 protected:
  // The body's pause: waits up to ms, returning early when Stop is called.
  // Returns whether the body should go on (the running flag).
  bool Pause(int ms);
  // For subclasses that must end the body themselves (clearing the flag).
  void ClearRunning() { running_.store(0, std::memory_order_release); }

 private:
  static void ThreadProc(CQmThread* self);
  void JoinFinished();

  std::atomic<int32_t> running_{0};
  platform::Event stopEvent_;  // set on destruction
  platform::Event wake_;       // set by Stop: ends Pause at once

  mutable std::mutex threadMutex_;
  std::condition_variable threadEnded_;
  bool recorded_ = false;      // guarded by threadMutex_: a body is running
  std::thread thread_;         // joined by the controlling thread only
};

class CQmStopwatch {
 public:
  void Start();
  // Seconds since Start; milliseconds are this x 1000 truncated to 64 bits.
  double Elapsed() const;
  int64_t ElapsedMs() const { return static_cast<int64_t>(Elapsed() * 1000.0); }

 private:
  std::atomic<double> start_{0.0};
};

// HRESULT_FROM_WIN32 applied to an error code.
int32_t HresultFromError(int32_t code);

}  // namespace media
