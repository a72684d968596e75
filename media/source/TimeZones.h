// The built-in table of the 85 time zones that a SourceHeader's timeZoneIndex
// names, and the lookup of a row by its bias. Fixed data; any thread.
#pragma once

#include <array>
#include <cstdint>

namespace media {

struct DaylightRule {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t week = 0;     // 1 to 5, 5 = last
  uint8_t weekday = 0;  // 1 to 7, 1 = Sunday
  uint8_t month = 0;    // 1 to 12; all zero: no daylight saving
};

struct TimeZoneRecord {
  char name[64];
  // UTC = local time + bias: zones east of Greenwich have a negative bias.
  int32_t bias;
  DaylightRule daylightStart;
  DaylightRule daylightEnd;
};

constexpr int kTimeZoneCount = 85;
using TimeZoneTable = std::array<TimeZoneRecord, kTimeZoneCount>;

// Writes all rows, in table order, into the caller's storage and returns it.
TimeZoneTable& FillTimeZoneTable(TimeZoneTable& table);

// The lowest row whose bias equals `bias`; 0 when no row has it. Several rows
// share a bias, and the table is not sorted by bias everywhere, so the order
// of the rows decides.
uint8_t TimeZoneIndexForBias(int32_t bias);

}  // namespace media
