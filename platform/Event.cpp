/*
 * Each primitive keeps its state in flags under a mutex and waits with a predicate over them, so a
 * spurious wake-up ends no wait and a signal sent before the wait is still seen. Signalling calls
 * change the flag under the lock and notify after releasing it, so a woken thread need not block
 * on the mutex.
 */
#include "platform/Event.h"

namespace platform {

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return set_; });
}

void Event::Wait() const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return set_; });
}

void Wake::Notify() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  cv_.notify_one();
}

bool Wake::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const bool woken = cv_.wait_for(lock, timeout, [this] { return pending_; });
  // Cleared after a time-out too; the lock is held since the last check, so no Notify can slip
  // between.
  pending_ = false;
  return woken;
}

void Parker::Park() {
  std::unique_lock lock(mutex_);
  parked_ = true;
  cv_.wait(lock, [this] { return permit_ || cancelled_; });
  // A cancelled Park takes the permit as well, but cancelled_ stays set for later Parks.
  permit_ = false;
  parked_ = false;
}

void Parker::Unpark() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_all();
}

void Parker::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

void Parker::Reset() {
  std::lock_guard lock(mutex_);
  cancelled_ = false;
  permit_ = false;
}

bool Parker::IsParked() const {
  std::lock_guard lock(mutex_);
  return parked_;
}

}  // namespace platform
