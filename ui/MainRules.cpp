/*
 * Works out, as plain values, where the main window's controls go, what the status line and tool
 * tips say, which code a key sends and what captured files are called. No function keeps anything
 * between calls, and the tables are constant. ComputeLayout walks LayoutTable and asks
 * IsControlAllowed about each row. Time texts and file names go through FormatUtc, which adds no
 * zone offset of its own. Keys are translated in two steps: VirtualKeyForQtKey yields the kind of
 * code that RecorderKeyForVirtualKey takes.
 */
#include "ui/MainRules.h"

#include <QDir>
#include <ctime>
#include <iterator>

#include "media/base/EngineTypes.h"
#include "platform/File.h"
#include "ui/CommandIds.h"

namespace mainrules {

using namespace media;

// Quotes are dropped before the length test, so they do not count toward the 1023 characters.
QString StoredCommandLine(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (c == QLatin1Char('"')) continue;
    if (out.size() >= 1023) break;
    out.append(c);
  }
  return out;
}

namespace {
// In "/IP:host /PORT:80" the value of "/IP:" starts at 4 and ends at the space at 8, giving
// "host". A missing name and an empty value both come back empty.
QString OptionValue(const QString& line, const QString& name) {
  const qsizetype at = line.indexOf(name);
  if (at < 0) return QString();
  const qsizetype start = at + name.size();
  qsizetype end = line.indexOf(QLatin1Char(' '), start);
  if (end < 0) end = line.size();
  return line.mid(start, qMin<qsizetype>(end - start, 31));
}
}  // namespace

ConnectOptions ParseConnectOptions(const QString& commandLine) {
  ConnectOptions o;
  o.ip = OptionValue(commandLine, QStringLiteral("/IP:"));
  o.port = OptionValue(commandLine, QStringLiteral("/PORT:"));
  o.autoConnect = !o.ip.isEmpty() && !o.port.isEmpty();
  return o;
}

// Skips outer blanks, takes one optional sign and stops at the first character that is no digit: "
// -12ab" gives -12.
int LeadingNumber(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
    negative = t[i] == QLatin1Char('-');
    ++i;
  }
  long long v = 0;
  // isDigit also accepts digits of other scripts, whose code minus '0' is not their value, so the
  // test for 128 ends the number there.
  for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i) {
    v = v * 10 + (t[i].unicode() - '0');
    // Clamping after each digit keeps the next multiplication from overflowing, however long the
    // text is.
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  }
  return static_cast<int>(negative ? -v : v);
}

// Rows of one group must stay adjacent and in left-to-right order, because ComputeLayout moves a
// button into the place of an earlier row of its run.
const std::vector<LayoutRow>& LayoutTable() {
  using namespace cmd;
  static const std::vector<LayoutRow> rows = {
      {kIcon, 1, 0, 5, 5, 2},
      {kTitleLine, 2, 0, 22, 4, 3},
      {kMinimize, 3, 2, 560, 2, 3},
      {kClose, 4, 2, 582, 2, 3},
      {kModePlayer, 5, 0, 160, 2, 3},
      {kModeViewer, 6, 0, 240, 2, 3},
      {kStatusLine, 7, 4, 10, 238, 3},
      {kSeekBar, 8, 4, 10, 238, 1},
      {kOpenFile, 9, 3, 10, 262, 1},
      {kFastReverse, 9, 3, 49, 262, 1},
      {kPlayReverse, 9, 3, 80, 262, 1},
      {kStepBackward, 9, 3, 111, 262, 1},
      {kPause, 9, 3, 142, 262, 1},
      {kStepForward, 9, 3, 173, 262, 1},
      {kPlay, 9, 3, 204, 262, 1},
      {kFastForward, 9, 3, 235, 262, 1},
      {kCapture, 10, 3, 274, 262, 3},
      {kAviRecord, 11, 0, 360, 2, 3},
      {kSplit1, 12, 3, 336, 262, 3},
      {kSplit4, 12, 3, 367, 262, 3},
      {kSplit9, 12, 3, 398, 262, 3},
      {kSplit16Mode, 12, 3, 429, 262, 3},
      {kMute, 13, 5, 500, 262, 3},
      {kVolumeSlider, 14, 5, 532, 269, 3},
      {kConnect, 15, 3, 10, 262, 2},
      {kDvrPause, 15, 3, 49, 262, 2},
      {kDvrFastReverse, 15, 3, 80, 262, 2},
      {kDvrPlay, 15, 3, 111, 262, 2},
      {kDvrFastForward, 15, 3, 142, 262, 2},
      {kDvrStop, 15, 3, 173, 262, 2},
      {kDvrRecord, 15, 3, 204, 262, 2},
      {kDvrUp, 16, 3, 437, 262, 2},
      {kDvrDown, 16, 3, 468, 262, 2},
      {kDvrSelect, 16, 3, 499, 262, 2},
  };
  return rows;
}

