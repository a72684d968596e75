// The debugger-output sink: diagnostics that no user sees. Written to standard
// error; tests may divert it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

void DebugOutput(std::string_view text);

// Replaces the sink (an empty function restores standard error). The sink may
// be called from any thread, one call at a time.
void SetDebugOutputSink(std::function<void(std::string_view)> sink);

}  // namespace platform
