/*
 * Software drawing surfaces in the style of DirectDraw: off-screen pixel buffers, and a primary
 * surface that owns no pixels and stands for a ScreenImage. SurfaceDevice shapes the buffers and
 * copies between them; a copy or fill aimed at a primary surface is passed to ScreenImage, which
 * converts it to opaque 32-bit pixels under its own lock, adds the area to a changed region and
 * calls a callback. The painting side then takes that region with TakeChanged and draws it with
 * PaintOn. Surfaces have no lock here, so threads that share one must be kept apart by the caller.
 * Failures come back as result codes, which SurfaceErrorText turns into text.
 */
#include "player/Surface.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "media/decode/ColorConvert.h"

namespace player {

// Gives 0 for an unknown code, so a caller must rule that out before using the result as a pixel
// stride.
int SurfaceBytesPerPixel(int formatCode) {
  switch (formatCode) {
    case SURFACE_FORMAT_RGB555:
    case SURFACE_FORMAT_RGB565:
    case SURFACE_FORMAT_BGR565: return 2;
    case SURFACE_FORMAT_RGB24: return 3;
    case SURFACE_FORMAT_RGB32: return 4;
    default: return 0;
  }
}

// The result is null for a format without a converter, so it has to be tested before the call.
I420Converter ConverterForFormat(int formatCode) {
  switch (formatCode) {
    case SURFACE_FORMAT_RGB555: return media::I420ToRgb555;
    case SURFACE_FORMAT_RGB565: return media::I420ToRgb565;
    case SURFACE_FORMAT_BGR565: return media::I420ToBgr565;
    case SURFACE_FORMAT_RGB24: return media::I420ToRgb24;
    case SURFACE_FORMAT_RGB32: return media::I420ToRgb32;
    default: return nullptr;
  }
}

// Depth alone does not settle the format: at 16 bits the red mask decides, 0xF800 meaning red in
// the high bits and 0x001F red in the low ones. `error` is written only when the result is 0, and
// `unknownText` must not be null because it is assigned to a string. Callers that need just the
// code pass "" and a throwaway string.
int FormatCodeFromPixelFormat(const PixelFormatDesc& f, const char* unknownText, std::string* error) {
  if (f.palette) {
    *error = "Not support palette mode.";
    return 0;
  }
  if (f.rgb) {
    if (f.bitCount == 15) return SURFACE_FORMAT_RGB555;
    if (f.bitCount == 16 && f.redMask == 0xF800) return SURFACE_FORMAT_RGB565;
    if (f.bitCount == 16 && f.redMask == 0x001F) return SURFACE_FORMAT_BGR565;
    if (f.bitCount == 24 && f.redMask == 0xFF0000) return SURFACE_FORMAT_RGB24;
    if (f.bitCount == 32 && f.redMask == 0xFF0000) return SURFACE_FORMAT_RGB32;
  }
  *error = unknownText;
  return 0;
}

const char* SurfaceErrorText(int32_t result) {
  switch (result) {
    case kSurfaceOk: return "The request completed successfully.";
    case kSurfaceErrGeneric: return "There is an undefined error condition.";
    case kSurfaceErrUnsupported: return "The operation is not supported.";
    case kSurfaceErrInvalidParams: return "One or more of the parameters passed to the method are incorrect.";
    case kSurfaceErrOutOfMemory:
      return "DirectDraw does not have enough display memory to perform the operation.";
    case kSurfaceErrSurfaceLost: return "The surface memory is gone and must be restored before use.";
    case kSurfaceErrNoClipper: return "No clipper is attached to the surface.";
    default: return "Recieved an error not part of DirectX 5";
  }
}

namespace {

// Works from the bit count rather than the format code, so formats without a code still get a
// size. Rounding up turns 15 bits into (15 + 7) / 8 = 2 bytes; the lower bound of 1 covers a bit
// count of 0.
int BytesForFormat(const PixelFormatDesc& f) { return std::max(1, (f.bitCount + 7) / 8); }

// One pixel of a surface format as 0xFFRRGGBB.
inline uint32_t UnpackPixel(int code, const uint8_t* p) {
  uint32_t r, g, b;
  switch (code) {
    case SURFACE_FORMAT_RGB555: {
      const uint32_t v = p[0] | p[1] << 8;
      // The 5-bit values are shifted up and the low bits stay zero, so full red 0x1F becomes 0xF8
      // and not 0xFF.
      r = (v >> 10 & 0x1F) << 3, g = (v >> 5 & 0x1F) << 3, b = (v & 0x1F) << 3;
      break;
    }
    case SURFACE_FORMAT_RGB565: {
      const uint32_t v = p[0] | p[1] << 8;
      r = (v >> 11 & 0x1F) << 3, g = (v >> 5 & 0x3F) << 2, b = (v & 0x1F) << 3;
      break;
    }
    case SURFACE_FORMAT_BGR565: {
      const uint32_t v = p[0] | p[1] << 8;
      b = (v >> 11 & 0x1F) << 3, g = (v >> 5 & 0x3F) << 2, r = (v & 0x1F) << 3;
      break;
    }
    case SURFACE_FORMAT_RGB24:
    // Blue is the first byte in memory; the fourth byte of a 32-bit pixel is ignored, since the
    // result gets its own 0xFF on top.
    case SURFACE_FORMAT_RGB32: b = p[0], g = p[1], r = p[2]; break;
    default: return 0xFF000000;
  }
  return 0xFF000000 | r << 16 | g << 8 | b;
}

// Nearest source index of destination step i of n over a source span of m:
// the source pixel under the destination pixel's centre, in 16.16 steps.
struct Stepper {
  // `skip` starts the walk at the first destination pixel left after clipping, so a clipped
  // picture samples the same pixels as an unclipped one. For m = 2 and n = 4, pos starts at 16384
  // and step is 32768, giving indices 0, 0, 1, 1. Both divisions round down, so for steps below n
  // the index stays below m. The 64-bit intermediates are needed because m << 16 is multiplied
  // further before the division.
  uint32_t pos, step;
  Stepper(int m, int n, int skip)
      : pos(static_cast<uint32_t>(((static_cast<uint64_t>(m) << 16) * (2 * static_cast<uint64_t>(skip) + 1)) /
                                  (2 * static_cast<uint64_t>(n)))),
        step(static_cast<uint32_t>((static_cast<uint64_t>(m) << 16) / static_cast<uint64_t>(n))) {}
};

// Cuts `dst` to (0, 0, w, h); false when nothing is left. `skipX/skipY` tell
// how many destination columns and rows were cut at the left and top.
bool ClipDest(const Rect& dst, int w, int h, Rect* cut, int* skipX, int* skipY) {
  // A destination starting at left = -10 gives cut.left = 0 and skipX = 10. The skips are set even
  // when the cut turns out empty, but mean nothing then.
  cut->left = std::max(dst.left, 0);
  cut->top = std::max(dst.top, 0);
  cut->right = std::min(dst.right, w);
  cut->bottom = std::min(dst.bottom, h);
  *skipX = cut->left - dst.left;
  *skipY = cut->top - dst.top;
  return !cut->Empty();
}

// Copies whole pixels without looking at their colours, so source and destination must share a
// pixel layout. `dstRect` is the unclipped rectangle, because the scale must come from the full
// size; `cut` only limits what is written.
template <typename Pixel>
void StretchRows(uint8_t* dst, int dstPitch, const Rect& cut, int skipX, int skipY, const Rect& dstRect,
                 const uint8_t* src, int srcPitch, const Rect& srcRect) {
  const int dw = dstRect.Width(), dh = dstRect.Height();
  const int sw = srcRect.Width(), sh = srcRect.Height();
  Stepper ys(sh, dh, skipY);
  for (int y = cut.top; y < cut.bottom; ++y, ys.pos += ys.step) {
    const int sy = srcRect.top + static_cast<int>(ys.pos >> 16);
    const Pixel* s = reinterpret_cast<const Pixel*>(src + static_cast<size_t>(sy) * srcPitch) + srcRect.left;
    Pixel* d = reinterpret_cast<Pixel*>(dst + static_cast<size_t>(y) * dstPitch) + cut.left;
    const int n = cut.Width();
    // Equal widths need no horizontal stepping, so the row is copied in one go. With equal heights
    // as well, the row stepper starts at skipY + 0.5 and advances by exactly 1, which makes the
    // whole copy one to one.
    if (sw == dw) {
      std::memcpy(d, s + skipX, sizeof(Pixel) * n);
      continue;
    }
    Stepper xs(sw, dw, skipX);
    for (int x = 0; x < n; ++x, xs.pos += xs.step) d[x] = s[xs.pos >> 16];
  }
}

// Three bytes with no padding, so pointer steps in StretchRows move by exactly one 24-bit pixel.
struct Px24 {
  uint8_t b[3];
};

// a + (b - a) x f / 256 on the four bytes of two pixels at once.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t f) {
  // Each masked word holds two channels in 16-bit lanes. The weights add up to 256, so a lane
  // reaches at most 255 x 256 = 65280 and cannot carry into its neighbour. With a = 100, b = 200
  // and f = 64 a channel becomes (100 x 192 + 200 x 64) >> 8 = 125; f = 0 returns a unchanged.
  const uint32_t g = 256 - f;
  const uint32_t rb = (((a & 0x00FF00FF) * g + (b & 0x00FF00FF) * f) >> 8) & 0x00FF00FF;
  const uint32_t ag = ((((a >> 8) & 0x00FF00FF) * g + ((b >> 8) & 0x00FF00FF) * f) >> 8) & 0x00FF00FF;
  return rb | ag << 8;
}

// Source position of destination step i of n over a span of m, centre to
// centre, in 24.8 fixed point, clamped to the span.
inline int32_t FilterPos(int i, int n, int m) {
  // The 128 taken off is half a source pixel, which moves the position from pixel edges to pixel
  // centres. For m = 2 and n = 4 the raw values are -64, 64, 192 and 320; clamping gives 0, 64,
  // 192 and 256, so the outer pixels repeat the border instead of reading past it.
  const int64_t p = ((2 * static_cast<int64_t>(i) + 1) * m * 256) / (2 * static_cast<int64_t>(n)) - 128;
  return static_cast<int32_t>(std::clamp<int64_t>(p, 0, static_cast<int64_t>(m - 1) * 256));
}

// An enlargement of 32-bit pixels with bilinear filtering (a nearest pixel
// copy shows blocks once a picture is stretched well past its size). `fetch`
// reads source pixel (x, y) as 0x??RRGGBB; `orMask` is set in every result.
template <typename Fetch>
void FilterRows(uint8_t* dst, int dstPitch, const Rect& cut, int skipX, int skipY, const Rect& dstRect,
                const Rect& srcRect, Fetch fetch, uint32_t orMask) {
  const int dw = dstRect.Width(), dh = dstRect.Height();
  const int sw = srcRect.Width(), sh = srcRect.Height();
  for (int y = cut.top; y < cut.bottom; ++y) {
    // The position is computed afresh for each row and column from its index in the unclipped
    // destination, so clipping does not shift the filter.
    const int32_t py = FilterPos(y - cut.top + skipY, dh, sh);
    // On the last source row y0 + 1 would lie outside the span; clamping y1 makes both rows the
    // same one, and the vertical blend then changes nothing. x1 is treated the same way.
    const int y0 = py >> 8, y1 = std::min(y0 + 1, sh - 1);
    const uint32_t fy = static_cast<uint32_t>(py & 0xFF);
    uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstPitch) + cut.left;
    for (int x = 0; x < cut.Width(); ++x) {
      const int32_t px = FilterPos(x + skipX, dw, sw);
      const int x0 = px >> 8, x1 = std::min(x0 + 1, sw - 1);
      const uint32_t fx = static_cast<uint32_t>(px & 0xFF);
      const uint32_t top = Blend(fetch(srcRect.left + x0, srcRect.top + y0), fetch(srcRect.left + x1, srcRect.top + y0), fx);
      const uint32_t bottom =
          Blend(fetch(srcRect.left + x0, srcRect.top + y1), fetch(srcRect.left + x1, srcRect.top + y1), fx);
      // Two horizontal blends, one per source row, are joined by a vertical one. `orMask` goes in
      // last because the top byte is blended like a colour and may hold anything.
      d[x] = Blend(top, bottom, fy) | orMask;
    }
  }
}

