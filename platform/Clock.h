// The one monotonic clock that every time measurement of the program uses.
#pragma once

#include <cstdint>

namespace platform {

// Seconds on a monotonic clock since an arbitrary fixed point.
double MonotonicSeconds();
// Milliseconds on the same clock, 64-bit, never wrapping.
int64_t MonotonicMs();

}  // namespace platform
