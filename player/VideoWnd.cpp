/*
 * Turns the channel count, split and page into cell rectangles and carries out what changes them:
 * a resize, a double click or a call from the owner. SetSplit and ApplyNewSize store the new
 * values under layoutLock_, then run UpdateLayout, InitDirectDraw, RecreateFonts and Redraw in
 * that order, since each step relies on values set before it. Drawing code reads the resulting
 * rectangles and flags under the same lock. Screen changes come back through PostRepaint, which
 * hands them to the GUI thread, where paintEvent copies them to the widget. Settings that alter
 * labels raise the paint serial so that blank cells are drawn anew.
 */
#include "player/VideoWnd.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace player {

namespace {
bool ValidChannel(int channel) { return channel >= 0 && channel < kMaxChannels; }
}  // namespace

// ---- DDSurface ----------------------------------------------------------------

void DDSurface::Release() { *this = DDSurface{}; }

void DDSurface::Fill(COLORREF colour) {
  if (surface) surface->device()->ColorFill(*surface, nullptr, ColorToRgb(colour));
}

void DDSurface::FillRect(const Rect& rect, COLORREF colour) {
  if (surface) surface->device()->ColorFill(*surface, &rect, ColorToRgb(colour));
}

// Answers 0 both for a record without a surface and for one that was not lost. A restored surface
// has no defined contents, so it is filled before it is used again.
int DDSurface::RestoreIfLost(COLORREF colour) {
  if (!surface || !surface->device()->IsLost(*surface)) return 0;
  surface->device()->Restore(*surface);
  Fill(colour);
  return 1;
}

// ---- construction ---------------------------------------------------------------

CVideoWnd::CVideoWnd(SurfaceDevice* device, MessageBoxFn messageBox)
    : QWidget(nullptr), device_(device ? device : SurfaceDevice::Process()), messageBox_(std::move(messageBox)) {
  // Qt then skips erasing the background before a paint, as paintEvent covers the exposed region
  // from the screen image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (int i = 0; i < kMaxChannels; ++i) {
    pictureWidth_[i] = 1920;
    pictureHeight_[i] = 1088;
    active_[i].store(true);
    inPage_[i].store(true);
  }
  // This font serves until the first RecreateFonts replaces it with one sized to the cells.
  labelFont_.font = QFont(QStringLiteral("Arial"));
  labelFont_.font.setWeight(QFont::Medium);
  labelFont_.font.setPixelSize(16);
  compositeLabelFont_ = labelFont_;
  hasDevice_ = device_->Open() == kSurfaceOk;
  // The screen image may be changed by the render thread, so its callback only posts; the widget
  // itself is updated on the GUI thread.
  screen_.SetChangedCallback([this] { PostRepaint(); });
  LoadDigitGlyphs();
}

CVideoWnd::~CVideoWnd() { Destroy(); }

bool CVideoWnd::Create(QWidget* parent, const QRect& rect) {
  // setParent hides a widget, so show has to follow it. The exists flag is set before show so that
  // a resize event sent while showing already lays out the cells, and ApplyNewSize covers the case
  // where no such event comes.
  setParent(parent);
  if (rect.isValid()) setGeometry(rect);
  windowExists_.store(true);
  show();
  ApplyNewSize(width(), height());
  return true;
}

void CVideoWnd::Destroy() {
  // Taking both locks lets a picture being drawn finish first. ReleaseComposite then takes
  // compositeLock_ as the third, which keeps the lock order.
  std::lock_guard<WindowLock> layout(layoutLock_);
  std::lock_guard<WindowLock> surfaces(surfaceLock_);
  windowExists_.store(false);
  ReleaseComposite();
  ReleaseSurfaces();
}

void CVideoWnd::LoadDigitGlyphs() {
  for (int i = 0; i < kGlyphCount; ++i) {
    if (!LoadDigitGlyph(&glyphs_[i], i)) QueueMessageBox(QStringLiteral("Not find resource"), QString());
  }
}

void CVideoWnd::QueueMessageBox(const QString& text, const QString& caption) {
  // The strings are captured by value because the caller returns before the box opens. With the
  // window as context, Qt drops the call if the window is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this, text, caption] {
        if (messageBox_) {
          messageBox_(text, caption);
        } else {
          QMessageBox::warning(this, caption, text);
        }
      },
      Qt::QueuedConnection);
}

void CVideoWnd::PostRepaint() {
  // Only the first change of a burst posts an event: if sixteen cells are drawn before the GUI
  // thread gets to it, fifteen calls return here and the one event takes the whole changed area.
  if (repaintPosted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the area is taken: a change landing after the take
        // posts again.
        repaintPosted_.store(false);
        const QRegion changed = screen_.TakeChanged();
        if (!changed.isEmpty()) update(changed);
      },
      Qt::QueuedConnection);
}