// Growth in one direction is enough, so a picture made wider but lower is filtered too.
inline bool Enlarges(const Rect& src, const Rect& dst) {
  return dst.Width() > src.Width() || dst.Height() > src.Height();
}

}  // namespace

SurfacePainter::~SurfacePainter() {
  // Ends the painting and writes back any scratch copy if the owner did not release the painter.
  // ReleaseDC clears surface_, so an earlier release makes this a no-op. The surface has to
  // outlive its painter.
  if (surface_ != nullptr && surface_->device() != nullptr) surface_->device()->ReleaseDC(this);
}

SurfaceDevice* SurfaceDevice::Process() {
  // Never deleted, so the raw device pointers kept in surfaces stay valid even while static
  // objects are being destroyed at exit.
  static SurfaceDevice* device = new SurfaceDevice;  // lives as long as the process
  return device;
}

int32_t SurfaceDevice::Open() { return kSurfaceOk; }

int32_t SurfaceDevice::GetDisplayFormat(PixelFormatDesc* out) {
  *out = PixelFormatDesc{};
  return kSurfaceOk;
}

int32_t SurfaceDevice::Shape(Surface& s, int width, int height, int pitch, const PixelFormatDesc& format) {
  const int bpp = BytesForFormat(format);
  // A pitch of 0 or less asks for the default: rows rounded up to a multiple of 4 bytes. Five
  // 24-bit pixels take 15 bytes and get a pitch of 16.
  if (pitch <= 0) pitch = (width * bpp + 3) & ~3;
  if (pitch < width * bpp) return kSurfaceErrInvalidParams;
  const size_t need = static_cast<size_t>(pitch) * static_cast<size_t>(height);
  // The buffer only ever grows. A smaller or equal request keeps the allocation along with its old
  // pixels, so a reshaped surface is not blank; only a new buffer is zeroed.
  if (need > s.capacity_) {
    // The old buffer is freed first so that both need not fit in memory at once. If the allocation
    // then fails, the surface has no bits and a capacity of 0, which matches its state.
    s.bits_.reset();
    s.capacity_ = 0;
    s.bits_.reset(new (std::nothrow) uint8_t[need]());
    if (!s.bits_) return kSurfaceErrOutOfMemory;
    s.capacity_ = need;
  }
  s.device_ = this;
  s.width_ = width;
  s.height_ = height;
  s.pitch_ = pitch;
  s.format_ = format;
  s.bytesPerPixel_ = bpp;
  s.lost = false;
  // The painting copy belongs to the former shape; GetDC makes another when it needs one.
  s.scratch_.reset();
  return kSurfaceOk;
}

