// The debugger-output sink: diagnostics that no user sees. They go to
// standard error only when DVRVIEWER_DEBUG is set to a non-empty value, so
// that a normal run prints nothing; tests may divert them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

void DebugOutput(std::string_view text);

// Replaces the sink (an empty function restores the default above). The sink
// gets every text, whatever DVRVIEWER_DEBUG says; it may be called from any
// thread, one call at a time.
void SetDebugOutputSink(std::function<void(std::string_view)> sink);

}  // namespace platform