bool IsControlAllowed(int controlId) {
  switch (controlId) {
    case cmd::kAviRecord:
    case cmd::kStepBackward:
    case cmd::kSplit9:
    case cmd::kSplit16Mode:
      return false;
    default:
      return true;
  }
}

// Returns one Placement per table row, in table order. Table positions hold for a 608 x 300
// window; the anchors add the difference to the real size.
std::vector<Placement> ComputeLayout(int w, int h, int mode) {
  const std::vector<LayoutRow>& rows = LayoutTable();
  std::vector<Placement> out;
  out.reserve(rows.size());
  int skipped = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const LayoutRow& r = rows[i];
    // The count restarts with each group, so the look-back by skipped rows cannot leave the run.
    if (i == 0 || rows[i - 1].group != r.group) skipped = 0;
    Placement p{r.control, true, false, QPoint(), QSize()};
    if (!IsControlAllowed(r.control)) {
      p.touched = false;
      ++skipped;
      out.push_back(p);
      continue;
    }
    const bool neverShown = r.control == cmd::kSplit9 || r.control == cmd::kSplit16Mode ||
                            r.control == cmd::kModePlayer || r.control == cmd::kModeViewer;
    // These rows stay touched but not visible, which tells the caller to hide them; rows refused
    // above are left alone.
    if (!(r.mask & mode) || neverShown) {
      out.push_back(p);
      continue;
    }
    p.visible = true;
    switch (r.anchor) {
      case 0:
        p.pos = QPoint(r.x, r.y);
        break;
      case 2:
        p.pos = QPoint(r.x + w - 608, r.y);
        break;
      case 3: {
        // A skipped button leaves no gap: this one takes the place of the
        // row as many rows back as the run has skipped.
        const LayoutRow& from = rows[i - static_cast<size_t>(skipped)];
        // With kStepBackward skipped, kPause moves from x 142 to 111 and kStepForward from 173 to
        // 142.
        p.pos = QPoint(from.x, from.y + h - 300);
        break;
      }
      case 5:
        p.pos = QPoint(r.x + w - 608, r.y + h - 300);
        // The pair moves left with the window and is hidden before it reaches the fixed buttons:
        // at width 636 in network mode kMute is at 528, right of kDvrSelect at 499.
        p.visible = mode == kModeNetwork ? w > 635 : w > 517;
        break;
      case 4:
        // For this anchor the table's x and y are not read; both controls stretch with the window
        // width.
        if (r.control == cmd::kStatusLine) {
          p.pos = QPoint(13, h - 74);
          p.size = QSize(w - 116, 17);
        } else {
          p.pos = QPoint(13, h - 52);
          p.size = QSize(w - 26, 0);  // the seek bar keeps its own height
        }
        break;
      default:
        p.pos = QPoint(r.x, r.y);
    }
    out.push_back(p);
  }
  return out;
}

QRect VideoRect(int w, int h) { return QRect(2, 27, w - 5, h - 102); }
// Inverse of VideoRect, so the margins 5 and 102 must change in both: a 640 x 480 video needs 645
// x 582.
QSize WindowSizeForVideo(int videoWidth, int videoHeight) {
  return QSize(videoWidth + 5, videoHeight + 102);
}
QSize GripSize(int w, int h) { return QSize(qMax(w, 578), qMax(h, 486)); }

// The play state is the index into the table, so row order is part of the rule. On false, *row is
// left unchanged.
bool StatusForState(int playState, StatusRow* row) {
  static const StatusRow rows[] = {
      {"StReady", 0}, {"StPause", 6}, {"StPlay", 2},  {"StPlayR", 3}, {"StPause", 6},
      {"StPause", 6}, {"StPause", 6}, {"StPause", 6}, {"StPlay", 2},  {"StPlay", 2},
  };
  if (playState < 0 || playState >= static_cast<int>(std::size(rows))) return false;
  *row = rows[playState];
  return true;
}

QString SpeedSuffix(int playState, double speed) {
  if (playState != PLAY_STATE_PLAY && playState != PLAY_STATE_REVERSE && playState != PLAY_STATE_FAST)
    return QString();
  return QString::asprintf(" x %.1f", speed) + QStringLiteral("   ");
}

// Gives an empty string when the time cannot be converted or the text does not fit the buffer,
// where strftime returns 0.
QString FormatUtc(int64_t seconds, const char* format) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  if (!gmtime_r(&t, &parts)) return QString();
  char buffer[128];
  const size_t n = strftime(buffer, sizeof buffer, format, &parts);
  return QString::fromLatin1(buffer, static_cast<qsizetype>(n));
}