int32_t SurfaceDevice::CreatePrimary(ScreenImage* screen, std::unique_ptr<Surface>* out) {
  // Emptied before any check, so a failure leaves the caller with null and not an older primary.
  out->reset();
  if (screen == nullptr) return kSurfaceErrInvalidParams;
  PixelFormatDesc format;
  if (int32_t r = GetDisplayFormat(&format); r != kSurfaceOk) return r;
  auto s = std::make_unique<Surface>();
  s->device_ = this;
  s->screen_ = screen;
  // The size is a snapshot taken now; GetDisplayMode and the default rectangles of Blt and
  // ColorFill ask the screen itself and so follow a later Resize. The surface keeps the raw screen
  // pointer, so the screen must outlive it.
  s->width_ = screen->width();
  s->height_ = screen->height();
  s->format_ = format;
  s->bytesPerPixel_ = BytesForFormat(format);
  s->pitch_ = s->width_ * s->bytesPerPixel_;
  *out = std::move(s);
  return kSurfaceOk;
}

int32_t SurfaceDevice::AttachClipper(Surface& primary) {
  // There is no clipper object to attach: ScreenImage cuts whatever it is given to its own bounds.
  // The call just checks that the surface is a primary one.
  return primary.isPrimary() ? kSurfaceOk : kSurfaceErrInvalidParams;
}

