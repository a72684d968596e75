// One render pass of the video window: 16 D1 (704 x 480) pictures, each drawn
// into its cell of a 1920 x 1080 window's screen image, against a plain
// reference in the same run: libswscale converting each picture to 32-bit
// RGB at its cell's size, then QPainter::drawImage into a 1920 x 1080 image.
// Also prints the window's resident memory, against the same window with the
// per-channel picture buffers allocated up front.
//
// The last line, ratio=, is reference time / our time per pass (above 1:
// ours is faster), with labels drawn on every cell.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "player/RecorderTime.h"
#include "player/VideoWnd.h"
#include "BenchWindow.h"

namespace {

constexpr int kW = bench::kD1Width, kH = bench::kD1Height, kChannels = 16;

// Seconds per call: the median of 15 timed runs of `reps` calls.
double SecondsPerCall(const std::function<void()>& f, int reps) {
  for (int i = 0; i < reps; ++i) f();
  std::vector<double> runs;
  for (int r = 0; r < 15; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

double ResidentMiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<double>(resident) * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const auto pictures = bench::D1Pictures(kChannels);
  const player::SystemTime t = player::RecorderWallTime(uint64_t{1464957296} * 1000000, 0);

  const double rssBefore = ResidentMiB();
  auto* wnd = new player::CVideoWnd;
  bench::OpenWindow(*wnd, kChannels);
  auto pass = [&] {
    for (int c = 0; c < kChannels; ++c) wnd->ShowFrame(c, &t, pictures[c].data(), kW, kH);
  };
  pass();
  const double rssWindow = ResidentMiB() - rssBefore;

  const double oursLabels = SecondsPerCall(pass, 20);
  wnd->EnableOverlay(false);
  const double oursPlain = SecondsPerCall(pass, 20);
  wnd->SetUseDirectDraw(false);
  pass();
  const double oursGdi = SecondsPerCall(pass, 20);
  const double rssWithGdi = ResidentMiB() - rssBefore;
  wnd->SetUseDirectDraw(true);
  wnd->SetSplit(kChannels, 0);

  // The reference: swscale to the cell's size, then drawImage.
  QImage screen(1920, 1080, QImage::Format_RGB32);
  screen.fill(Qt::black);
  player::Rect cells[16];
  bool visible[16];
  player::ComputeLayout(1920, 1080, 16, 0, 16, cells, visible);
  std::vector<QImage> scaled;
  std::vector<SwsContext*> sws;
  for (int c = 0; c < kChannels; ++c) {
    scaled.emplace_back(cells[c].Width(), cells[c].Height(), QImage::Format_RGB32);
    sws.push_back(sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, cells[c].Width(), cells[c].Height(), AV_PIX_FMT_BGRA,
                                 SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
  }
  auto reference = [&] {
    QPainter p(&screen);
    for (int c = 0; c < kChannels; ++c) {
      const uint8_t* pic = pictures[c].data();
      const uint8_t* planes[3] = {pic, pic + kW * kH, pic + kW * kH * 5 / 4};
      const int strides[3] = {kW, kW / 2, kW / 2};
      uint8_t* dst[1] = {scaled[c].bits()};
      const int dstStrides[1] = {static_cast<int>(scaled[c].bytesPerLine())};
      sws_scale(sws[c], planes, strides, 0, kH, dst, dstStrides);
      p.drawImage(QPoint(cells[c].left, cells[c].top), scaled[c]);
    }
    benchmark::DoNotOptimize(screen.constBits());
  };
  const double ref = SecondsPerCall(reference, 20);
  for (SwsContext* s : sws) sws_freeContext(s);
  delete wnd;

  // The same window with the 16 channels' I420 and 24-bit picture buffers and
  // the GDI buffer of 1920 x 1088 allocated and filled up front, and a
  // channel surface of 1920 x 1088 (32-bit) with back and primary images.
  const double rssBeforeUpFront = ResidentMiB();
  std::vector<std::vector<uint8_t>> upFront;
  for (int c = 0; c < kChannels; ++c) {
    upFront.emplace_back(1920 * 1088 * 3 / 2, 0);
    std::fill(upFront.back().begin() + 1920 * 1088, upFront.back().end(), 128);
    upFront.emplace_back(1920 * 1088 * 3, 0);
  }
  upFront.emplace_back(1920 * 1088 * 3, 0);
  upFront.emplace_back(1920 * 1088 * 4, 10);
  upFront.emplace_back(1920 * 1080 * 4, 10);
  upFront.emplace_back(1920 * 1080 * 4, 10);
  for (auto& b : upFront) benchmark::DoNotOptimize(b.data());
  const double rssUpFront = ResidentMiB() - rssBeforeUpFront;

  std::printf("resident memory, 16 x D1 in a 1920 x 1080 window: %.1f MiB through surfaces, %.1f MiB after GDI "
              "drawing too; with every buffer allocated up front: %.1f MiB\n",
              rssWindow, rssWithGdi, rssUpFront);
  std::printf("one pass of 16 x D1: surfaces with labels %.2f ms, without labels %.2f ms, GDI with glyph row "
              "%.2f ms; reference (swscale to the cell + drawImage) %.2f ms\n",
              oursLabels * 1e3, oursPlain * 1e3, oursGdi * 1e3, ref * 1e3);
  std::printf("ratio=%.3f\n", ref / oursLabels);
  return 0;
}
