// Our surface layer, standing where the video window's drawing device would
// be: surfaces are memory of width x height pixels with a pitch and one of
// the pixel-format codes 1-5; Lock hands out the memory, a painter view
// (GetDC) is a QPainter on a QImage over it, Blt is a stretch copy, a colour
// fill writes raw pixel values. The primary surface is the window's screen
// image (ScreenImage), which the window's paintEvent shows.
//
// A SurfaceDevice stands for the process-wide drawing object; its operations
// are virtual so that tests can inject failures (FakeSurfaceDevice in the
// player tests). Results are 0 for success or one of the kSurfaceErr codes.
// The device keeps no state between calls except the self-test flag; callers
// serialise their use of one surface (the window's surface lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QImage>
#include <QPainter>
#include <QRegion>

#include "player/DisplayTypes.h"

namespace player {

enum SurfaceFormat : int32_t {
  SURFACE_FORMAT_NONE = 0,
  SURFACE_FORMAT_RGB555 = 1,
  SURFACE_FORMAT_RGB565 = 2,
  SURFACE_FORMAT_BGR565 = 3,  // 5-6-5 with red in the low bits
  SURFACE_FORMAT_RGB24 = 4,
  SURFACE_FORMAT_RGB32 = 5,
};

// Bytes per pixel of a code; 0 for no code.
int SurfaceBytesPerPixel(int formatCode);
// The colour converter that writes a decoded I420 picture in the code's layout
// (media/decode/ColorConvert.h); null for no code.
using I420Converter = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t);
I420Converter ConverterForFormat(int formatCode);

// A pixel format as a device describes it.
struct PixelFormatDesc {
  bool rgb = true;
  bool palette = false;  // any of the palette-indexed kinds
  int bitCount = 32;
  uint32_t redMask = 0xFF0000;
  uint32_t greenMask = 0xFF00;
  uint32_t blueMask = 0xFF;
};

// The code of a format, or 0 with *error set: "Not support palette mode." for
// palette formats, `unknownText` for everything else without a code.
int FormatCodeFromPixelFormat(const PixelFormatDesc& format, const char* unknownText, std::string* error);

// Result codes (32-bit, as the window records them).
constexpr int32_t kSurfaceOk = 0;
constexpr int32_t kSurfaceErrGeneric = static_cast<int32_t>(0x80004005);
constexpr int32_t kSurfaceErrUnsupported = static_cast<int32_t>(0x80004001);
constexpr int32_t kSurfaceErrInvalidParams = static_cast<int32_t>(0x80070057);
constexpr int32_t kSurfaceErrOutOfMemory = static_cast<int32_t>(0x8876017C);
constexpr int32_t kSurfaceErrSurfaceLost = static_cast<int32_t>(0x887601C2);
constexpr int32_t kSurfaceErrNoClipper = static_cast<int32_t>(0x887600CD);
// The text recorded for a result; "Recieved an error not part of DirectX 5"
// for a value the layer never produces.
const char* SurfaceErrorText(int32_t result);

// Largest surface side; a bigger request fails with kSurfaceErrOutOfMemory,
// so a picture size from outside input can never set a huge allocation.
constexpr int kMaxSurfaceSide = 4096;

class ScreenImage;
class SurfaceDevice;

// One surface: memory of height rows of pitch bytes, or a view of a screen
// image (the primary surface). Created only by a SurfaceDevice.
class Surface {
 public:
  int width() const { return width_; }
  int height() const { return height_; }
  int pitch() const { return pitch_; }
  const PixelFormatDesc& pixelFormat() const { return format_; }
  int bytesPerPixel() const { return bytesPerPixel_; }
  bool isPrimary() const { return screen_ != nullptr; }
  ScreenImage* screen() const { return screen_; }
  SurfaceDevice* device() const { return device_; }
  // Memory for the device's own use; callers go through Lock.
  uint8_t* bits() const { return bits_.get(); }
  size_t capacity() const { return capacity_; }

  bool lost = false;  // set by a test device; a lost surface refuses Lock and Blt

 private:
  friend class SurfaceDevice;
  SurfaceDevice* device_ = nullptr;
  ScreenImage* screen_ = nullptr;
  int width_ = 0, height_ = 0, pitch_ = 0, bytesPerPixel_ = 0;
  PixelFormatDesc format_;
  std::unique_ptr<uint8_t[]> bits_;
  size_t capacity_ = 0;
  std::unique_ptr<QImage> scratch_;  // painter view of a format Qt lacks
};

// A painter on a surface while it is open (the device context of a surface).
class SurfacePainter {
 public:
  SurfacePainter() = default;
  SurfacePainter(const SurfacePainter&) = delete;
  SurfacePainter& operator=(const SurfacePainter&) = delete;
  ~SurfacePainter();
  bool isOpen() const { return painter_.isActive(); }
  QPainter& painter() { return painter_; }

 private:
  friend class SurfaceDevice;
  Surface* surface_ = nullptr;
  QImage view_;
  QPainter painter_;
};

