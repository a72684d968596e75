// A re-entrant mutex that hands itself on in the order it was asked for.
//
// A plain mutex lets a thread that unlocks and at once locks again take it
// before a waiting thread has woken: a worker that holds a lock for each of
// many pieces of work in a row keeps a thread that needs it once (the GUI
// thread changing a layout) waiting until the scheduler happens to let it in.
// Here each outermost lock takes a ticket and waits for its turn, so a
// waiter gets the lock before the worker's next piece of work: it waits for
// the holder's current piece only. A thread that already holds the lock takes
// it again at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

class FairRecursiveMutex {
 public:
  FairRecursiveMutex() = default;
  FairRecursiveMutex(const FairRecursiveMutex&) = delete;
  FairRecursiveMutex& operator=(const FairRecursiveMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex mutex_;  // guards the fields below
  std::condition_variable turn_;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;  // the ticket whose holder owns the lock, or may take it
  std::thread::id owner_;
  int depth_ = 0;  // how often the owner holds it
};

}  // namespace platform