int32_t SurfaceDevice::GetDisplayMode(const Surface& primary, int* width, int* height, int* pitch) {
  if (!primary.isPrimary()) return kSurfaceErrInvalidParams;
  *width = primary.screen()->width();
  *height = primary.screen()->height();
  *pitch = *width * primary.bytesPerPixel();
  return kSurfaceOk;
}

int32_t SurfaceDevice::CreateOffscreen(int width, int height, std::unique_ptr<Surface>* inout) {
  // Takes the caller's surface out first, so every failure below destroys it and leaves *inout
  // null. On success the same object may come back, its buffer reused by Shape.
  std::unique_ptr<Surface> s = std::move(*inout);
  if (width <= 0 || height <= 0) return kSurfaceErrInvalidParams;
  if (width > kMaxSurfaceSide || height > kMaxSurfaceSide) return kSurfaceErrOutOfMemory;
  PixelFormatDesc format;
  if (int32_t r = GetDisplayFormat(&format); r != kSurfaceOk) return r;
  // A primary surface has no buffer of its own and is tied to a screen, so it is replaced rather
  // than reshaped.
  if (!s || s->isPrimary()) s = std::make_unique<Surface>();
  if (int32_t r = Shape(*s, width, height, 0, format); r != kSurfaceOk) return r;
  *inout = std::move(s);
  return kSurfaceOk;
}

int32_t SurfaceDevice::GetSurfaceDesc(const Surface& s, int* width, int* height, int* pitch) {
  *width = s.width();
  *height = s.height();
  *pitch = s.pitch();
  return kSurfaceOk;
}

