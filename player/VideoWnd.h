// CVideoWnd: the multi-channel video display, a child widget of the main
// window owned by the player. It lays out up to 16 channels in a split grid
// of cells with pages, enlarges a cell on a double click and goes back, and
// draws each decoded picture into its cell as it arrives: through our surface
// layer (player/Surface.h) when the surface set-up is active, else through
// GDI-style drawing straight into the screen image, with the channel and time
// painted into the picture from digit glyphs.
//
// Threads: the GUI thread creates the window, lays it out and changes the
// split; the engine's render thread calls ShowFrame (under the engine's
// decoded-ring lock) and draws from that thread into the window's images,
// never touching the widget except to post a repaint.
//
// Locks, always in this order: the engine's decoded-ring lock (taken by the
// caller of ShowFrame), layoutLock_, surfaceLock_, compositeLock_, and last
// the screen image's own lock. The three window locks are re-entrant, and
// fair: the render thread takes them again for every picture, so a call of
// the GUI thread waits for the picture being drawn, never for a whole pass.
// No message box is ever opened while one of them is held or from the render
// thread: boxes are queued to the GUI thread.
#pragma once

#include <QFont>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FairMutex.h"
#include "player/DigitGlyphs.h"
#include "player/DisplayTypes.h"
#include "player/Surface.h"
#include "player/VideoLayout.h"

namespace player {

// A surface record of the window: the surface and what it was created with.
struct DDSurface {
  std::unique_ptr<Surface> surface;
  int width = 0;
  int height = 0;
  int pitch = 0;
  int formatCode = 0;

  void Release();
  // Colour fills with the colour's red and blue bytes exchanged as the raw value.
  void Fill(COLORREF colour);
  void FillRect(const Rect& rect, COLORREF colour);
  // Restores and refills a lost surface; 1 when it was lost.
  int RestoreIfLost(COLORREF colour);
};

class CVideoWnd : public QWidget {
  Q_OBJECT

 public:
  // Shows a message box (text, caption). Called on the GUI thread with no
  // window lock held.
  using MessageBoxFn = std::function<void(const QString& text, const QString& caption)>;

  // `device` is the drawing device (null: the process-wide one); `messageBox`
  // replaces the real boxes (tests).
  explicit CVideoWnd(SurfaceDevice* device = nullptr, MessageBoxFn messageBox = nullptr);
  ~CVideoWnd() override;

  // Makes the window a visible child of `parent` (null: a top-level window)
  // at `rect` (empty: its present geometry); until then layout calls only
  // record their values.
  bool Create(QWidget* parent, const QRect& rect = QRect());
  // Releases the surfaces (the window's destruction does it too).
  void Destroy();
  bool WindowExists() const { return windowExists_.load(); }

  // ---- layout (GUI thread) ----
  bool SetChannelCount(int count);
  // page -1: the next page of the same split (wrapping), or page 0 of another.
  bool SetSplit(int split, int page);
  bool GetSplit(int* split, int* page);
  int GetChannelCount();

  // ---- drawing ----
  // Render thread: draws one decoded I420 picture of width x height into the
  // channel's cell; `time` is the recorder's wall time (RecorderWallTime).
  void ShowFrame(int channel, const SystemTime* time, const uint8_t* i420, int width, int height);
  // Render thread: draws the engine's blank picture of a channel without one,
  // as ShowFrame does, unless its cell and its part of the composite show that
  // blank already, unchanged since it was drawn: the engine hands on a blank
  // every pass, and drawing it again would repaint the same black cells about
  // thirty times a second.
  void ShowBlank(int channel, const SystemTime* time, const uint8_t* i420, int width, int height);
  int Redraw();
  void ClearFrameBuffers();
  void ResetPictures();
  void FillCellsBlack();
  int RecreateFonts();

  // ---- surfaces ----
  void SetUseDirectDraw(bool on);
  bool GetUseDirectDraw() const { return useDirectDraw_.load(); }
  int InitDirectDraw();

