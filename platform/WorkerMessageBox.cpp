/*
 * Routes a message box from whichever thread raises it to the single registered sink, or to
 * standard error.
 */
#include "platform/WorkerMessageBox.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {
std::mutex sinkMutex;
std::function<void(const WorkerMessage&)> sink;  // guarded by sinkMutex
}  // namespace

void PostWorkerMessageBox(const std::string& text, const std::string& caption) {
  std::function<void(const WorkerMessage&)> target;
  {
    std::lock_guard lock(sinkMutex);
    // Copied so that the sink runs with the lock released and may itself post or replace the sink
    // without deadlock.
    target = sink;
  }
  if (target) {
    target(WorkerMessage{text, caption});
  } else {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  }
}

void SetWorkerMessageBoxSink(std::function<void(const WorkerMessage&)> newSink) {
  std::lock_guard lock(sinkMutex);
  sink = std::move(newSink);
}

}  // namespace platform