int32_t SurfaceDevice::GetPixelFormat(const Surface& s, PixelFormatDesc* out) {
  *out = s.pixelFormat();
  return kSurfaceOk;
}

int32_t SurfaceDevice::Lock(Surface& s, uint8_t** bits, int* pitch) {
  // Hands out the raw buffer and takes no mutex, so it keeps no other thread out. The pointer is
  // valid until the surface is reshaped to a larger size or destroyed.
  if (IsLost(s)) return kSurfaceErrSurfaceLost;
  if (s.isPrimary() || !s.bits()) return kSurfaceErrUnsupported;
  *bits = s.bits();
  *pitch = s.pitch();
  return kSurfaceOk;
}

// Lock acquires nothing, so there is nothing to give back.
void SurfaceDevice::Unlock(Surface&) {}

int32_t SurfaceDevice::Blt(Surface& dst, const Rect* dstRect, Surface& src, const Rect* srcRect) {
  if (IsLost(dst) || IsLost(src)) return kSurfaceErrSurfaceLost;
  if (src.isPrimary() || !src.bits()) return kSurfaceErrUnsupported;
  const Rect srcWhole{0, 0, src.width(), src.height()};
  const Rect sr = srcRect ? *srcRect : srcWhole;
  // The source rectangle must lie wholly inside the surface, since the copy loops read it without
  // further checks. The destination may hang over the edges, because it is clipped later.
  if (sr.Empty() || sr.left < 0 || sr.top < 0 || sr.right > src.width() || sr.bottom > src.height())
    return kSurfaceErrInvalidParams;
  std::string ignored;
  const int code = FormatCodeFromPixelFormat(src.pixelFormat(), "", &ignored);
  if (dst.isPrimary()) {
    const Rect dr = dstRect ? *dstRect : Rect{0, 0, dst.screen()->width(), dst.screen()->height()};
    if (dr.Empty()) return kSurfaceErrInvalidParams;
    // The screen has to decode each pixel to 32-bit colour, so an unknown format is refused here.
    // Between two off-screen surfaces the pixels are copied raw and just the pixel sizes have to
    // match.
    if (code == 0) return kSurfaceErrUnsupported;
    dst.screen()->Present(src, src.bits(), src.pitch(), sr, dr);
    return kSurfaceOk;
  }
  if (!dst.bits() || dst.bytesPerPixel() != src.bytesPerPixel()) return kSurfaceErrInvalidParams;
  const Rect dr = dstRect ? *dstRect : Rect{0, 0, dst.width(), dst.height()};
  if (dr.Empty()) return kSurfaceErrInvalidParams;
  Rect cut;
  int skipX, skipY;
  // A destination wholly outside the surface counts as success with nothing drawn.
  if (!ClipDest(dr, dst.width(), dst.height(), &cut, &skipX, &skipY)) return kSurfaceOk;
  switch (dst.bytesPerPixel()) {
    case 1: StretchRows<uint8_t>(dst.bits(), dst.pitch(), cut, skipX, skipY, dr, src.bits(), src.pitch(), sr); break;
    case 2: StretchRows<uint16_t>(dst.bits(), dst.pitch(), cut, skipX, skipY, dr, src.bits(), src.pitch(), sr); break;
    case 3: StretchRows<Px24>(dst.bits(), dst.pitch(), cut, skipX, skipY, dr, src.bits(), src.pitch(), sr); break;
    case 4:
      // Filtering is limited to 32-bit enlargements; reductions and copies at the same size take
      // the nearest pixel. The mask of 0 leaves the top byte as blended.
      if (Enlarges(sr, dr)) {
        const uint8_t* bits = src.bits();
        const size_t pitch = static_cast<size_t>(src.pitch());
        FilterRows(dst.bits(), dst.pitch(), cut, skipX, skipY, dr, sr,
                   [bits, pitch](int x, int y) { return reinterpret_cast<const uint32_t*>(bits + y * pitch)[x]; }, 0);
      } else {
        StretchRows<uint32_t>(dst.bits(), dst.pitch(), cut, skipX, skipY, dr, src.bits(), src.pitch(), sr);
      }
      break;
    default: return kSurfaceErrUnsupported;
  }
  return kSurfaceOk;
}