  // ---- channel flags and display settings ----
  bool IsChannelSelected(int channel) const;
  bool IsChannelActive(int channel) const;
  bool SetChannelSelected(int channel, bool on);
  bool SetChannelActive(int channel, bool on);
  bool ClearSelection();
  bool SetChannelInPage(int channel, bool on);
  bool IsChannelInPage(int channel) const;
  void EnableOverlay(bool on) {
    overlayEnabled_.store(on);
    CellsRepainted();
  }
  COLORREF SetOsdTextColor(COLORREF c);
  COLORREF SetOsdOutlineColor(COLORREF c);
  void SetShowTime(bool on) {
    showTime_.store(on);
    CellsRepainted();
  }
  bool GetShowTime() const { return showTime_.load(); }
  void SetTimeFormat(const wchar_t* format);
  void SetTimeFormat(const QString& format);
  QString GetTimeFormat() const;
  void SetDefaultCodec(int codec) { defaultCodec_.store(codec); }
  int GetDefaultCodec() const { return defaultCodec_.load(); }
  bool SetStatusDotHidden(bool hidden);
  bool EnableCellMarks(bool on);
  // The bitmaps of selected and unselected cell marks. Cell marks are never
  // switched on, so only their ids are kept.
  bool LoadSelectedMark(unsigned bitmapId);
  bool LoadUnselectedMark(unsigned bitmapId);

  // ---- what tests and the composite read ----
  QImage ScreenImageCopy() const { return screen_.Copy(); }
  Rect CellRect(int channel);
  bool VisibleOnPage(int channel);
  bool HasPicture(int channel);
  SystemTime PictureTime(int channel);
  bool DirectDrawActive() const { return directDrawActive_.load(); }
  std::string LastError();
  // The label font's average width (a) and cell height (b) as last computed.
  GlyphBox OsdFontSize();
  // The text of a channel's label for a picture time: "CH<n> " and, when
  // withTime is set and the channel has shown a picture, the formatted time.
  QString LabelText(int channel, const SystemTime* time, bool withTime);

  // ---- the composite picture for stills and recordings ----
  // The page as last composed at 720 x 540, copied into *pixels as 24-bit
  // bottom-up rows (the first 1,166,400 bytes; the rest of the *bytes stay
  // zero). A window that never drew through the surfaces hands out nothing:
  // 0 bytes and 0 x 0. Any thread; returns true.
  bool GrabComposite(std::vector<uint8_t>* pixels, int* bytes, int* width, int* height);

 signals:
  // After every double click, queued: the layout may have changed.
  void splitChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The window takes its own left-button presses, moves, releases and double
  // clicks, so that none of them reaches the main window beneath (which would
  // drag or maximise itself); a single click changes nothing.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  using WindowLock = platform::FairRecursiveMutex;

  struct OsdFont {
    QFont font;
    int height = 17;
    int width = 0;
  };

  void UpdateLayout();
  void ApplyNewSize(int width, int height);
  void PaintClientBlack();
  void Repaint();
  int ReleaseSurfaces();
  int CreateSurface(DDSurface* rec);
  bool RunSelfTest();
  // `blank`: the picture is the engine's blank, recorded as on screen once drawn.
  int DrawFrameDirectDraw(int channel, const SystemTime* time, const uint8_t* i420, int width, int height,
                          bool blank);
  int DrawFrameGdi(int channel, const SystemTime* time, const uint8_t* i420, int width, int height, bool blank);
  // Something may have painted over cells other than their own pictures (a
  // redraw, new surfaces or fonts, a cleared composite, a label setting): no
  // blank counts as on screen any more.
  void CellsRepainted() { paintSerial_.fetch_add(1); }
  // Records what a picture drawn into `channel` covered on screen and in the
  // composite: a blank is remembered, and any blank whose area it reached
  // (a label running into a neighbour's cell) is forgotten. layoutLock_ held.
  // `serial` is the paint serial read before the picture was drawn.
  void NoteDrawn(int channel, uint64_t serial, bool blank, int width, int height, const Rect& screen,
                 const Rect& composite);
  // Both answer the rectangle they painted on the back surface (empty: none).
  Rect DrawLabel(int channel, const SystemTime* time, int x, int y);
  Rect DrawOutlinedText(int channel, const QString& text, int x, int y);
  // A label's layout, kept until its text or font changes.
  // It holds a font engine of the thread that laid it out, whose font cache
  // and font library are that thread's own and end with it: a label drawn by
  // another thread is laid out again.
  struct LabelLayout {
    QStaticText text;
    QString string;
    int fontSerial = 0;
    uint64_t thread = 0;  // the laying-out thread's token (ThreadToken)
  };
  // The text in textColor with a one-pixel outline, on a surface.
  Rect PaintOutlinedText(Surface& surface, const QFont& font, LabelLayout* layout, const QString& text, int x, int y);
  void CreateOsdFont(OsdFont* font, int width);
  void LoadDigitGlyphs();
  void SetLastError(const std::string& text);
  void SetLastError(int32_t result);
  // Queues a message box to the GUI thread; never blocks.
  void QueueMessageBox(const QString& text, const QString& caption);
  void PostRepaint();

