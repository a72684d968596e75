// Throughput of the colour converters next to libswscale's yuv420p conversion
// to the same pixel format (full-range input, same run, same pictures), and a
// check that each converter's output equals the scalar reference.
// The last line, ratio=, is ours / libswscale for 32-bit RGB at 704x480.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "media/decode/ColorConvert.h"
#include "media/base/DecoderSlot.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// One converter with its libswscale counterpart. The convert arguments are destination, source,
// width and height.
struct Format {
  const char* name;
  media::PixelLayout layout;
  void (*convert)(uint8_t*, const uint8_t*, int32_t, int32_t);
  AVPixelFormat swsFormat;
  bool bottomUp;
};

// FFmpeg names packed 24-bit and 32-bit formats by byte order in memory, so Rgb24 and Rgb32, with
// blue in the first byte, pair with BGR24 and BGR0.
const Format kFormats[] = {
    {"I420ToRgb555", media::PixelLayout::Rgb555, media::I420ToRgb555, AV_PIX_FMT_RGB555LE, false},
    {"I420ToRgb565", media::PixelLayout::Rgb565, media::I420ToRgb565, AV_PIX_FMT_RGB565LE, false},
    {"I420ToBgr565", media::PixelLayout::Bgr565, media::I420ToBgr565, AV_PIX_FMT_BGR565LE, false},
    {"I420ToRgb24", media::PixelLayout::Rgb24, media::I420ToRgb24, AV_PIX_FMT_BGR24, false},
    {"I420ToRgb24BottomUp", media::PixelLayout::Rgb24BottomUp, media::I420ToRgb24BottomUp, AV_PIX_FMT_BGR24, true},
    {"I420ToRgb32", media::PixelLayout::Rgb32, media::I420ToRgb32, AV_PIX_FMT_BGR0, false},
};

// Megapixels per second: the best of several rounds of about 50 ms each, so
// that a neighbour's burst on a shared machine costs one round, not the run.
double MegapixelsPerSecond(int w, int h, const std::function<void()>& run) {
  run();  // warm caches and lazy set-up
  double best = 0;
  for (int round = 0; round < 7; ++round) {
    int n = 0;
    const auto start = Clock::now();
    auto now = start;
    // The clock is read after each whole run, so a round has at least one run and divides by the
    // time really taken, not by 50 ms. At 704x480, 100 runs in 0.05 s are 33.792 megapixels, or
    // 675.84 MP/s.
    do {
      run();
      ++n;
      now = Clock::now();
    } while (now - start < std::chrono::milliseconds(50));
    const double seconds = std::chrono::duration<double>(now - start).count();
    best = std::max(best, double(w) * h * n / seconds / 1e6);
  }
  return best;
}

}  // namespace

int main() {
  media::BuildColorTables();
  std::printf("converter path: %s\n",
              media::BestConvertPath() == media::ConvertPath::Avx2   ? "AVX2"
              : media::BestConvertPath() == media::ConvertPath::Ssse3 ? "SSSE3"
              : media::BestConvertPath() == media::ConvertPath::Sse2 ? "SSE2"
                                                                     : "reference");
  const struct {
    int w, h;
  } sizes[] = {{704, 480}, {1920, 1088}};
  double ratio = 0;
  bool allIdentical = true;
  for (auto s : sizes) {
    std::vector<uint8_t> pic(media::I420PictureBytes(s.w, s.h));
    // The fixed seed gives the same picture on every run, and all formats of one size convert that
    // same picture.
    std::mt19937 rng(7);
    for (auto& b : pic) b = uint8_t(rng());
    for (const Format& f : kFormats) {
      const int bpp = media::BytesPerPixel(f.layout);
      const size_t rowBytes = size_t(s.w) * bpp;
      // ref starts at 0x55 and ours at zero, so a byte that both converters leave unwritten shows
      // as a mismatch.
      std::vector<uint8_t> ours(rowBytes * s.h), ref(rowBytes * s.h, 0x55), theirs(rowBytes * s.h);

      media::ConvertI420(f.layout, media::ConvertPath::Reference, ref.data(), pic.data(), s.w, s.h);
      f.convert(ours.data(), pic.data(), s.w, s.h);
      const bool identical = ours == ref;
      allIdentical = allIdentical && identical;
      const double oursMps = MegapixelsPerSecond(s.w, s.h, [&] {
        f.convert(ours.data(), pic.data(), s.w, s.h);
        benchmark::DoNotOptimize(ours.data());
      });

      SwsContext* sws = sws_getContext(s.w, s.h, AV_PIX_FMT_YUV420P, s.w, s.h, f.swsFormat, SWS_POINT, nullptr,
                                       nullptr, nullptr);
      const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
      // The two 1s select full range for input and output; brightness 0 and 1 << 16, which is 1.0
      // in 16.16 fixed point, leave the picture unadjusted.
      sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
      // The planes lie back to back: at 704x480 luma takes 337920 bytes and each chroma plane a
      // quarter of that, so they start at 0, 337920 and 422400.
      const uint8_t* srcPlanes[3] = {pic.data(), pic.data() + size_t(s.w) * s.h,
                                     pic.data() + size_t(s.w) * s.h * 5 / 4};
      const int srcStrides[3] = {s.w, s.w / 2, s.w / 2};
      // For bottom-up output libswscale starts at the last row and steps back by a negative
      // stride. With 24-bit pixels at 704x480 a row is 2112 bytes and the last one starts at
      // 1011648.
      uint8_t* dstPlanes[1] = {f.bottomUp ? theirs.data() + rowBytes * (s.h - 1) : theirs.data()};
      const int dstStrides[1] = {f.bottomUp ? -int(rowBytes) : int(rowBytes)};
      const double swsMps = MegapixelsPerSecond(s.w, s.h, [&] {
        sws_scale(sws, srcPlanes, srcStrides, 0, s.h, dstPlanes, dstStrides);
        benchmark::DoNotOptimize(theirs.data());
      });
      sws_freeContext(sws);

      std::printf("%-20s %4dx%-4d  ours %8.1f MP/s  libswscale %8.1f MP/s  x%.2f  identical to reference: %s\n",
                  f.name, s.w, s.h, oursMps, swsMps, oursMps / swsMps, identical ? "yes" : "NO");
      // Above 1 means the converter here is the faster one.
      if (f.layout == media::PixelLayout::Rgb32 && s.w == 704) ratio = oursMps / swsMps;
    }
  }
  std::printf("all identical to reference: %s\n", allIdentical ? "yes" : "NO");
  std::printf("ratio=%.3f\n", ratio);
  // Only a mismatch with the reference fails the run; speed doesn't affect the exit code.
  return allIdentical ? 0 : 1;
}