void CVideoWnd::SetLastError(const std::string& text) {
  std::lock_guard<std::mutex> g(errorLock_);
  lastError_ = text;
}

void CVideoWnd::SetLastError(int32_t result) { SetLastError(std::string(SurfaceErrorText(result))); }

std::string CVideoWnd::LastError() {
  std::lock_guard<std::mutex> g(errorLock_);
  return lastError_;
}

// ---- layout -------------------------------------------------------------------

void CVideoWnd::UpdateLayout() {
  std::lock_guard<WindowLock> g(layoutLock_);
  // Before Create, or with no channels, the earlier rectangles stay as they are.
  if (!windowExists_.load() || channelCount_ == 0) return;
  int w = clientWidth_, h = clientHeight_;
  {
    std::lock_guard<WindowLock> s(surfaceLock_);
    // With surfaces in use, pictures are composed on the back surface first, so cells are measured
    // in its size, which can differ from the client size until it is made again.
    if (directDrawActive_.load() && backSurface_.surface) w = backSurface_.width, h = backSurface_.height;
  }
  ComputeLayout(w, h, split_, page_, channelCount_, cellRects_, visibleOnPage_);
  ComputeLayout(720, 540, split_, page_, channelCount_, compositeCellRects_, visibleOnPage_);
}

bool CVideoWnd::SetSplit(int split, int page) {
  std::lock_guard<WindowLock> g(layoutLock_);
  // The split can't exceed the count. Eight channels are stored as 9, which is why split 9 is
  // accepted for them.
  if (split < 1 || split > channelCount_) return false;
  const int pages = PageCount(split, channelCount_);
  if (page >= 0) {
    // A page past the channels would show an empty window and start paging
    // from nowhere: it is taken as the first page.
    page_ = page < pages ? page : 0;
  } else if (split != split_) {
    page_ = 0;
  } else {
    // With four pages, page 2 steps to 3 and page 3 wraps to 0.
    page_ = page_ + 1 >= pages ? 0 : page_ + 1;
  }
  split_ = split;
  // The single-cell view is not saved, so a double click on an enlarged channel finds the grid and
  // page it came from.
  if (split != 1) {
    savedSplit_ = split;
    savedPage_ = page_;
  }
  // GDI drawing repaints only the cells of the new page: what the old layout
  // left elsewhere (an empty ninth cell) is cleared first. The surfaces start
  // blank anyway.
  if (!directDrawActive_.load()) PaintClientBlack();
  // Fonts depend on split_ and must be ready before Redraw draws labels. Redraw lays the cells out
  // once more, which picks up a back surface whose size changed in between.
  UpdateLayout();
  InitDirectDraw();
  RecreateFonts();
  Redraw();
  return true;
}

bool CVideoWnd::GetSplit(int* split, int* page) {
  std::lock_guard<WindowLock> g(layoutLock_);
  if (split) *split = split_;
  if (page) *page = page_;
  return true;
}

int CVideoWnd::GetChannelCount() {
  std::lock_guard<WindowLock> g(layoutLock_);
  return channelCount_;
}

bool CVideoWnd::SetChannelCount(int count) {
  std::lock_guard<WindowLock> g(layoutLock_);
  // Eight channels use the 3 x 3 grid with its last cell empty, so GetChannelCount answers 9 after
  // a call with 8.
  if (count == 8) count = 9;
  if (count > kMaxChannels || count < 0) return false;
  channelCount_ = count;
  // For a count of 0 SetSplit refuses and split and page keep their values; the zero count itself
  // then stops UpdateLayout and RecreateFonts.
  SetSplit(count, 0);
  return true;
}

Rect CVideoWnd::CellRect(int channel) {
  std::lock_guard<WindowLock> g(layoutLock_);
  return ValidChannel(channel) ? cellRects_[channel] : Rect{};
}

bool CVideoWnd::VisibleOnPage(int channel) {
  std::lock_guard<WindowLock> g(layoutLock_);
  return ValidChannel(channel) && visibleOnPage_[channel];
}

bool CVideoWnd::HasPicture(int channel) {
  std::lock_guard<WindowLock> g(layoutLock_);
  return ValidChannel(channel) && hasPicture_[channel];
}

SystemTime CVideoWnd::PictureTime(int channel) {
  std::lock_guard<WindowLock> g(layoutLock_);
  return ValidChannel(channel) ? pictureTime_[channel] : SystemTime{};
}

void CVideoWnd::PaintClientBlack() {
  CellsRepainted();
  if (clientWidth_ > 0 && clientHeight_ > 0) screen_.FillRect(Rect{0, 0, clientWidth_, clientHeight_}, 0);
}

void CVideoWnd::ApplyNewSize(int width, int height) {
  std::lock_guard<WindowLock> g(layoutLock_);
  clientWidth_ = width;
  clientHeight_ = height;
  // The size is recorded even before the window exists or when a side is 0; only the layout and
  // drawing below are skipped then.
  screen_.Resize(width, height);
  if (!windowExists_.load() || width <= 0 || height <= 0) return;
  PaintClientBlack();
  UpdateLayout();
  InitDirectDraw();
  RecreateFonts();
  Redraw();
}

void CVideoWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyNewSize(event->size().width(), event->size().height());
}

// Other buttons stay ignored: the right button's context menu is the main
// window's.
void CVideoWnd::mousePressEvent(QMouseEvent* event) {
  // The base handler marks the event as ignored, so accept has to come after it.
  QWidget::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) event->accept();
}

void CVideoWnd::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  // A move event reports no button of its own; the buttons held down are in buttons().
  if (event->buttons() & Qt::LeftButton) event->accept();
}

void CVideoWnd::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) event->accept();
}

void CVideoWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  QWidget::mouseDoubleClickEvent(event);
  if (event->button() != Qt::LeftButton) return;
  event->accept();
  const QPoint at = event->position().toPoint();
  {
    std::lock_guard<WindowLock> g(layoutLock_);
    if (split_ == 4 || split_ == 8 || split_ == 9 || split_ == 16) {
      for (int i = 0; i < kMaxChannels; ++i) {
        // The ninth cell of eight channels holds no channel.
        if (channelCount_ == 9 && i == 8) continue;
        if (visibleOnPage_[i] && cellRects_[i].Contains(at.x(), at.y())) {
          // In split 1 the page number is the channel index: a double click on the cell labelled
          // CH6 asks for page 5. The loop must end here, because the call has just rewritten the
          // rectangles it tests.
          SetSplit(1, i);
          break;
        }
      }
    } else {
      PaintClientBlack();
      SetSplit(savedSplit_, savedPage_);
    }
  }
  QMetaObject::invokeMethod(this, [this] { emit splitChanged(); }, Qt::QueuedConnection);
}

void CVideoWnd::paintEvent(QPaintEvent* event) {
  // The first paint fills the screen image before it is copied below; later paints copy only what
  // is there.
  if (!firstPaintDone_.exchange(true)) Repaint();
  QPainter p(this);
  screen_.PaintOn(p, event->region());
}

// ---- flags and settings -------------------------------------------------------------

bool CVideoWnd::IsChannelSelected(int channel) const { return ValidChannel(channel) && selected_[channel].load(); }
bool CVideoWnd::IsChannelActive(int channel) const { return ValidChannel(channel) && active_[channel].load(); }
bool CVideoWnd::IsChannelInPage(int channel) const { return ValidChannel(channel) && inPage_[channel].load(); }

bool CVideoWnd::SetChannelSelected(int channel, bool on) {
  if (!ValidChannel(channel)) return false;
  selected_[channel].store(on);
  return true;
}

bool CVideoWnd::SetChannelActive(int channel, bool on) {
  if (!ValidChannel(channel)) return false;
  active_[channel].store(on);
  return true;
}

bool CVideoWnd::SetChannelInPage(int channel, bool on) {
  if (!ValidChannel(channel)) return false;
  inPage_[channel].store(on);
  return true;
}

bool CVideoWnd::ClearSelection() {
  for (auto& s : selected_) s.store(false);
  return true;
}

COLORREF CVideoWnd::SetOsdTextColor(COLORREF c) {
  // Zero is replaced, and the colour actually in force is returned: a call with 0 answers
  // 0x050505.
  if (c == 0) c = 0x050505;
  textColor_.store(c);
  CellsRepainted();
  return c;
}

COLORREF CVideoWnd::SetOsdOutlineColor(COLORREF c) {
  if (c == 0) c = 0x050505;
  outlineColor_.store(c);
  CellsRepainted();
  return c;
}

void CVideoWnd::SetTimeFormat(const wchar_t* format) {
  SetTimeFormat(format ? QString::fromWCharArray(format) : QString());
}

void CVideoWnd::SetTimeFormat(const QString& format) {
  {
    std::lock_guard<std::mutex> g(formatLock_);
    timeFormat_ = format;
  }
  // Raised after the format is stored. The other way round, a blank drawn in between would carry
  // the new serial with the old text and count as up to date.
  CellsRepainted();
}

QString CVideoWnd::GetTimeFormat() const {
  std::lock_guard<std::mutex> g(formatLock_);
  return timeFormat_;
}

bool CVideoWnd::SetStatusDotHidden(bool hidden) {
  statusDotHidden_.store(hidden);
  return true;
}

bool CVideoWnd::EnableCellMarks(bool on) {
  cellMarksEnabled_.store(on);
  return true;
}

bool CVideoWnd::LoadSelectedMark(unsigned bitmapId) {
  selectedMark_.store(bitmapId);
  update();
  return true;
}

bool CVideoWnd::LoadUnselectedMark(unsigned bitmapId) {
  unselectedMark_.store(bitmapId);
  update();
  return true;
}

}  // namespace player