QString StatusTime(bool showTime, int playState, int32_t playTime, int32_t zoneOffset) {
  // The sum is widened to 64 bits first, so a late time plus the offset cannot overflow.
  if (!showTime || playState == PLAY_STATE_READY || playTime <= 0) return QStringLiteral(" ");
  return FormatUtc(static_cast<int64_t>(playTime) + zoneOffset, "%Y/%m/%d %H:%M:%S");
}

QString SeekTip(int playState, int64_t hoverSeconds, int32_t zoneOffset) {
  if (playState == PLAY_STATE_READY) return QString();
  const int64_t u = hoverSeconds + zoneOffset;
  return FormatUtc(u, "%Y/%m/%d") + QStringLiteral("\r\n") + FormatUtc(u, "%H:%M:%S");
}

// The shift rounds down, so 65535 would give 99; showing 99 as 100 lets the top of the range read
// as full. 32768 gives 50.
QString VolumeTip(int position) {
  int p = (position * 100) >> 16;
  if (p == 99) p = 100;
  return QString::number(p);
}

// The switch comes first and wins over the ranges below, so 0x70 to 0x73 never reach the
// subtraction.
int RecorderKeyForVirtualKey(int vk) {
  switch (vk) {
    case 0x08: case 0x25: return 7;
    case 0x0D: case 0x22: return 15;
    case 0x1B: case 0x23: return 12;
    case 0x21: return 6;
    case 0x24: return 8;
    case 0x26: return 13;
    case 0x27: return 10;
    case 0x28: return 14;
    case 0x2D: return 11;
    case 0x2E: return 5;
    case 0x70: return 136;
    case 0x71: return 137;
    case 0x72: return 138;
    case 0x73: return 135;
    default: break;
  }
  // Maps 0x61 to 0x6F onto 0x41 to 0x4F, and 0x74 to 0x7A onto 0x54 to 0x5A.
  if ((vk >= 0x61 && vk <= 0x6F) || (vk >= 0x74 && vk <= 0x7A)) return vk - 0x20;
  if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A) || vk == 0x2A || vk == 0x2B ||
      vk == 0x2F)
    return vk;
  return 0;
}

int VirtualKeyForQtKey(int qtKey, bool keypad) {
  // Keypad keys must be tested first, since Qt gives them the same key values as the main block:
  // Key_5 becomes 0x65 here but 0x35 below. Keypad keys not listed, such as the arrows, fall
  // through to the common table.
  if (keypad) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 0x60 + (qtKey - Qt::Key_0);
    switch (qtKey) {
      case Qt::Key_Asterisk: return 0x6A;
      case Qt::Key_Plus: return 0x6B;
      case Qt::Key_Comma: return 0x6C;
      case Qt::Key_Minus: return 0x6D;
      case Qt::Key_Period: return 0x6E;
      case Qt::Key_Slash: return 0x6F;
      case Qt::Key_Enter: return 0x0D;
      default: break;
    }
  }
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 0x30 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 0x41 + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return: case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Print: return 0x2A;
    case Qt::Key_Execute: return 0x2B;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Help: return 0x2F;
    default: return 0;
  }
}

namespace {
QString InFolder(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return name;
  return QString::fromStdString(platform::JoinPath(folder.toStdString(), name.toStdString()));
}
}  // namespace

// Names resolve to whole seconds, so two pictures of the same second get the same path. Second 0
// gives "19700101-000000.bmp".
QString CapturePath(const QString& folder, int64_t localSeconds) {
  return InFolder(folder, FormatUtc(localSeconds, "%Y%m%d-%H%M%S") + QStringLiteral(".bmp"));
}

QString AviPath(const QString& folder, int64_t localSeconds) {
  return InFolder(folder, FormatUtc(localSeconds, "%Y-%m-%d-%HH%MM%SS") + QStringLiteral(".avi"));
}

// When end lies before start the units have wrapped. With total 100, start 80 and end 20, unit 90
// is at 10 and unit 10 is at 100 - 80 + 10 = 30. A current of 0 stays 0.
int64_t DiskSeekPosition(int64_t current, int64_t start, int64_t end, int64_t total) {
  if (current == 0) return 0;
  if (end < start && current <= end) return total - start + current;
  return current - start;
}

// A mark of 0 counts as not set. With 100 units, marks 80 and 20 span 40, and equal marks span the
// whole ring.
int64_t MarkSpan(int64_t markIn, int64_t markOut, int64_t totalUnits) {
  if (markIn == 0 || markOut == 0) return 0;
  const int64_t span = markOut > markIn ? markOut - markIn : totalUnits - markIn + markOut;
  return span > 0 ? span : 0;
}

}  // namespace mainrules
