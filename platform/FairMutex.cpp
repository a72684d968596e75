/*
 * Each outermost lock draws a ticket and sleeps until serving_ reaches it, and the outermost
 * unlock advances serving_, so the two counters are equal exactly when nobody holds or awaits the
 * mutex.
 */
#include "platform/FairMutex.h"

namespace platform {

void FairRecursiveMutex::lock() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return;
  }
  const uint64_t ticket = nextTicket_++;
  turn_.wait(l, [&] { return serving_ == ticket && depth_ == 0; });
  owner_ = self;
  depth_ = 1;
}

bool FairRecursiveMutex::try_lock() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> l(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  // Free only when nobody holds it and nobody waits for a turn.
  if (depth_ > 0 || serving_ != nextTicket_) return false;
  // Takes a ticket too, because unlock advances serving_ for every outermost hold.
  ++nextTicket_;
  owner_ = self;
  depth_ = 1;
  return true;
}

void FairRecursiveMutex::unlock() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
    ++serving_;
  }
  // Wakes all waiters, since notify_one could pick one whose ticket is not due.
  turn_.notify_all();
}

}  // namespace platform
