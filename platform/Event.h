// Synchronisation primitives that stand in for the system's events and
// thread suspension. Any thread may use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// Manual-reset event: stays set until Reset, wakes every waiter.
class Event {
 public:
  explicit Event(bool initiallySet = false) : set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until the event is set or the time-out passes; true when set.
  bool WaitFor(std::chrono::milliseconds timeout) const;
  bool WaitFor(int timeoutMs) const { return WaitFor(std::chrono::milliseconds(timeoutMs)); }
  void Wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_;  // guarded by mutex_
};

// Wake-up of a thread that sleeps until a deadline or until something it
// watches changes: Notify leaves one pending wake-up (several before the
// next wait count as one) that ends the current or next WaitFor at once.
class Wake {
 public:
  Wake() = default;
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  void Notify();
  // Waits until a wake-up is pending or the time-out passes and takes the
  // wake-up: true when woken.
  bool WaitFor(std::chrono::milliseconds timeout);
  bool WaitFor(int timeoutMs) { return WaitFor(std::chrono::milliseconds(timeoutMs)); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;  // guarded by mutex_
};

// Parks a thread that suspends itself. A wake-up is never lost: an Unpark that
// comes before the Park leaves a permit that the next Park consumes at once, and
// Cancel wakes every Park until Reset, so a thread that is being stopped
// can never stay parked.
class Parker {
 public:
  Parker() = default;
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  // Blocks until a permit is available or the parker is cancelled.
  void Park();
  void Unpark();
  void Cancel();
  void Reset();
  bool IsParked() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;     // guarded by mutex_
  bool cancelled_ = false;  // guarded by mutex_
  bool parked_ = false;     // guarded by mutex_
};

}  // namespace platform
