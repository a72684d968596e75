// What a window of blank cells costs: a 1920 x 1080 video window of 16 cells
// handed the engine's blank (704 x 480) for every channel once a render pass
// (33 ms), as the engine does while a recorder is gone or a recording has
// ended, for 5 s. Measured as the process's CPU time over those 5 s, the GUI
// thread's repaints included, against the same window idle for 5 s and the
// plain reference: the same blanks drawn as pictures, each one every pass.
//
// Last line: ratio= CPU of the blanks drawn as pictures / CPU of ours.
#include <QApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BenchChild.h"
#include "BenchWindow.h"
#include "player/RecorderTime.h"
#include "player/VideoWnd.h"

namespace {

constexpr int kChannels = 16, kW = bench::kD1Width, kH = bench::kD1Height, kSeconds = 5, kPassMs = 33;

// Process CPU seconds while `handBlank` (null: nothing) runs on a render
// thread every pass for kSeconds, the GUI thread running its loop meanwhile.
double CpuSecondsOver(QApplication& app, void (*handBlank)(player::CVideoWnd&, int), player::CVideoWnd& wnd) {
  std::atomic<bool> stop{false};
  const double start = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  std::thread render([&] {
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      if (handBlank != nullptr)
        for (int c = 0; c < kChannels; ++c) handBlank(wnd, c);
      next += std::chrono::milliseconds(kPassMs);
      std::this_thread::sleep_until(next);
    }
  });
  QTimer::singleShot(kSeconds * 1000, &app, [&] { app.quit(); });
  app.exec();
  stop = true;
  render.join();
  return bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
}

std::vector<uint8_t> blank;
const player::SystemTime blankTime = player::RecorderWallTime(0, 0);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // The engine's blank: luma 1, neutral chroma.
  blank.assign(kW * kH * 3 / 2, 128);
  std::fill(blank.begin(), blank.begin() + kW * kH, uint8_t{1});

  player::CVideoWnd wnd;
  bench::OpenWindow(wnd, kChannels);

  const double idle = CpuSecondsOver(app, nullptr, wnd);
  const double ours = CpuSecondsOver(
      app, [](player::CVideoWnd& w, int c) { w.ShowBlank(c, &blankTime, blank.data(), kW, kH); }, wnd);
  const double plain = CpuSecondsOver(
      app, [](player::CVideoWnd& w, int c) { w.ShowFrame(c, &blankTime, blank.data(), kW, kH); }, wnd);

  std::printf("window of %d blank cells for %d s, share of one core: idle %.2f %%, blanks handed on every pass "
              "%.2f %%, the same blanks drawn as pictures %.2f %%\n",
              kChannels, kSeconds, idle / kSeconds * 100, ours / kSeconds * 100, plain / kSeconds * 100);
  std::printf("ratio=%.3f\n", plain / ours);
  return 0;
}
