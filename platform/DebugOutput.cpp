/*
 * Hands each text to the installed sink or, without one, to standard error if the environment
 * allows it.
 */
#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::mutex sinkMutex;
std::function<void(std::string_view)> sink;  // guarded by sinkMutex

bool DebugEnabled() {
  const char* value = std::getenv("DVRVIEWER_DEBUG");
  return value != nullptr && value[0] != '\0';
}
}  // namespace

void DebugOutput(std::string_view text) {
  // Held while the sink runs, so a sink that calls back into either function would lock the mutex
  // twice.
  std::lock_guard lock(sinkMutex);
  if (sink) {
    sink(text);
    return;
  }
  if (DebugEnabled()) std::fwrite(text.data(), 1, text.size(), stderr);
}

void SetDebugOutputSink(std::function<void(std::string_view)> newSink) {
  std::lock_guard lock(sinkMutex);
  sink = std::move(newSink);
}

}  // namespace platform
