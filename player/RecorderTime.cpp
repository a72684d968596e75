#include "player/RecorderTime.h"

#include <ctime>
#include <cstring>

namespace player {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's
// civil-date algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, unsigned m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The conversions of the C standard's strftime; anything else (glibc's
// extensions, E and O modifiers, flags) makes the whole text empty. The zone
// conversions %z and %Z are refused too: they would name the PC's zone.
bool FormatIsStandard(const std::string& format) {
  static constexpr const char* kAllowed = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyY%";
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i == format.size()) return false;
    if (std::strchr(kAllowed, format[i]) == nullptr) return false;
  }
  return true;
}

}  // namespace

SystemTime RecorderWallTime(uint64_t timestampUs, int32_t offsetSeconds) {
  const uint32_t seconds = static_cast<uint32_t>(timestampUs / 1000000u);
  int64_t shown = static_cast<int64_t>(seconds) + offsetSeconds;
  if (shown < 0) shown = 0;
  int64_t days = shown / 86400;
  const int64_t rest = shown % 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  SystemTime t;
  t.wYear = static_cast<uint16_t>(y);
  t.wMonth = static_cast<uint16_t>(m);
  t.wDay = static_cast<uint16_t>(d);
  t.wDayOfWeek = static_cast<uint16_t>((days + 4) % 7);  // 1970-01-01 was a Thursday
  t.wHour = static_cast<uint16_t>(rest / 3600);
  t.wMinute = static_cast<uint16_t>(rest / 60 % 60);
  t.wSecond = static_cast<uint16_t>(rest % 60);
  t.wMilliseconds = static_cast<uint16_t>(timestampUs / 1000 % 1000);
  if (seconds == 0) t.wYear = 0;
  return t;
}

namespace {
bool FieldsFormDate(const SystemTime& t) {
  return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= DaysInMonth(t.wYear, t.wMonth) &&
         t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}
}  // namespace

std::string FormatRecorderTime(const SystemTime& t, const std::string& format) {
  if (t.wYear == 0 || !FormatIsStandard(format)) return {};
  if (!FieldsFormDate(t)) return {};
  const int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  std::tm tm{};
  tm.tm_year = t.wYear - 1900;
  tm.tm_mon = t.wMonth - 1;
  tm.tm_mday = t.wDay;
  tm.tm_hour = t.wHour;
  tm.tm_min = t.wMinute;
  tm.tm_sec = t.wSecond;
  tm.tm_wday = static_cast<int>((days % 7 + 11) % 7);  // 4 + days, kept non-negative
  tm.tm_yday = static_cast<int>(days - DaysFromCivil(t.wYear, 1, 1));
  tm.tm_isdst = 0;
  if (format.empty()) return {};
  // strftime answers 0 both for "did not fit" and for an empty result.
  char out[128];
  const size_t n = std::strftime(out, sizeof out, format.c_str(), &tm);
  if (n == 0) return {};
  return std::string(out, n);
}

}  // namespace player
