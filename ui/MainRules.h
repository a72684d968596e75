// The main window's rules that need no window: the command line and its
// options, the layout table, the status table, the keyboard remote table
// and the names of captured files. CMainDlg applies them; tests check them
// directly.
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace mainrules {

// The recorder type whose rows the window's tables use.
constexpr int kRecorderType = 7;
// The player's modes as the window and the status line know them.
constexpr int kModePlayer = 1;
constexpr int kModeNetwork = 2;

// ---- Command line ----------------------------------------------------------

// The text kept as the file to open: every character but '"', at most 1023.
QString StoredCommandLine(const QString& text);

struct ConnectOptions {
  QString ip;    // value of "/IP:", at most 31 characters
  QString port;  // value of "/PORT:", at most 31 characters
  bool autoConnect = false;  // both present and non-empty
};
// Finds "/IP:" and "/PORT:" (case-sensitive, first occurrence) in the whole
// command line; a value runs to the next space or the end.
ConnectOptions ParseConnectOptions(const QString& commandLine);
// Leading decimal digits as a number (0 when there are none), as the port
// option has always been read.
int LeadingNumber(const QString& text);

// ---- Layout -----------------------------------------------------------------

struct LayoutRow {
  int control;
  int group;
  int anchor;  // 0 fixed, 2 right, 3 bottom, 4 status line / seek bar, 5 bottom right
  int x, y;
  int mask;  // bit 1 player mode, bit 2 network mode
};
const std::vector<LayoutRow>& LayoutTable();

// Whether the recorder type has the control at all.
bool IsControlAllowed(int controlId);

struct Placement {
  int control;
  bool touched;    // false: skipped, keeps its state (hidden)
  bool visible;
  QPoint pos;      // valid when visible
  QSize size;      // only for the status line and the seek bar (else empty)
};
// One layout pass for a window of width w and height h in the given mode.
std::vector<Placement> ComputeLayout(int w, int h, int mode);

// The video area of a window w x h: at (2, 27).
QRect VideoRect(int w, int h);
// The window size that holds a video area of videoWidth x videoHeight.
QSize WindowSizeForVideo(int videoWidth, int videoHeight);
// The size the grip leaves: at least 578 x 486.
QSize GripSize(int w, int h);

// ---- Status ------------------------------------------------------------------

struct StatusRow {
  const char* key;  // language key of the text
  int icon;
};
// The row of a play state; false for a state without one.
bool StatusForState(int playState, StatusRow* row);
// " x %.1f" and three blanks, for the play states that show a speed.
QString SpeedSuffix(int playState, double speed);
// "%Y/%m/%d %H:%M:%S" of the recorder's time, or " " when nothing is shown.
QString StatusTime(bool showTime, int playState, int32_t playTime, int32_t zoneOffset);
// The seek bar's tool tip: date, CR LF, time, or empty when nothing plays.
QString SeekTip(int playState, int64_t hoverSeconds, int32_t zoneOffset);
// The volume slider's tool tip: percent of 65536, 99 shown as 100.
QString VolumeTip(int position);

// ---- Keyboard remote -------------------------------------------------------

// The recorder key code of a virtual-key code, 0 when nothing is sent.
int RecorderKeyForVirtualKey(int vk);
// The virtual-key code of a Qt key (keypad keys when keypad is set), 0 for
// keys that have none.
int VirtualKeyForQtKey(int qtKey, bool keypad);

// ---- Files -------------------------------------------------------------------

// Formats seconds (already the recorder's local time) as UTC with strftime.
QString FormatUtc(int64_t seconds, const char* format);
// The still picture's path: "%Y%m%d-%H%M%S.bmp" in the capture folder, or in
// the current directory when the folder is empty.
QString CapturePath(const QString& folder, int64_t localSeconds);
// The AVI recording's path: "%Y-%m-%d-%HH%MM%SS.avi" in the folder.
QString AviPath(const QString& folder, int64_t localSeconds);

// ---- Recorder disk and marks -----------------------------------------------

// The seek bar's position for a disk source, from its unit numbers.
int64_t DiskSeekPosition(int64_t current, int64_t start, int64_t end, int64_t total);
// The number of units between two marks (a wrapped ring counts across its end);
// 0 when the marks do not span anything.
int64_t MarkSpan(int64_t markIn, int64_t markOut, int64_t totalUnits);

}  // namespace mainrules
