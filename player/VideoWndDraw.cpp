// CVideoWnd: drawing pictures and labels.
#include <QFontMetrics>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "media/base/FrameHeader.h"
#include "media/decode/ColorConvert.h"
#include "player/RecorderTime.h"
#include "player/VideoWnd.h"

namespace player {

namespace {
// 2,088,960 pixels, which bounds the 24-bit buffer of GDI drawing at 6,266,880 bytes. The product
// is limited, not each side.
constexpr int64_t kGdiMaxPixels = 1920 * 1088;
// Its three bytes are equal, so the red and blue exchange in Fill leaves it unchanged.
constexpr COLORREF kSurfaceBlank = 0x0A0A0A;

QColor ToQColor(COLORREF c) {
  return QColor(static_cast<int>(ColorRed(c)), static_cast<int>(ColorGreen(c)), static_cast<int>(ColorBlue(c)));
}

// A number of the calling thread's own, never given to a later thread (a
// thread's id may be).
uint64_t ThreadToken() {
  // Counting starts at 1, so the 0 in a fresh LabelLayout matches no thread and its first use lays
  // out the text.
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t token = next.fetch_add(1);
  return token;
}

// Grows `buffer` to at least `bytes`; false when the memory is not there.
bool Reserve(std::vector<uint8_t>* buffer, size_t bytes) {
  // Size only grows, so pictures of changing sizes don't reallocate each time. Growing can move
  // the memory: take data() after this call. On failure the old contents stay.
  if (buffer->size() >= bytes) return true;
  try {
    buffer->resize(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
}  // namespace

void CVideoWnd::ShowFrame(int channel, const SystemTime* time, const uint8_t* i420, int width, int height) {
  if (channel < 0 || channel >= kMaxChannels || i420 == nullptr || time == nullptr) return;
  // Sizes come from frame headers: only even, non-zero sizes within bounds.
  if (!media::IsValidPictureSize(width, height)) return;
  // Read without a lock, so the surfaces may be gone by the time drawing starts;
  // DrawFrameDirectDraw tests for them again under surfaceLock_.
  if (directDrawActive_.load()) {
    DrawFrameDirectDraw(channel, time, i420, width, height, false);
  } else {
    DrawFrameGdi(channel, time, i420, width, height, false);
  }
}

void CVideoWnd::ShowBlank(int channel, const SystemTime* time, const uint8_t* i420, int width, int height) {
  if (channel < 0 || channel >= kMaxChannels || i420 == nullptr || time == nullptr) return;
  if (!media::IsValidPictureSize(width, height)) return;
  // Held across both the test and the drawing, so that the layout and the record can't change
  // between them; the drawing methods take it again, which the re-entrant lock permits.
  std::lock_guard<WindowLock> layout(layoutLock_);
  const bool directDraw = directDrawActive_.load();
  const ShownBlank& b = shownBlank_[channel];
  // The blank is skipped only if nothing raised the paint serial since it was drawn and the
  // drawing path, picture size and cell are all the same. A moved cell or a changed label setting
  // therefore draws it once more.
  if (b.shown && b.serial == paintSerial_.load() && b.directDraw == directDraw && b.width == width &&
      b.height == height && b.cell == cellRects_[channel])
    return;
  if (directDraw) {
    DrawFrameDirectDraw(channel, time, i420, width, height, true);
  } else {
    DrawFrameGdi(channel, time, i420, width, height, true);
  }
}

void CVideoWnd::NoteDrawn(int channel, uint64_t serial, bool blank, int width, int height, const Rect& screen,
                          const Rect& composite) {
  for (int k = 0; k < kMaxChannels; ++k) {
    ShownBlank& other = shownBlank_[k];
    if (k != channel && other.shown && (other.screen.Intersects(screen) || other.composite.Intersects(composite)))
      other.shown = false;
  }
  ShownBlank& own = shownBlank_[channel];
  // Reset first, so an ordinary picture leaves no blank on record for its channel.
  own = ShownBlank{};
  if (!blank) return;
  own.shown = true;
  own.serial = serial;
  own.directDraw = directDrawActive_.load();
  own.width = width;
  own.height = height;
  own.cell = cellRects_[channel];
  own.screen = screen;
  own.composite = composite;
}

// The picture is converted into the channel surface, stretched into its cell on the back surface,
// labelled there, copied to the primary surface and last added to the composite. Returns 1 when
// drawn or when the channel is off the page, 0 when the picture was dropped.
int CVideoWnd::DrawFrameDirectDraw(int channel, const SystemTime* time, const uint8_t* i420, int width, int height,
                                   bool blank) {
  std::lock_guard<WindowLock> layout(layoutLock_);
  if (channel >= channelCount_) return 0;
  // Read before drawing: a setting changed while the picture is drawn makes
  // the blank count as stale.
  const uint64_t serial = paintSerial_.load();
  // Cleared up front, so that each early return below leaves the cell marked as not showing a
  // blank.
  shownBlank_[channel].shown = false;
  hasPicture_[channel] = true;
  pictureWidth_[channel] = width;
  pictureHeight_[channel] = height;
  std::lock_guard<WindowLock> surfaces(surfaceLock_);
  // This picture is given up while the surfaces are set up again; a later one uses them.
  if (!primarySurface_.surface || !backSurface_.surface || !channelSurface_.surface) {
    ReleaseSurfaces();
    InitDirectDraw();
    return 0;
  }
  // A picture off the page has no reader: it is not converted.
  if (!visibleOnPage_[channel]) return 1;
  lastPictureWidth_ = width;
  lastPictureHeight_ = height;
  // The channel surface has the size of the picture, not of the cell: scaling is left to the Blt.
  // Channels with equal picture sizes share it without a new creation.
  if (channelSurface_.width != width || channelSurface_.height != height) {
    channelSurface_.width = width;
    channelSurface_.height = height;
    if (!CreateSurface(&channelSurface_)) {
      SetLastError("Failed to create channel surface.");
      return 0;
    }
  }
  Surface& cs = *channelSurface_.surface;
  uint8_t* bits = nullptr;
  int pitch = 0;
  if (device_->Lock(cs, &bits, &pitch) != kSurfaceOk) {
    ReleaseSurfaces();
    return 0;
  }
  const I420Converter convert = ConverterForFormat(channelSurface_.formatCode);
  const size_t rowBytes = static_cast<size_t>(width) * SurfaceBytesPerPixel(channelSurface_.formatCode);
  // The converter writes rows without gaps. At width 704 and 4 bytes a pixel a row takes 2816
  // bytes: a pitch of 2816 is written directly, while with a pitch of 3072 the rows go through the
  // scratch buffer and row 1 is copied from offset 2816 to 3072.
  if (convert != nullptr && static_cast<size_t>(pitch) == rowBytes) {
    convert(bits, i420, width, height);
  } else if (convert != nullptr && static_cast<size_t>(pitch) > rowBytes &&
             Reserve(&packedScratch_, rowBytes * height)) {
    convert(packedScratch_.data(), i420, width, height);
    for (int r = 0; r < height; ++r)
      std::memcpy(bits + static_cast<size_t>(r) * pitch, packedScratch_.data() + r * rowBytes, rowBytes);
  }
  device_->Unlock(cs);

  const Rect cell = cellRects_[channel];
  // On failure the surfaces are rebuilt and the page redrawn; this picture is not retried.
  if (device_->Blt(*backSurface_.surface, &cell, cs, nullptr) != kSurfaceOk) {
    ReleaseSurfaces();
    InitDirectDraw();
    Redraw();
    return 0;
  }
  backSurface_.RestoreIfLost(kSurfaceBlank);
  // The label can be wider than a small cell, so its rectangle is joined to the cell's; otherwise
  // the overhang would not be copied to the screen.
  Rect dirty = Union(cell, DrawLabel(channel, time, cell.left + 4, cell.top + 2));
  if (!windowExists_.load()) return 0;
  primarySurface_.RestoreIfLost(kSurfaceBlank);
  const Rect back{0, 0, backSurface_.width, backSurface_.height};
  // A label may run past the surface's edge, so the area is clipped before it serves as a copy
  // rectangle: a right edge of 1930 on a 1920 wide surface becomes 1920.
  dirty = Rect{std::max(dirty.left, 0), std::max(dirty.top, 0), std::min(dirty.right, back.right),
               std::min(dirty.bottom, back.bottom)};
  // Only what this picture changed is copied to the screen; a back surface
  // that no longer matches the window is stretched over it whole.
  if (back.right == clientWidth_ && back.bottom == clientHeight_ && !dirty.Empty()) {
    // Source and target are the same rectangle, so the pixels are copied without scaling.
    device_->Blt(*primarySurface_.surface, &dirty, *backSurface_.surface, &dirty);
  } else {
    const Rect client{0, 0, clientWidth_, clientHeight_};
    device_->Blt(*primarySurface_.surface, &client, *backSurface_.surface, nullptr);
  }
  const Rect composite = UpdateComposite(channel, time);
  // Reached only after the whole path succeeded, with the serial read at the start.
  NoteDrawn(channel, serial, blank, width, height, dirty, composite);
  return 1;
}

int CVideoWnd::DrawFrameGdi(int channel, const SystemTime* time, const uint8_t* i420, int width, int height,
                            bool blank) {
  std::lock_guard<WindowLock> layout(layoutLock_);
  // Widened to 64 bits before multiplying so that the product can't overflow an int.
  if (channel >= channelCount_ || static_cast<int64_t>(width) * height > kGdiMaxPixels) return 0;
  const uint64_t serial = paintSerial_.load();
  shownBlank_[channel].shown = false;
  hasPicture_[channel] = true;
  pictureWidth_[channel] = width;
  pictureHeight_[channel] = height;
  pictureTime_[channel] = *time;
  UpdateLayout();
  if (!visibleOnPage_[channel]) return 1;
  // Three bytes a pixel without row padding: 704 x 576 needs 1,216,512 bytes.
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  if (!Reserve(&gdiBuffer_, bytes)) {
    // The flag keeps the box from being queued again for each following picture.
    if (!gdiBufferFailed_) QueueMessageBox(QStringLiteral("Rgb Buf Allocation Failed!"), QString());
    gdiBufferFailed_ = true;
    return 0;
  }
  media::I420ToRgb24BottomUp(gdiBuffer_.data(), i420, width, height);
  if (!windowExists_.load()) return 1;
  // The digits are painted into the picture before it is stretched, so they scale along with it;
  // the split is passed on to the glyph drawing for that reason.
  DrawTimeGlyphs(glyphs_, channel, *time, split_, gdiBuffer_.data(), width, height);
  screen_.StretchDib24(cellRects_[channel], gdiBuffer_.data(), width, height);
  // The composite area is empty because this path doesn't draw into the composite.
  NoteDrawn(channel, serial, blank, width, height, cellRects_[channel], Rect{});
  return 1;
}

QString CVideoWnd::LabelText(int channel, const SystemTime* time, bool withTime) {
  std::lock_guard<WindowLock> layout(layoutLock_);
  if (channel < 0 || channel >= kMaxChannels) return {};
  QString text = QStringLiteral("CH%1 ").arg(channel + 1);
  // A year of 0 marks a time not set, as ClearFrameBuffers leaves it. Channel index 4 then gives
  // just "CH5 ".
  if (withTime && time != nullptr && time->wYear != 0 && hasPicture_[channel]) {
    const std::string format = GetTimeFormat().toStdString();
    text += QString::fromStdString(FormatRecorderTime(*time, format));
  }
  return text;
}

Rect CVideoWnd::DrawLabel(int channel, const SystemTime* time, int x, int y) {
  std::lock_guard<WindowLock> layout(layoutLock_);
  // GDI drawing has its digits in the picture itself, and the ninth cell of eight channels gets no
  // label.
  if (!directDrawActive_.load() || (channel == 8 && channelCount_ == 9)) return {};
  return DrawOutlinedText(channel, LabelText(channel, time, showTime_.load()), x, y);
}

Rect CVideoWnd::DrawOutlinedText(int channel, const QString& text, int x, int y) {
  // This switch governs the screen only: composite labels go straight to PaintOutlinedText.
  if (!overlayEnabled_.load()) return {};
  std::lock_guard<WindowLock> layout(layoutLock_);
  std::lock_guard<WindowLock> surfaces(surfaceLock_);
  if (!backSurface_.surface) return {};
  return PaintOutlinedText(*backSurface_.surface, labelFont_.font, &labelLayouts_[channel], text, x, y);
}

Rect CVideoWnd::PaintOutlinedText(Surface& surface, const QFont& font, LabelLayout* label, const QString& text, int x,
                                  int y) {
  SurfacePainter dc;
  if (device_->GetDC(surface, &dc) != kSurfaceOk) return {};
  QPainter& p = dc.painter();
  p.setFont(font);
  // A label changes once a second at most: its layout is kept and reused
  // for the nine draws of its outline and text.
  QStaticText& st = label->text;
  const uint64_t self = ThreadToken();
  // The layout is made anew when the text, the font serial or the drawing thread differs; the
  // serial stands in for comparing fonts.
  if (label->string != text || label->fontSerial != fontSerial_ || label->thread != self) {
    label->string = text;
    label->fontSerial = fontSerial_;
    label->thread = self;
    st.setText(text);
    st.setTextFormat(Qt::PlainText);
    st.prepare(QTransform(), font);
  }
  // The given point is the top-left corner of the text, as a static text's is.
  p.setPen(ToQColor(outlineColor_.load()));
  // Eight copies shifted by one pixel form the outline. They come before the text, which would
  // otherwise be covered by them.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) p.drawStaticText(x + dx, y + dy, st);
  p.setPen(ToQColor(textColor_.load()));
  p.drawStaticText(x, y, st);
  const QSizeF size = st.size();
  // Covers text and outline with the right and bottom edges exclusive: at x = 4 and a width of
  // 50.3, the text ends at 55, the outline at 56, and the rectangle runs from 3 to 57.
  return Rect{x - 1, y - 1, x + static_cast<int>(std::ceil(size.width())) + 2,
              y + static_cast<int>(std::ceil(size.height())) + 2};
}

void CVideoWnd::CreateOsdFont(OsdFont* font, int width) {
  // The split is rounded up to a full square grid, whose root is the number of columns. At width
  // 720, split 16 gives 720 / 4 x 0.7 / 25 = 5 for the width and 12 for the height. Split 4 gives
  // 10 and 25, which is cut to a height of 17 with width 0, meaning the font's natural width.
  const int s = split_ == 1 ? 1 : split_ <= 4 ? 4 : split_ <= 9 ? 9 : 16;
  int cw = static_cast<int>(width / std::sqrt(static_cast<double>(s)) * 0.7 / 25);
  int chh = static_cast<int>(cw * 2.5);
  if (chh > 17) {
    chh = 17;
    cw = 0;
  }
  font->height = chh;
  font->width = cw;
  QFont f(QStringLiteral("Arial"));
  f.setWeight(QFont::Medium);
  // The largest pixel size whose line height fits the cell height.
  int px = std::max(chh, 1);
  // Ends at 1 even if nothing fits, so a window of width 0 still yields a valid pixel size.
  for (; px > 1; --px) {
    f.setPixelSize(px);
    if (QFontMetrics(f).height() <= chh) break;
  }
  f.setPixelSize(std::max(px, 1));
  if (cw > 0) {
    const int natural = QFontMetrics(f).averageCharWidth();
    // Stretch is a percentage: a wanted width of 5 against a natural 6 gives 83. The clamp keeps
    // it in the range Qt accepts.
    if (natural > 0) f.setStretch(std::clamp(100 * cw / natural, 1, 4000));
  }
  font->font = f;
}

int CVideoWnd::RecreateFonts() {
  std::lock_guard<WindowLock> g(layoutLock_);
  if (!windowExists_.load() || channelCount_ == 0) return 0;
  CellsRepainted();
  CreateOsdFont(&labelFont_, clientWidth_);
  // Makes the cached label layouts of both the screen and the composite stale; layoutLock_ is held
  // until both fonts are replaced.
  ++fontSerial_;
  CreateOsdFont(&compositeLabelFont_, 720);
  return 1;
}

GlyphBox CVideoWnd::OsdFontSize() {
  std::lock_guard<WindowLock> g(layoutLock_);
  return {labelFont_.width, labelFont_.height};
}

int CVideoWnd::Redraw() {
  if (!windowExists_.load()) return 0;
  std::lock_guard<WindowLock> layout(layoutLock_);
  // Comes before UpdateLayout, which takes the cell sizes from the back surface when there is one.
  if (!primarySurface_.surface &&
      (directDrawActive_.load() || (directDrawPending_.load() && useDirectDraw_.load())))
    InitDirectDraw();
  UpdateLayout();
  std::lock_guard<WindowLock> surfaces(surfaceLock_);
  CellsRepainted();
  const bool dd = directDrawActive_.load() && backSurface_.surface && primarySurface_.surface;
  if (dd) ClearComposite();
  for (int i = 0; i < channelCount_ && i < kMaxChannels; ++i) {
    if (!visibleOnPage_[i]) continue;
    if (dd) {
      // Normally the pictures on the back surface are kept and only labels are drawn over them;
      // ResetPictures sets clearCells_ to have the cells blackened. GDI drawing blackens them on
      // each redraw, until the next picture arrives.
      if (clearCells_.load()) backSurface_.FillRect(cellRects_[i], 0);
    } else {
      screen_.FillRect(cellRects_[i], 0);
    }
    DrawLabel(i, &pictureTime_[i], cellRects_[i].left + 4, cellRects_[i].top + 2);
  }
  if (dd) {
    primarySurface_.RestoreIfLost(kSurfaceBlank);
    const Rect client{0, 0, clientWidth_, clientHeight_};
    device_->Blt(*primarySurface_.surface, &client, *backSurface_.surface, nullptr);
  }
  return 1;
}

void CVideoWnd::Repaint() {
  std::lock_guard<WindowLock> layout(layoutLock_);
  std::lock_guard<WindowLock> surfaces(surfaceLock_);
  // With surfaces the back surface still holds the page, so copying it is enough and no cell is
  // cleared.
  if (directDrawActive_.load()) {
    if (primarySurface_.surface && backSurface_.surface) {
      primarySurface_.RestoreIfLost(kSurfaceBlank);
      const Rect client{0, 0, clientWidth_, clientHeight_};
      device_->Blt(*primarySurface_.surface, &client, *backSurface_.surface, nullptr);
    }
  } else {
    Redraw();
  }
}

void CVideoWnd::ResetPictures() {
  clearCells_.store(true);
  {
    std::lock_guard<WindowLock> layout(layoutLock_);
    // Without a picture LabelText leaves out the time, so the redraw below shows the channel
    // alone.
    for (bool& h : hasPicture_) h = false;
  }
  Redraw();
  clearCells_.store(false);
}

void CVideoWnd::ClearFrameBuffers() {
  std::lock_guard<WindowLock> layout(layoutLock_);
  // Only the stored times are reset; nothing on screen changes until the next drawing.
  for (SystemTime& t : pictureTime_) t = SystemTime{};
}

void CVideoWnd::FillCellsBlack() {
  std::lock_guard<WindowLock> layout(layoutLock_);
  // Raised first, under layoutLock_, so that ShowBlank doesn't take a cell painted over here for
  // one still showing its blank.
  CellsRepainted();
  for (const Rect& r : cellRects_) screen_.FillRect(r, 0);
}

}  // namespace player