  // The composite picture for recording hooks in here (UpdateComposite after
  // each cell a picture reaches, ClearComposite when the page is redrawn).
  // The area of the composite it painted (empty: none).
  Rect UpdateComposite(int channel, const SystemTime* time);
  void ClearComposite();
  void ReleaseComposite();
  Rect DrawCompositeLabel(int channel, const SystemTime* time, int x, int y);

  SurfaceDevice* const device_;
  bool hasDevice_ = false;  // the device opened; without it every picture goes through GDI
  MessageBoxFn messageBox_;
  std::atomic<bool> windowExists_{false};
  std::atomic<bool> firstPaintDone_{false};
  std::atomic<bool> repaintPosted_{false};

  // ---- layout ----
  WindowLock layoutLock_;
  int channelCount_ = 1;
  int split_ = 1;
  int page_ = 0;
  int savedSplit_ = 1;
  int savedPage_ = 0;
  Rect cellRects_[kMaxChannels];
  Rect compositeCellRects_[kMaxChannels];
  bool visibleOnPage_[kMaxChannels] = {};
  int clientWidth_ = 0;  // the widget's size, copied on resize for the render thread
  int clientHeight_ = 0;
  bool hasPicture_[kMaxChannels] = {};
  int pictureWidth_[kMaxChannels];
  int pictureHeight_[kMaxChannels];
  SystemTime pictureTime_[kMaxChannels];
  // A blank as drawn into a channel's cell: with the paint serial and the
  // drawing path it was drawn under, its size, and the areas it covered.
  struct ShownBlank {
    bool shown = false;
    uint64_t serial = 0;
    bool directDraw = false;
    int width = 0;
    int height = 0;
    Rect cell;
    Rect screen;
    Rect composite;
  };
  ShownBlank shownBlank_[kMaxChannels];
  OsdFont labelFont_;
  LabelLayout labelLayouts_[kMaxChannels];
  LabelLayout compositeLabelLayouts_[kMaxChannels];
  int fontSerial_ = 1;
  OsdFont compositeLabelFont_;
  GlyphSet glyphs_;
  // The 24-bit bottom-up picture GDI drawing paints the glyph row into; it
  // grows to the largest picture drawn that way and is never shrunk.
  std::vector<uint8_t> gdiBuffer_;
  bool gdiBufferFailed_ = false;

  // ---- per-channel flags and settings (single words) ----
  std::array<std::atomic<bool>, kMaxChannels> selected_{};
  std::array<std::atomic<bool>, kMaxChannels> active_{};
  std::array<std::atomic<bool>, kMaxChannels> inPage_{};
  std::atomic<bool> showTime_{true};
  std::atomic<bool> overlayEnabled_{false};
  std::atomic<COLORREF> textColor_{0x80FFFF};
  std::atomic<COLORREF> outlineColor_{0x141414};
  std::atomic<bool> useDirectDraw_{true};
  std::atomic<int> defaultCodec_{0};
  std::atomic<bool> statusDotHidden_{false};
  std::atomic<bool> cellMarksEnabled_{false};
  std::atomic<unsigned> selectedMark_{0};
  std::atomic<unsigned> unselectedMark_{0};
  std::atomic<bool> clearCells_{false};
  std::atomic<uint64_t> paintSerial_{1};  // see CellsRepainted
  mutable std::mutex formatLock_;  // guards timeFormat_
  QString timeFormat_ = QStringLiteral("%Y/%m/%d %H:%M:%S");

  // ---- surfaces ----
  WindowLock surfaceLock_;
  DDSurface primarySurface_;
  DDSurface backSurface_;
  DDSurface channelSurface_;
  bool clipperAttached_ = false;
  // Packed rows of a converted picture, used only when a locked surface's
  // pitch is wider than its rows; grows like gdiBuffer_.
  std::vector<uint8_t> packedScratch_;
  int lastPictureWidth_ = 0;  // the last picture drawn through the surfaces
  int lastPictureHeight_ = 0;
  std::atomic<bool> directDrawActive_{false};
  std::atomic<bool> directDrawPending_{false};
  std::mutex errorLock_;  // guards lastError_
  std::string lastError_;

  // ---- composite ----
  WindowLock compositeLock_;  // guards the fields below
  DDSurface compositeSurface_;
  // Allocated with the first composed picture and kept for the window's life,
  // so no grab can ever read memory that a later picture freed.
  std::vector<uint8_t> compositeBuffer_;
  int compositeBytes_ = 0;

  ScreenImage screen_;
};

}  // namespace player
