// The recorder's wall time: what every displayed time of a picture or frame
// shows (labels, digit glyphs, the status line, file names). It is the frame's
// UTC seconds plus the recorder's own offset from its header's time-zone byte
// (15-minute units); the PC's time zone never enters.
#pragma once

#include <cstdint>
#include <string>

#include "player/DisplayTypes.h"

namespace player {

// The offset of a frame header's time-zone byte, in seconds.
constexpr int32_t RecorderZoneOffset(int8_t zoneByte) { return static_cast<int32_t>(zoneByte) * 900; }

// The wall time of a picture: seconds = timestampUs / 1,000,000 (truncated to
// 32 bits), plus offsetSeconds, as a calendar date with no local shift. A
// picture at second 0 has no time: wYear is 0. A shown time before 1970 is
// clamped to 1970-01-01 00:00:00.
SystemTime RecorderWallTime(uint64_t timestampUs, int32_t offsetSeconds);

// Formats the fields with strftime conversions (C locale, no zone) into at
// most 127 bytes of UTF-8. Empty when the time has no date, when the text
// does not fit, or when the format holds a conversion outside the standard C
// set or a zone conversion (so a user-edited format can only ever give text
// or nothing, and never the PC's zone).
std::string FormatRecorderTime(const SystemTime& t, const std::string& format);

}  // namespace player
