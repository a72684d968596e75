/*
 * Both functions read steady_clock, so changes to the system time never move them and only
 * differences carry meaning.
 */
#include "platform/Clock.h"

#include <chrono>

namespace platform {

double MonotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace platform
