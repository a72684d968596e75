// Waiting for a condition in tests: polls `pred` every millisecond until it
// holds or `timeout` passes. True when it held.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
