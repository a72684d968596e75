// CVideoWnd: setting up and releasing the surfaces, and the one-time self-test.
#include <cstring>

#include "player/VideoWnd.h"

namespace player {

namespace {
// Red, green and blue are equal (10, 10, 10), so the value reads the same in either channel order.
constexpr COLORREF kSurfaceBlank = 0x0A0A0A;
// The self-test paints squares of half this side, written there as 32, so the two must change
// together. It is also the channel surface's size before any picture has been drawn.
constexpr int kSelfTestSide = 64;
}  // namespace

// Takes surfaceLock_ itself, and callers that hold layoutLock_ take that one first; keep this
// order everywhere to avoid a deadlock.
int CVideoWnd::ReleaseSurfaces() {
  std::lock_guard<WindowLock> g(surfaceLock_);
  CellsRepainted();
  channelSurface_.Release();
  backSurface_.Release();
  primarySurface_.Release();
  clipperAttached_ = false;
  return 1;
}

// The caller sets the wanted width and height in rec; on success they are overwritten with what
// the device reports, along with pitch and format code. InitDirectDraw calls this with
// surfaceLock_ already held, so WindowLock has to be re-entrant.
int CVideoWnd::CreateSurface(DDSurface* rec) {
  if (rec->width == 0 || rec->height == 0 || !windowExists_.load()) return 0;
  std::lock_guard<WindowLock> g(surfaceLock_);
  const int width = rec->width, height = rec->height;
  int32_t r = device_->CreateOffscreen(width, height, &rec->surface);
  if (r != kSurfaceOk || !rec->surface) {
    SetLastError(r);
    rec->Release();
    return 0;
  }
  r = device_->GetSurfaceDesc(*rec->surface, &rec->width, &rec->height, &rec->pitch);
  PixelFormatDesc format;
  // Runs only if the description succeeded, so r keeps the first failure for the shared check
  // below.
  if (r == kSurfaceOk) r = device_->GetPixelFormat(*rec->surface, &format);
  if (r != kSurfaceOk) {
    SetLastError(r);
    return 0;
  }
  std::string error;
  const int code = FormatCodeFromPixelFormat(format, "Unkown pixel format.", &error);
  if (code == 0) {
    SetLastError(error);
    return 0;
  }
  rec->formatCode = code;
  rec->Fill(kSurfaceBlank);
  return 1;
}

bool CVideoWnd::RunSelfTest() {
  DDSurface first, second;
  first.width = first.height = second.width = second.height = kSelfTestSide;
  if (!CreateSurface(&first) || !CreateSurface(&second)) return false;
  {
    SurfacePainter dc;
    if (device_->GetDC(*first.surface, &dc) == kSurfaceOk) {
      const QColor solid(0xFE, 0xFE, 0xFE);
      // Two opposite 32x32 quarters turn light while the others keep the blank fill. Both surfaces
      // start out blank, so a copy that moves nothing leaves them different.
      dc.painter().fillRect(0, 0, 32, 32, solid);
      dc.painter().fillRect(32, 32, 32, 32, solid);
    }
  }
  device_->Blt(*second.surface, nullptr, *first.surface, nullptr);
  uint8_t *a = nullptr, *b = nullptr;
  int pitchA = 0, pitchB = 0;
  const bool lockedA = device_->Lock(*first.surface, &a, &pitchA) == kSurfaceOk;
  const bool lockedB = device_->Lock(*second.surface, &b, &pitchB) == kSurfaceOk;
  bool equal = false;
  if (lockedA && lockedB) {
    const size_t bytes = static_cast<size_t>(pitchA) * first.height;
    // The pitch check comes first so that memcmp cannot run past the second surface's rows: a
    // pitch of 256 gives 256 * 64 = 16384 bytes read from each.
    equal = pitchB >= pitchA && std::memcmp(a, b, bytes) == 0;
  }
  // Each lock is undone on its own, since one may have succeeded where the other failed.
  if (lockedA) device_->Unlock(*first.surface);
  if (lockedB) device_->Unlock(*second.surface);
  if (lockedA && lockedB) device_->setSelfTestDone();
  return equal;
}

int CVideoWnd::InitDirectDraw() {
  std::lock_guard<WindowLock> layout(layoutLock_);
  if (!hasDevice_ || !useDirectDraw_.load()) {
    directDrawActive_.store(false);
    return 0;
  }
  // Goes on only for a requested set-up or to rebuild an active one. A failed attempt leaves both
  // flags false, so later calls stop here until a new request.
  if (!directDrawPending_.load() && !directDrawActive_.load()) return 0;
  ReleaseSurfaces();
  // Tested before the pending flag is cleared, so a request made without a window is kept for a
  // later call.
  if (!windowExists_.load()) return 0;
  directDrawPending_.store(false);
  directDrawActive_.store(false);
  std::lock_guard<WindowLock> surfaces(surfaceLock_);

  int32_t r = device_->CreatePrimary(&screen_, &primarySurface_.surface);
  if (r != kSurfaceOk || !primarySurface_.surface) {
    primarySurface_.Release();
    SetLastError(r);
    return 0;
  }
  if ((r = device_->AttachClipper(*primarySurface_.surface)) != kSurfaceOk) {
    SetLastError(r);
    return 0;
  }
  clipperAttached_ = true;
  r = device_->GetDisplayMode(*primarySurface_.surface, &primarySurface_.width, &primarySurface_.height,
                              &primarySurface_.pitch);
  if (r != kSurfaceOk) {
    SetLastError(r);
    return 0;
  }
  PixelFormatDesc format;
  if ((r = device_->GetPixelFormat(*primarySurface_.surface, &format)) != kSurfaceOk) {
    SetLastError(r);
    return 0;
  }
  std::string error;
  primarySurface_.formatCode = FormatCodeFromPixelFormat(format, "Unknown pixel format", &error);
  if (primarySurface_.formatCode == 0) {
    SetLastError(error);
    return 0;
  }
  if (!device_->selfTestDone() && !RunSelfTest()) {
    // Shown from the GUI thread's loop once this set-up has let go of its locks.
    QueueMessageBox(QStringLiteral("Your graphic card does not fully support DirectDraw."),
                    QStringLiteral("Display error"));
    return 0;
  }
  // The channel surface follows the pictures: it starts at the size of the
  // last one drawn (a small placeholder before any) and grows only with them.
  channelSurface_.width = lastPictureWidth_ > 0 ? lastPictureWidth_ : kSelfTestSide;
  channelSurface_.height = lastPictureHeight_ > 0 ? lastPictureHeight_ : kSelfTestSide;
  if (!CreateSurface(&channelSurface_)) {
    SetLastError("Failed to create video surface.");
    return 0;
  }
  if (!windowExists_.load()) return 0;
  // A client area with zero width or height makes CreateSurface return 0, and the set-up fails.
  backSurface_.width = clientWidth_;
  backSurface_.height = clientHeight_;
  if (!CreateSurface(&backSurface_)) {
    SetLastError("Failed to create back surface.");
    return 0;
  }
  // Set last, once every surface exists.
  directDrawActive_.store(true);
  return 1;
}

void CVideoWnd::SetUseDirectDraw(bool on) {
  std::lock_guard<WindowLock> layout(layoutLock_);
  if (on == useDirectDraw_.load()) return;
  if (on) {
    directDrawPending_.store(true);
    // useDirectDraw_ is still false here, so the call returns at its first check and the pending
    // flag survives.
    InitDirectDraw();  // does nothing yet: the set-up runs at the next redraw or layout change
    useDirectDraw_.store(true);
  } else {
    directDrawActive_.store(false);
    ReleaseSurfaces();
    useDirectDraw_.store(false);
  }
}

}  // namespace player