int32_t SurfaceDevice::ColorFill(Surface& dst, const Rect* rect, uint32_t raw) {
  if (IsLost(dst)) return kSurfaceErrSurfaceLost;
  if (dst.isPrimary()) {
    std::string ignored;
    const int code = FormatCodeFromPixelFormat(dst.pixelFormat(), "", &ignored);
    // `raw` is a pixel in the surface's own format, while the screen wants a COLORREF with red in
    // the low byte. In RGB565, raw 0xF800 unpacks to 0xF80000 and becomes the COLORREF 0x0000F8.
    uint8_t bytes[4] = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw >> 16),
                        static_cast<uint8_t>(raw >> 24)};
    const uint32_t rgb = UnpackPixel(code, bytes) & 0xFFFFFF;
    const COLORREF c = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
    dst.screen()->FillRect(rect ? *rect : Rect{0, 0, dst.screen()->width(), dst.screen()->height()}, c);
    return kSurfaceOk;
  }
  if (!dst.bits()) return kSurfaceErrUnsupported;
  Rect cut;
  int skipX, skipY;
  if (!ClipDest(rect ? *rect : Rect{0, 0, dst.width(), dst.height()}, dst.width(), dst.height(), &cut, &skipX, &skipY))
    return kSurfaceOk;
  const int bpp = dst.bytesPerPixel();
  for (int y = cut.top; y < cut.bottom; ++y) {
    uint8_t* row = dst.bits() + static_cast<size_t>(y) * dst.pitch() + static_cast<size_t>(cut.left) * bpp;
    const int n = cut.Width();
    switch (bpp) {
      case 1: std::memset(row, static_cast<uint8_t>(raw), n); break;
      case 2: std::fill_n(reinterpret_cast<uint16_t*>(row), n, static_cast<uint16_t>(raw)); break;
      case 4: std::fill_n(reinterpret_cast<uint32_t*>(row), n, raw); break;
      default:
        for (int x = 0; x < n; ++x) {
          // Stores the low byte first: at 3 bytes per pixel, raw 0x112233 is written as 33 22 11,
          // that is blue, green, red.
          for (int k = 0; k < bpp; ++k) row[x * bpp + k] = static_cast<uint8_t>(raw >> (8 * k));
        }
    }
  }
  return kSurfaceOk;
}

bool SurfaceDevice::IsLost(const Surface& s) { return s.lost; }

int32_t SurfaceDevice::Restore(Surface& s) {
  s.lost = false;
  return kSurfaceOk;
}

int32_t SurfaceDevice::GetDC(Surface& s, SurfacePainter* out) {
  if (IsLost(s)) return kSurfaceErrSurfaceLost;
  if (s.isPrimary() || !s.bits()) return kSurfaceErrUnsupported;
  std::string ignored;
  const int code = FormatCodeFromPixelFormat(s.pixelFormat(), "", &ignored);
  // Apart from BGR565, the QImage made below wraps the surface's own bits, so painting lands in
  // the surface directly and needs no copy back.
  QImage::Format qf;
  switch (code) {
    case SURFACE_FORMAT_RGB555: qf = QImage::Format_RGB555; break;
    case SURFACE_FORMAT_RGB565: qf = QImage::Format_RGB16; break;
    case SURFACE_FORMAT_RGB24: qf = QImage::Format_BGR888; break;
    case SURFACE_FORMAT_RGB32: qf = QImage::Format_RGB32; break;
    case SURFACE_FORMAT_BGR565: {
      // Qt has no 5-6-5 layout with red low: paint on a 5-6-5 copy with red
      // and blue exchanged, written back when the painter closes.
      if (!s.scratch_ || s.scratch_->width() != s.width() || s.scratch_->height() != s.height())
        s.scratch_ = std::make_unique<QImage>(s.width(), s.height(), QImage::Format_RGB16);
      for (int y = 0; y < s.height(); ++y) {
        const uint16_t* from = reinterpret_cast<const uint16_t*>(s.bits() + static_cast<size_t>(y) * s.pitch());
        uint16_t* to = reinterpret_cast<uint16_t*>(s.scratch_->scanLine(y));
        for (int x = 0; x < s.width(); ++x) {
          const uint16_t v = from[x];
          // Swaps the two outer 5-bit fields and leaves green in place, so 0x001F becomes 0xF800.
          // The swap is its own inverse, which is why ReleaseDC uses the same expression.
          to[x] = static_cast<uint16_t>((v & 0x1F) << 11 | (v & 0x07E0) | v >> 11);
        }
      }
      out->surface_ = &s;
      out->view_ = QImage(s.scratch_->bits(), s.width(), s.height(), s.scratch_->bytesPerLine(), QImage::Format_RGB16);
      out->painter_.begin(&out->view_);
      return kSurfaceOk;
    }
    default: return kSurfaceErrUnsupported;
  }
  out->surface_ = &s;
  out->view_ = QImage(s.bits(), s.width(), s.height(), s.pitch(), qf);
  out->painter_.begin(&out->view_);
  return out->painter_.isActive() ? kSurfaceOk : kSurfaceErrGeneric;
}

