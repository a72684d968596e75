// The main window's tables and rules, checked without a window.
#include <gtest/gtest.h>

#include <map>

#include "media/base/EngineTypes.h"
#include "ui/CommandIds.h"
#include "ui/MainRules.h"

namespace {

using namespace mainrules;
using namespace media;

TEST(MainRules, CommandLineKeepsAtMost1023CharactersWithoutQuotes) {
  EXPECT_EQ(StoredCommandLine(QStringLiteral("\"/home/a b/rec.PVF\"")), QStringLiteral("/home/a b/rec.PVF"));
  EXPECT_TRUE(StoredCommandLine(QString()).isEmpty());
  // One quote and 2000 letters. Getting 1023 letters back shows that quotes go before the cut;
  // cutting first would leave 1022.
  const QString longLine = QStringLiteral("\"") + QString(2000, QLatin1Char('x'));
  EXPECT_EQ(StoredCommandLine(longLine), QString(1023, QLatin1Char('x')));
}

TEST(MainRules, ConnectOptions) {
  // Connecting by itself needs both an address and a port, and an empty value counts as missing.
  // The options may come in either order, their names are case-sensitive, the first of two
  // addresses wins, and an address that is too long is shortened but still used.
  struct Case {
    const char* line;
    const char* ip;
    const char* port;
    bool connect;
  } cases[] = {
      {"dvrviewer /IP:10.1.2.3 /PORT:8841", "10.1.2.3", "8841", true},
      {"dvrviewer /PORT:9000 /IP:host.lan", "host.lan", "9000", true},
      {"dvrviewer /IP:10.1.2.3", "10.1.2.3", "", false},
      {"dvrviewer /ip:10.1.2.3 /port:1", "", "", false},
      {"dvrviewer /IP: /PORT:1", "", "1", false},
      {"dvrviewer /IP:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa /PORT:1",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "1", true},
      {"dvrviewer /IP:a /IP:b /PORT:1", "a", "1", true},
  };
  for (const Case& c : cases) {
    const ConnectOptions o = ParseConnectOptions(QString::fromLatin1(c.line));
    EXPECT_EQ(o.ip, QString::fromLatin1(c.ip)) << c.line;
    EXPECT_EQ(o.port, QString::fromLatin1(c.port)) << c.line;
    EXPECT_EQ(o.autoConnect, c.connect) << c.line;
  }
  EXPECT_EQ(LeadingNumber(QStringLiteral("8841")), 8841);
  // Digits are read up to the first other character. Text without leading digits gives 0, the same
  // as a real zero.
  EXPECT_EQ(LeadingNumber(QStringLiteral("80abc")), 80);
  EXPECT_EQ(LeadingNumber(QStringLiteral("abc")), 0);
}

// Indexes the placements by control id; if an id came twice, the later placement would win.
// Looking up an id that was not placed inserts a value-initialised Placement instead of failing,
// which is why callers keep the map non-const.
std::map<int, Placement> Layout(int w, int h, int mode) {
  std::map<int, Placement> byControl;
  for (const Placement& p : ComputeLayout(w, h, mode)) byControl[p.control] = p;
  return byControl;
}

TEST(MainRules, FirstStartPlayerLayout) {
  // The frame adds 5 to the width and 102 to the height. VideoRect must undo this: 2 pixels on the
  // left and 3 on the right, 27 above and 75 below.
  const QSize size = WindowSizeForVideo(640, 448);
  EXPECT_EQ(size, QSize(645, 550));
  EXPECT_EQ(VideoRect(645, 550), QRect(2, 27, 640, 448));
  auto l = Layout(645, 550, kModePlayer);
  const int y = 550 - 38;
  // From kFastReverse to kFastForward the buttons are 31 apart. The same step after kCapture at
  // 274 leaves one place open at 305 before kSplit1 at 336.
  struct Expect {
    int control;
    int x;
  } buttons[] = {
      {cmd::kOpenFile, 10}, {cmd::kFastReverse, 49}, {cmd::kPlayReverse, 80}, {cmd::kPause, 111},
      {cmd::kStepForward, 142}, {cmd::kPlay, 173}, {cmd::kFastForward, 204}, {cmd::kCapture, 274},
      {cmd::kSplit1, 336}, {cmd::kSplit4, 367},
  };
  for (const Expect& e : buttons) {
    ASSERT_TRUE(l[e.control].visible) << e.control;
    EXPECT_EQ(l[e.control].pos, QPoint(e.x, y)) << e.control;
  }
  // These are tested through touched, because visible alone could not tell a control the layout
  // leaves alone from one it hides.
  for (int skipped : {cmd::kStepBackward, cmd::kAviRecord, cmd::kSplit9, cmd::kSplit16Mode})
    EXPECT_FALSE(l[skipped].touched) << skipped;
  // cmd::kModePlayer is a control, while the unqualified kModePlayer given to Layout is the mode.
  for (int hidden : {cmd::kModePlayer, cmd::kModeViewer, cmd::kIcon, cmd::kConnect, cmd::kDvrPlay})
    EXPECT_FALSE(l[hidden].visible) << hidden;
  EXPECT_TRUE(l[cmd::kMute].visible);
  // Controls on the right move with the width: 645 - 608 = 37 puts mute at 537, the slider at 569
  // and close at 619. Mute has y 512, the same as the button row.
  EXPECT_EQ(l[cmd::kMute].pos, QPoint(500 + 645 - 608, 262 + 250));
  EXPECT_EQ(l[cmd::kVolumeSlider].pos, QPoint(532 + 37, 269 + 250));
  EXPECT_EQ(l[cmd::kClose].pos, QPoint(582 + 37, 2));
  // Going down, the video ends at 27 + 448 = 475, the status line starts at 476, the seek bar at
  // 498 and the buttons at 512. The seek bar keeps 13 pixels free on both sides, hence the 26.
  EXPECT_EQ(l[cmd::kStatusLine].pos, QPoint(13, 550 - 74));
  EXPECT_EQ(l[cmd::kStatusLine].size, QSize(645 - 116, 17));
  EXPECT_EQ(l[cmd::kSeekBar].pos, QPoint(13, 550 - 52));
  EXPECT_EQ(l[cmd::kSeekBar].size.width(), 645 - 26);
}

TEST(MainRules, NetworkLayoutAndTheWidthsThatHideTheVolume) {
  auto l = Layout(645, 550, kModeNetwork);
  for (int shown : {int(cmd::kConnect), int(cmd::kDvrPause), int(cmd::kDvrPlay), int(cmd::kDvrUp), int(cmd::kIcon),
                    int(cmd::kStatusLine)})
    EXPECT_TRUE(l[shown].visible) << shown;
  for (int hidden : {int(cmd::kSeekBar), int(cmd::kOpenFile), int(cmd::kPlay), int(cmd::kPause)})
    EXPECT_FALSE(l[hidden].visible) << hidden;
  EXPECT_TRUE(l[cmd::kMute].visible);
  // The width at which the volume controls disappear depends on the mode: between 635 and 645
  // here, between 517 and 578 for the player.
  EXPECT_FALSE(Layout(635, 550, kModeNetwork)[cmd::kMute].visible);
  EXPECT_FALSE(Layout(635, 550, kModeNetwork)[cmd::kVolumeSlider].visible);
  EXPECT_TRUE(Layout(578, 550, kModePlayer)[cmd::kMute].visible);
  EXPECT_FALSE(Layout(517, 550, kModePlayer)[cmd::kMute].visible);
  // Sizes below the minimum are raised to 578 by 486, a width at which the player still shows its
  // mute button.
  EXPECT_EQ(GripSize(400, 300), QSize(578, 486));
  EXPECT_EQ(GripSize(900, 700), QSize(900, 700));
}

TEST(MainRules, StatusLine) {
  // The speed column does not follow from the text or icon: PLAY_STATE_RESTART looks like playing
  // but gets no speed suffix.
  struct Case {
    int state;
    const char* key;
    int icon;
    bool speed;
  } cases[] = {
      {PLAY_STATE_READY, "StReady", 0, false},   {PLAY_STATE_STOP, "StPause", 6, false},
      {PLAY_STATE_PLAY, "StPlay", 2, true},      {PLAY_STATE_REVERSE, "StPlayR", 3, true},
      {PLAY_STATE_STEP_FORWARD, "StPause", 6, false}, {PLAY_STATE_STEP_BACKWARD, "StPause", 6, false},
      {PLAY_STATE_PAUSE, "StPause", 6, false},   {PLAY_STATE_SEARCH, "StPause", 6, false},
      {PLAY_STATE_FAST, "StPlay", 2, true},      {PLAY_STATE_RESTART, "StPlay", 2, false},
  };
  for (const Case& c : cases) {
    StatusRow row{};
    ASSERT_TRUE(StatusForState(c.state, &row)) << c.state;
    EXPECT_STREQ(row.key, c.key);
    EXPECT_EQ(row.icon, c.icon);
    EXPECT_EQ(!SpeedSuffix(c.state, 8.0).isEmpty(), c.speed) << c.state;
  }
  StatusRow row{};
  // A state outside the table is reported by the return value, so callers have to check it before
  // they use the row.
  EXPECT_FALSE(StatusForState(10, &row));
  EXPECT_FALSE(StatusForState(-1, &row));
  EXPECT_EQ(SpeedSuffix(PLAY_STATE_FAST, 8.0), QStringLiteral(" x 8.0   "));
  // 2026-12-19 05:00:00 UTC with a recorder eight hours east.
  EXPECT_EQ(StatusTime(true, PLAY_STATE_PLAY, 1797656400, 8 * 3600), QStringLiteral("2026/12/19 13:00:00"));
  // Without the flag, in the ready state or at time 0, the status line gets a single blank,
  // whereas SeekTip gives an empty string when ready.
  EXPECT_EQ(StatusTime(false, PLAY_STATE_PLAY, 1797656400, 0), QStringLiteral(" "));
  EXPECT_EQ(StatusTime(true, PLAY_STATE_READY, 1797656400, 0), QStringLiteral(" "));
  EXPECT_EQ(StatusTime(true, PLAY_STATE_PLAY, 0, 0), QStringLiteral(" "));
  EXPECT_EQ(SeekTip(PLAY_STATE_PAUSE, 1797656400, 0), QStringLiteral("2026/12/19\r\n05:00:00"));
  EXPECT_TRUE(SeekTip(PLAY_STATE_READY, 1797656400, 0).isEmpty());
  EXPECT_EQ(VolumeTip(32768), QStringLiteral("50"));
  // Full volume is 65535 and must read 100. Dividing by 65536 and dropping the fraction would show
  // 99.
  EXPECT_EQ(VolumeTip(65535), QStringLiteral("100"));
  EXPECT_EQ(VolumeTip(0), QStringLiteral("0"));
}

TEST(MainRules, KeyboardRemote) {
  // Codes go through two steps, Qt key to virtual key to recorder key, and 0 means that the key
  // sends nothing. The keypad flag is needed because Qt reports the same key for both digit rows:
  // 0 gives 0x30 on the main row and nothing on the keypad. Different keys may share a code, such
  // as keypad 1 and the letter A with 0x41.
  struct Case {
    int qtKey;
    bool keypad;
    int code;
  } cases[] = {
      {Qt::Key_Return, false, 15}, {Qt::Key_Enter, true, 15},  {Qt::Key_PageDown, false, 15},
      {Qt::Key_Escape, false, 12}, {Qt::Key_End, false, 12},   {Qt::Key_Backspace, false, 7},
      {Qt::Key_Left, false, 7},    {Qt::Key_PageUp, false, 6}, {Qt::Key_Home, false, 8},
      {Qt::Key_Up, false, 13},     {Qt::Key_Right, false, 10}, {Qt::Key_Down, false, 14},
      {Qt::Key_Insert, false, 11}, {Qt::Key_Delete, false, 5}, {Qt::Key_F1, false, 136},
      {Qt::Key_F2, false, 137},    {Qt::Key_F3, false, 138},   {Qt::Key_F4, false, 135},
      {Qt::Key_F5, false, 0x54},   {Qt::Key_F11, false, 0x5A}, {Qt::Key_F12, false, 0},
      {Qt::Key_1, true, 0x41},     {Qt::Key_9, true, 0x49},    {Qt::Key_0, true, 0},
      {Qt::Key_Asterisk, true, 0x4A}, {Qt::Key_Slash, true, 0x4F},
      {Qt::Key_0, false, 0x30},    {Qt::Key_7, false, 0x37},   {Qt::Key_A, false, 0x41},
      {Qt::Key_Z, false, 0x5A},    {Qt::Key_Space, false, 0},  {Qt::Key_Shift, false, 0},
      {Qt::Key_Tab, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecorderKeyForVirtualKey(VirtualKeyForQtKey(c.qtKey, c.keypad)), c.code)
        << std::hex << c.qtKey << (c.keypad ? " keypad" : "");
}

TEST(MainRules, FileNamesAreDigitsAndDashesInTheirFolder) {
  const int64_t t = 1797656400;  // 2026-12-19 05:00:00
  // A slash is added only where the folder lacks one, so "/" does not become "//", and an empty
  // folder gives a bare file name instead of a path at the root. The time is written in UTC,
  // whatever the zone of the machine.
  EXPECT_EQ(CapturePath(QStringLiteral("/home/u/Viewer/capture"), t),
            QStringLiteral("/home/u/Viewer/capture/20261219-050000.bmp"));
  EXPECT_EQ(CapturePath(QStringLiteral("/home/u/"), t), QStringLiteral("/home/u/20261219-050000.bmp"));
  EXPECT_EQ(CapturePath(QStringLiteral("/"), t), QStringLiteral("/20261219-050000.bmp"));
  EXPECT_EQ(CapturePath(QString(), t), QStringLiteral("20261219-050000.bmp"));
  EXPECT_EQ(AviPath(QStringLiteral("/v"), t), QStringLiteral("/v/2026-12-19-05H00M00S.avi"));
}

TEST(MainRules, DiskPositionsAndMarkSpans) {
  // Positions count from the start of the data. A position before the start gives 0 and not a
  // negative number; in a wrapped ring, 50 with start 800 gives 1000 - 800 + 50 = 250.
  EXPECT_EQ(DiskSeekPosition(0, 100, 500, 1000), 0);
  EXPECT_EQ(DiskSeekPosition(300, 100, 500, 1000), 200);
  EXPECT_EQ(DiskSeekPosition(50, 800, 200, 1000), 250) << "past the end of a wrapped ring";
  EXPECT_EQ(DiskSeekPosition(900, 800, 200, 1000), 100);
  // A mark of 0 means not set, so the span is 0 on either side. Otherwise 10 to 0 would count as
  // 90 around the ring, just as 90 to 10 gives 100 - 90 + 10 = 20.
  EXPECT_EQ(MarkSpan(0, 10, 100), 0);
  EXPECT_EQ(MarkSpan(10, 0, 100), 0);
  EXPECT_EQ(MarkSpan(10, 30, 100), 20);
  EXPECT_EQ(MarkSpan(90, 10, 100), 20);
  EXPECT_EQ(MarkSpan(10, 10, 100), 100) << "equal marks count as the whole ring";
}

}  // namespace
