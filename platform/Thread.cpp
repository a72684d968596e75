/*
 * Gives the calling thread a nice value of -5 for kThreadPriorityHighest or above and otherwise
 * changes nothing.
 */
#include "platform/Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void SetCurrentThreadPriority(int priority) {
  const int nice = priority >= kThreadPriorityHighest ? -5 : 0;
  // On Linux, setpriority with a thread id affects that thread alone.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  if (nice < 0) {
    (void)setpriority(PRIO_PROCESS, tid, nice);
  }
}

}  // namespace platform
