// The recorder's wall time and its formatting: the frame's seconds plus the
// recorder's zone, never the PC's zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "player/RecorderTime.h"

using namespace player;

namespace {

SystemTime At(int y, int mo, int d, int h, int mi, int s) {
  SystemTime t;
  t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s;
  return t;
}

// Sets the PC's zone for one test and puts it back.
class PcZone {
 public:
  explicit PcZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~PcZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace

TEST(RecorderTime, SecondsPlusTheRecordersZone) {
  struct Case {
    uint64_t us;
    int8_t zone;
    SystemTime want;
    int weekday;
  } cases[] = {
      {uint64_t{1464957296} * 1000000 + 250000, 0, At(2016, 6, 3, 12, 34, 56), 5},
      {uint64_t{1464957296} * 1000000, 32, At(2016, 6, 3, 20, 34, 56), 5},        // +8 h
      {uint64_t{1464957296} * 1000000, -20, At(2016, 6, 3, 7, 34, 56), 5},        // -5 h
      {uint64_t{1464912000} * 1000000, -1, At(2016, 6, 2, 23, 45, 0), 4},          // -15 min over midnight
      {uint64_t{951782400} * 1000000, 0, At(2000, 2, 29, 0, 0, 0), 2},             // leap day
      {uint64_t{4294967295} * 1000000, 0, At(2106, 2, 7, 6, 28, 15), 0},           // last 32-bit second
  };
  for (const Case& c : cases) {
    const SystemTime t = RecorderWallTime(c.us, RecorderZoneOffset(c.zone));
    EXPECT_EQ(t.wYear, c.want.wYear);
    EXPECT_EQ(t.wMonth, c.want.wMonth);
    EXPECT_EQ(t.wDay, c.want.wDay);
    EXPECT_EQ(t.wHour, c.want.wHour);
    EXPECT_EQ(t.wMinute, c.want.wMinute);
    EXPECT_EQ(t.wSecond, c.want.wSecond);
    EXPECT_EQ(t.wDayOfWeek, c.weekday) << c.us;
  }
  EXPECT_EQ(RecorderWallTime(uint64_t{1464957296} * 1000000 + 250000, 0).wMilliseconds, 250);
  // Second 0 is "no time"; a zone before 1970 stops at 1970.
  EXPECT_EQ(RecorderWallTime(999999, 3600).wYear, 0);
  EXPECT_EQ(RecorderWallTime(uint64_t{60} * 1000000, -3600).wYear, 1970);
}

TEST(RecorderTime, FormattingIgnoresThePcsZone) {
  // 02:30 on the day New York springs forward does not exist there; the
  // recorder's clock shows it all the same.
  PcZone zone("America/New_York");
  const SystemTime t = At(2016, 3, 13, 2, 30, 0);
  EXPECT_EQ(FormatRecorderTime(t, "%Y/%m/%d %H:%M:%S"), "2016/03/13 02:30:00");
  EXPECT_EQ(FormatRecorderTime(t, "%a %j"), "Sun 073");
  EXPECT_EQ(FormatRecorderTime(t, "%H %Z"), "");
  EXPECT_EQ(FormatRecorderTime(t, "%z"), "");
}

TEST(RecorderTime, FormatsThatCannotBeShownGiveNoText) {
  const SystemTime t = At(2016, 6, 3, 12, 34, 56);
  EXPECT_EQ(FormatRecorderTime(t, "%d.%m.%y"), "03.06.16");
  EXPECT_EQ(FormatRecorderTime(t, "%Ey"), "");    // modifiers
  EXPECT_EQ(FormatRecorderTime(t, "%k"), "");     // an extension
  EXPECT_EQ(FormatRecorderTime(t, "abc%"), "");   // a lone %
  EXPECT_EQ(FormatRecorderTime(t, ""), "");
  EXPECT_EQ(FormatRecorderTime(t, std::string(128, 'x')), "");  // longer than 127
  EXPECT_EQ(FormatRecorderTime(t, std::string(127, 'x')), std::string(127, 'x'));
  EXPECT_EQ(FormatRecorderTime(SystemTime{}, "%Y"), "");
  EXPECT_EQ(FormatRecorderTime(At(2016, 2, 30, 0, 0, 0), "%Y"), "");
  EXPECT_EQ(FormatRecorderTime(At(2016, 13, 1, 0, 0, 0), "%Y"), "");
}
