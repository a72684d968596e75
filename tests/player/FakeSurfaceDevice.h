// A drawing device for tests: the memory surfaces of the real layer with
// failures injected at each step of the set-up and of drawing, a display
// format of the test's choosing, surfaces reported lost, and pitches wider
// than the rows.
#pragma once

#include <atomic>
#include <string>

#include "player/Surface.h"

namespace windowtest {

class FakeSurfaceDevice : public player::SurfaceDevice {
 public:
  std::atomic<bool> failOpen{false};
  std::atomic<bool> failPrimary{false};
  std::atomic<bool> failClipper{false};
  std::atomic<bool> failDisplayMode{false};
  std::atomic<bool> failPixelFormat{false};
  std::atomic<bool> failLock{false};
  std::atomic<bool> failBlt{false};       // every blit between off-screen surfaces
  std::atomic<bool> failPresent{false};   // blits into the primary surface
  std::atomic<bool> failGetDC{false};
  std::atomic<bool> losePrimary{false};  // the primary surface reports itself lost until restored
  // Off-screen creation fails for the n-th call from now (1 = the next), or
  // for every call when failEveryCreate is set; or for one size.
  std::atomic<int> failCreateAt{0};
  std::atomic<bool> failEveryCreate{false};
  std::atomic<int> failCreateWidth{0};
  std::atomic<int> extraPitch{0};  // bytes added to each row's pitch
  player::PixelFormatDesc format;  // set before use

  std::atomic<int> creates{0}, locks{0}, blts{0}, presents{0}, restores{0}, allocations{0};

  int32_t Open() override { return failOpen ? player::kSurfaceErrGeneric : player::kSurfaceOk; }
  int32_t GetDisplayFormat(player::PixelFormatDesc* out) override {
    *out = format;
    return player::kSurfaceOk;
  }
  int32_t CreatePrimary(player::ScreenImage* screen, std::unique_ptr<player::Surface>* out) override {
    if (failPrimary) return player::kSurfaceErrOutOfMemory;
    return SurfaceDevice::CreatePrimary(screen, out);
  }
  int32_t AttachClipper(player::Surface& p) override {
    return failClipper ? player::kSurfaceErrNoClipper : SurfaceDevice::AttachClipper(p);
  }
  int32_t GetDisplayMode(const player::Surface& p, int* w, int* h, int* pitch) override {
    return failDisplayMode ? player::kSurfaceErrGeneric : SurfaceDevice::GetDisplayMode(p, w, h, pitch);
  }
  int32_t CreateOffscreen(int w, int h, std::unique_ptr<player::Surface>* inout) override {
    ++creates;
    const int n = failCreateAt.load();
    if (n > 0 && failCreateAt.fetch_sub(1) == 1) return Fail(inout);
    if (failEveryCreate || (failCreateWidth != 0 && failCreateWidth == w)) return Fail(inout);
    const size_t before = *inout ? (*inout)->capacity() : 0;
    int32_t r = SurfaceDevice::CreateOffscreen(w, h, inout);
    if (r == player::kSurfaceOk && extraPitch > 0) {
      r = Shape(**inout, w, h, ((w * (*inout)->bytesPerPixel() + 3) & ~3) + extraPitch, format);
    }
    if (*inout && (*inout)->capacity() > before) ++allocations;
    return r;
  }
  int32_t GetPixelFormat(const player::Surface& s, player::PixelFormatDesc* out) override {
    return failPixelFormat ? player::kSurfaceErrGeneric : SurfaceDevice::GetPixelFormat(s, out);
  }
  int32_t Lock(player::Surface& s, uint8_t** bits, int* pitch) override {
    ++locks;
    return failLock ? player::kSurfaceErrSurfaceLost : SurfaceDevice::Lock(s, bits, pitch);
  }
  int32_t Blt(player::Surface& d, const player::Rect* dr, player::Surface& s, const player::Rect* sr) override {
    if (d.isPrimary()) {
      ++presents;
      if (failPresent) return player::kSurfaceErrGeneric;
    } else {
      ++blts;
      if (failBlt) return player::kSurfaceErrGeneric;
    }
    return SurfaceDevice::Blt(d, dr, s, sr);
  }
  int32_t GetDC(player::Surface& s, player::SurfacePainter* out) override {
    return failGetDC ? player::kSurfaceErrGeneric : SurfaceDevice::GetDC(s, out);
  }
  bool IsLost(const player::Surface& s) override {
    return (s.isPrimary() && losePrimary) || SurfaceDevice::IsLost(s);
  }
  int32_t Restore(player::Surface& s) override {
    ++restores;
    if (s.isPrimary()) losePrimary = false;
    return SurfaceDevice::Restore(s);
  }

  static player::PixelFormatDesc Format(int bits, uint32_t red, bool palette = false) {
    player::PixelFormatDesc f;
    f.bitCount = bits;
    f.redMask = red;
    f.palette = palette;
    f.rgb = !palette;
    return f;
  }

 private:
  int32_t Fail(std::unique_ptr<player::Surface>* inout) {
    inout->reset();
    return player::kSurfaceErrOutOfMemory;
  }
};

}  // namespace windowtest
