// CVideoWnd: the composite picture for stills and recordings: every picture
// drawn through the surfaces is also stretched into its cell of a 720 x 540
// surface with its label. The window calls these with layoutLock_ and
// surfaceLock_ held; they take compositeLock_.
#include <algorithm>
#include <new>

#include "player/CompositeConvert.h"
#include "player/VideoWnd.h"

namespace player {

namespace {
constexpr int kCompositeWidth = 720;
constexpr int kCompositeHeight = 540;
constexpr int kCompositeBytes = kCompositeWidth * kCompositeHeight * 4;
}  // namespace

Rect CVideoWnd::UpdateComposite(int channel, const SystemTime* time) {
  std::lock_guard<WindowLock> layout(layoutLock_);
  std::lock_guard<WindowLock> surfaces(surfaceLock_);
  std::lock_guard<WindowLock> g(compositeLock_);
  if (channel < 0 || channel >= kMaxChannels) return {};
  if (!compositeSurface_.surface || compositeSurface_.width != kCompositeWidth ||
      compositeSurface_.height != kCompositeHeight) {
    CellsRepainted();
    compositeSurface_.Release();
    compositeSurface_.width = kCompositeWidth;
    compositeSurface_.height = kCompositeHeight;
    if (!CreateSurface(&compositeSurface_)) {
      compositeSurface_.Release();
      SetLastError("Failed to create AVI surface.");
    }
    if (compositeBuffer_.empty()) {
      try {
        compositeBuffer_.assign(kCompositeBytes, 0);
      } catch (const std::bad_alloc&) {
        compositeBuffer_.clear();
      }
    }
    compositeBytes_ = compositeBuffer_.empty() ? 0 : kCompositeBytes;
    UpdateLayout();
  }
  if (!compositeSurface_.surface || compositeBuffer_.empty() || !channelSurface_.surface) return {};
  const Rect cell = compositeCellRects_[channel];
  // A failed copy leaves the cell as it was.
  device_->Blt(*compositeSurface_.surface, &cell, *channelSurface_.surface, nullptr);
  return Union(cell, DrawCompositeLabel(channel, time, cell.left + 4, cell.top + 2));
}

Rect CVideoWnd::DrawCompositeLabel(int channel, const SystemTime* time, int x, int y) {
  std::lock_guard<WindowLock> g(compositeLock_);
  if (!compositeSurface_.surface) return {};
  // Stills and recordings always carry the channel and its time, whatever the
  // screen shows.
  return PaintOutlinedText(*compositeSurface_.surface, compositeLabelFont_.font, &compositeLabelLayouts_[channel],
                           LabelText(channel, time, true), x, y);
}

void CVideoWnd::ClearComposite() {
  std::lock_guard<WindowLock> layout(layoutLock_);
  std::lock_guard<WindowLock> surfaces(surfaceLock_);
  std::lock_guard<WindowLock> g(compositeLock_);
  if (!compositeSurface_.surface) return;
  CellsRepainted();
  compositeSurface_.Fill(0);
  for (int i = 0; i < channelCount_ && i < kMaxChannels; ++i) {
    if (!visibleOnPage_[i]) continue;
    const Rect& cell = compositeCellRects_[i];
    DrawCompositeLabel(i, &pictureTime_[i], cell.left + 4, cell.top + 2);
  }
}

void CVideoWnd::ReleaseComposite() {
  std::lock_guard<WindowLock> g(compositeLock_);
  CellsRepainted();
  compositeSurface_.Release();
}

bool CVideoWnd::GrabComposite(std::vector<uint8_t>* pixels, int* bytes, int* width, int* height) {
  std::lock_guard<WindowLock> g(compositeLock_);
  if (compositeSurface_.surface && !compositeBuffer_.empty()) {
    uint8_t* bits = nullptr;
    int pitch = 0;
    // A failed lock (a lost surface) hands out the last picture converted.
    if (device_->Lock(*compositeSurface_.surface, &bits, &pitch) == kSurfaceOk) {
      Rgb24ConverterForFormat(compositeSurface_.formatCode)(compositeBuffer_.data(), bits, compositeSurface_.width,
                                                            compositeSurface_.height, pitch);
      device_->Unlock(*compositeSurface_.surface);
    }
  }
  if (pixels != nullptr) pixels->assign(compositeBuffer_.begin(), compositeBuffer_.begin() + compositeBytes_);
  if (bytes != nullptr) *bytes = compositeBytes_;
  if (width != nullptr) *width = compositeSurface_.surface ? compositeSurface_.width : 0;
  if (height != nullptr) *height = compositeSurface_.surface ? compositeSurface_.height : 0;
  return true;
}

}  // namespace player
