// Message boxes that worker threads raise. A worker never blocks on one: the
// box is handed to the sink (the GUI queues it to its own thread) and the
// worker goes on at once.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct WorkerMessage {
  std::string text;
  std::string caption;
};

// Hands the box to the sink; without a sink it is written to standard error.
void PostWorkerMessageBox(const std::string& text, const std::string& caption);

// The sink must return without waiting for the user. An empty function
// removes it.
void SetWorkerMessageBoxSink(std::function<void(const WorkerMessage&)> sink);

}  // namespace platform