class SurfaceDevice {
 public:
  SurfaceDevice() = default;
  virtual ~SurfaceDevice() = default;
  SurfaceDevice(const SurfaceDevice&) = delete;
  SurfaceDevice& operator=(const SurfaceDevice&) = delete;

  // The process-wide device, created on first use and never released.
  static SurfaceDevice* Process();

  // Makes the device ready for use, once per device; a device that fails it
  // is never used (every window draws with GDI).
  virtual int32_t Open();
  // The format every surface of this device takes (production: 32-bit RGB).
  virtual int32_t GetDisplayFormat(PixelFormatDesc* out);
  // The primary surface over a window's screen image, sized like it.
  virtual int32_t CreatePrimary(ScreenImage* screen, std::unique_ptr<Surface>* out);
  // Binds the primary surface to its window, limiting blits to the window.
  virtual int32_t AttachClipper(Surface& primary);
  // The display's width, height and pitch: those of the primary's screen.
  virtual int32_t GetDisplayMode(const Surface& primary, int* width, int* height, int* pitch);
  // An off-screen surface of width x height in the display format, its
  // pixels undefined. `inout` holds the surface to replace (or null); its
  // memory is reused when it is large enough, so a surface that follows the
  // picture size allocates only when it grows. On failure *inout is null.
  virtual int32_t CreateOffscreen(int width, int height, std::unique_ptr<Surface>* inout);
  // The size and pitch as created.
  virtual int32_t GetSurfaceDesc(const Surface& s, int* width, int* height, int* pitch);
  virtual int32_t GetPixelFormat(const Surface& s, PixelFormatDesc* out);
  // The whole surface's memory and pitch until Unlock.
  virtual int32_t Lock(Surface& s, uint8_t** bits, int* pitch);
  virtual void Unlock(Surface& s);
  // Copies src's srcRect (null: whole) stretched into dst's dstRect (null:
  // whole), both of one format; the part of dstRect outside dst is cut off.
  // Reductions take the nearest pixel; enlargements of 32-bit surfaces are
  // filtered bilinearly (other formats take the nearest pixel). Into a
  // primary surface it presents on the screen.
  virtual int32_t Blt(Surface& dst, const Rect* dstRect, Surface& src, const Rect* srcRect);
  // Writes `raw` (truncated to the pixel size) into every pixel of rect (null:
  // whole surface).
  virtual int32_t ColorFill(Surface& dst, const Rect* rect, uint32_t raw);
  virtual bool IsLost(const Surface& s);
  virtual int32_t Restore(Surface& s);
  // Opens a painter on the surface (codes 1, 2, 4, 5 directly; code 3 through
  // a swizzled view that is written back when the painter closes).
  virtual int32_t GetDC(Surface& s, SurfacePainter* out);
  void ReleaseDC(SurfacePainter* p);

  // The self-test runs once per device, until it has reached its comparison.
  bool selfTestDone() const { return selfTestDone_.load(); }
  void setSelfTestDone(bool done = true) { selfTestDone_.store(done); }

 protected:
  // Lays out `s` as width x height with `pitch` (0: packed rows aligned to 4
  // bytes) in `format`, reusing its memory when large enough.
  int32_t Shape(Surface& s, int width, int height, int pitch, const PixelFormatDesc& format);

 private:
  std::atomic<bool> selfTestDone_{false};
};

// The picture a video window shows: a 32-bit image of the window's size that
// the primary surface and GDI-style drawing write into, from any thread, and
// that paintEvent draws on the GUI thread. Its lock is taken last of all.
class ScreenImage {
 public:
  // Called (outside the lock) after every change, to request a repaint.
  void SetChangedCallback(std::function<void()> cb) { changed_ = std::move(cb); }
  // Resizes to width x height, black. GUI thread.
  void Resize(int width, int height);
  int width() const;
  int height() const;
  // Copies src's srcRect stretched into dstRect (cut to the image), converting
  // from the surface's format.
  void Present(const Surface& src, const uint8_t* bits, int pitch, const Rect& srcRect, const Rect& dstRect);
  // Fills rect with the colour.
  void FillRect(const Rect& rect, COLORREF colour);
  // Stretches a 24-bit bottom-up picture (rows of width x 3 bytes) into rect,
  // filtered bilinearly when it enlarges, else taking the nearest pixel.
  void StretchDib24(const Rect& rect, const uint8_t* bottomUp, int width, int height);
  // Draws the image's part inside `region` at the same place on the
  // painter. GUI thread.
  void PaintOn(QPainter& p, const QRegion& region);
  // Hands out, and forgets, the area changed since the last call: the window
  // repaints only that.
  QRegion TakeChanged();
  QImage Copy() const;

 private:
  void Changed();
  void MarkChanged(const Rect& cut);  // lock_ held
  mutable std::mutex lock_;  // guards image_ and changedArea_
  QImage image_;
  QRegion changedArea_;
  std::function<void()> changed_;
};

}  // namespace player