void SurfaceDevice::ReleaseDC(SurfacePainter* p) {
  if (p->surface_ == nullptr) return;
  // The painter must end before the scratch pixels are read back and before view_, the image it
  // paints on, is replaced.
  if (p->painter_.isActive()) p->painter_.end();
  Surface& s = *p->surface_;
  // Equal pointers mean the view wrapped the scratch copy; a scratch image left from an earlier
  // GetDC does not match and is not written back. The const accessors are used because the plain
  // ones could detach a shared QImage and change its address.
  if (s.scratch_ && p->view_.constBits() == s.scratch_->constBits()) {
    for (int y = 0; y < s.height(); ++y) {
      const uint16_t* from = reinterpret_cast<const uint16_t*>(s.scratch_->constScanLine(y));
      uint16_t* to = reinterpret_cast<uint16_t*>(s.bits() + static_cast<size_t>(y) * s.pitch());
      for (int x = 0; x < s.width(); ++x) {
        const uint16_t v = from[x];
        to[x] = static_cast<uint16_t>((v & 0x1F) << 11 | (v & 0x07E0) | v >> 11);
      }
    }
  }
  p->view_ = QImage();
  p->surface_ = nullptr;
}

// ---- screen image ----------------------------------------------------------

void ScreenImage::Resize(int width, int height) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // An unchanged size keeps the picture and raises no callback. Any other size discards the old
    // content, starts black and marks the whole image as changed; a width or height of 0 or less
    // gives a null image, which the drawing methods skip.
    if (image_.width() == width && image_.height() == height) return;
    image_ = width > 0 && height > 0 ? QImage(width, height, QImage::Format_RGB32) : QImage();
    image_.fill(0xFF000000u);
    changedArea_ = QRegion(image_.rect());
  }
  // Called once the guard's scope has ended, here and in the drawing methods: the callback may
  // then call TakeChanged or PaintOn, which take the same non-recursive mutex.
  Changed();
}

int ScreenImage::width() const {
  std::lock_guard<std::mutex> g(lock_);
  return image_.width();
}

int ScreenImage::height() const {
  std::lock_guard<std::mutex> g(lock_);
  return image_.height();
}

void ScreenImage::Present(const Surface& src, const uint8_t* bits, int pitch, const Rect& sr, const Rect& dr) {
  std::string ignored;
  const int code = FormatCodeFromPixelFormat(src.pixelFormat(), "", &ignored);
  const int bpp = SurfaceBytesPerPixel(code);
  {
    std::lock_guard<std::mutex> g(lock_);
    Rect cut;
    int skipX, skipY;
    // With no image or nothing visible, the method returns without marking an area or raising the
    // callback.
    if (image_.isNull() || !ClipDest(dr, image_.width(), image_.height(), &cut, &skipX, &skipY)) return;
    uint8_t* dst = image_.bits();
    const int dstPitch = static_cast<int>(image_.bytesPerLine());
    // Compares the unclipped sizes, so a picture shown at its own size but partly off the screen
    // still takes the direct path, shifted by the skips.
    const bool same = sr.Width() == dr.Width() && sr.Height() == dr.Height();
    MarkChanged(cut);
    Stepper ys(sr.Height(), dr.Height(), skipY);
    for (int y = cut.top; y < cut.bottom; ++y, ys.pos += ys.step) {
      const int sy = same ? sr.top + skipY + (y - cut.top) : sr.top + static_cast<int>(ys.pos >> 16);
      const uint8_t* s = bits + static_cast<size_t>(sy) * pitch + static_cast<size_t>(sr.left) * bpp;
      uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstPitch) + cut.left;
      const int n = cut.Width();
      if (same && code == SURFACE_FORMAT_RGB32) {
        const uint32_t* s32 = reinterpret_cast<const uint32_t*>(s) + skipX;
        // The fourth source byte is undefined padding, so it is forced to 0xFF to keep the image
        // opaque.
        for (int x = 0; x < n; ++x) d[x] = s32[x] | 0xFF000000u;
      } else if (same) {
        for (int x = 0; x < n; ++x) d[x] = UnpackPixel(code, s + static_cast<size_t>(skipX + x) * bpp);
      } else {
        // Scaling to the screen takes the nearest pixel, also when enlarging; only copies between
        // 32-bit surfaces and StretchDib24 filter.
        Stepper xs(sr.Width(), dr.Width(), skipX);
        for (int x = 0; x < n; ++x, xs.pos += xs.step)
          d[x] = UnpackPixel(code, s + static_cast<size_t>(xs.pos >> 16) * bpp);
      }
    }
  }
  Changed();
}

