// Thread priorities in the system's values, applied best effort.
#pragma once

namespace platform {

constexpr int kThreadPriorityNormal = 0;
constexpr int kThreadPriorityHighest = 2;

// Applies a priority to the calling thread. Raising a priority needs a
// privilege that a normal user lacks; the failure is ignored, since nothing
// observable depends on it.
void SetCurrentThreadPriority(int priority);

}  // namespace platform