void ScreenImage::FillRect(const Rect& rect, COLORREF colour) {
  {
    std::lock_guard<std::mutex> g(lock_);
    Rect cut;
    int skipX, skipY;
    if (image_.isNull() || !ClipDest(rect, image_.width(), image_.height(), &cut, &skipX, &skipY)) return;
    const uint32_t px = 0xFF000000u | ColorToRgb(colour);
    MarkChanged(cut);
    for (int y = cut.top; y < cut.bottom; ++y)
      std::fill_n(reinterpret_cast<uint32_t*>(image_.scanLine(y)) + cut.left, cut.Width(), px);
  }
  Changed();
}

void ScreenImage::StretchDib24(const Rect& rect, const uint8_t* bottomUp, int width, int height) {
  if (width <= 0 || height <= 0 || rect.Empty()) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    Rect cut;
    int skipX, skipY;
    if (image_.isNull() || !ClipDest(rect, image_.width(), image_.height(), &cut, &skipX, &skipY)) return;
    // Rows are taken as exactly width x 3 bytes with no padding to 4, so the caller's buffer must
    // be packed that way.
    const size_t srcPitch = static_cast<size_t>(width) * 3;
    const Rect whole{0, 0, width, height};
    MarkChanged(cut);
    if (Enlarges(whole, rect)) {
      FilterRows(image_.bits(), static_cast<int>(image_.bytesPerLine()), cut, skipX, skipY, rect, whole,
                 [bottomUp, srcPitch, height](int x, int y) {
                   // FilterRows counts rows from the top while the buffer starts with the bottom
                   // row, so row y is found at height - 1 - y: with 480 rows, row 0 is the 480th
                   // in memory.
                   const uint8_t* p = bottomUp + static_cast<size_t>(height - 1 - y) * srcPitch + x * 3;
                   return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16;
                 },
                 0xFF000000u);
    } else {
      Stepper ys(height, rect.Height(), skipY);
      for (int y = cut.top; y < cut.bottom; ++y, ys.pos += ys.step) {
        const int sy = height - 1 - static_cast<int>(ys.pos >> 16);  // bottom row first
        const uint8_t* s = bottomUp + static_cast<size_t>(sy) * srcPitch;
        uint32_t* d = reinterpret_cast<uint32_t*>(image_.scanLine(y)) + cut.left;
        Stepper xs(width, rect.Width(), skipX);
        for (int x = 0; x < cut.Width(); ++x, xs.pos += xs.step) {
          const uint8_t* p = s + static_cast<size_t>(xs.pos >> 16) * 3;
          d[x] = 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
        }
      }
    }
  }
  Changed();
}

void ScreenImage::PaintOn(QPainter& p, const QRegion& region) {
  // The lock is held for the whole drawing, so writers on other threads wait and no half-written
  // picture is painted.
  std::lock_guard<std::mutex> g(lock_);
  if (image_.isNull()) return;
  // Drawn one to one and limited to the image, so parts of the region beyond it are left
  // untouched.
  for (const QRect& r : region.intersected(image_.rect())) p.drawImage(r.topLeft(), image_, r);
}

QRegion ScreenImage::TakeChanged() {
  std::lock_guard<std::mutex> g(lock_);
  // Reads and empties the region in one locked step, so an area marked by another thread lands
  // either in this result or in the next, and is not lost.
  return std::exchange(changedArea_, QRegion());
}

// The caller must hold lock_. Areas add up until TakeChanged collects them, so several drawings
// may share one repaint.
void ScreenImage::MarkChanged(const Rect& cut) { changedArea_ += QRect(cut.left, cut.top, cut.Width(), cut.Height()); }

QImage ScreenImage::Copy() const {
  std::lock_guard<std::mutex> g(lock_);
  // A deep copy made under the lock, so later drawing does not alter the returned image.
  return image_.copy();
}

void ScreenImage::Changed() {
  // Runs the callback on whichever thread did the drawing, and must be called without lock_ held.
  // An unset callback is skipped.
  if (changed_) changed_();
}

}  // namespace player
