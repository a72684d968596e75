// How long a GUI call on the video window waits while the render thread draws.
// A thread draws 16 D1 (704 x 480) pictures into a 1920 x 1080 window back to
// back, as fast as it can; the GUI thread meanwhile changes the split, the
// page and the size, redraws and asks for the split, 60 times each, timing
// every call. The same calls are timed with nothing drawing as the plain
// reference: what a call takes beyond that is its wait for the window's locks.
//
// Prints, per kind of call, the longest call idle and busy and the longest
// wait in pictures' draw time. Last line: ratio= the longest layout call with
// the window idle / the longest while it draws (1: no wait at all; a wait of
// one picture, the least a call can wait for, gives about 0.5 here).
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "player/RecorderTime.h"
#include "player/VideoWnd.h"
#include "BenchWindow.h"

namespace {

constexpr int kW = bench::kD1Width, kH = bench::kD1Height, kChannels = 16, kCalls = 60;

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Call {
  const char* name;
  std::function<void(int)> run;
};

struct Times {
  double median = 0;
  double longest = 0;
};

// The median and longest of kCalls calls, in ms.
Times Measure(const Call& call) {
  std::vector<double> ms;
  for (int i = 0; i < kCalls; ++i) {
    const auto start = Clock::now();
    call.run(i);
    ms.push_back(Ms(Clock::now() - start));
    QCoreApplication::processEvents();
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const auto pictures = bench::D1Pictures(kChannels);
  const player::SystemTime t = player::RecorderWallTime(uint64_t{1464957296} * 1000000, 0);

  player::CVideoWnd wnd;
  bench::OpenWindow(wnd, kChannels);
  for (int c = 0; c < kChannels; ++c) wnd.ShowFrame(c, &t, pictures[c].data(), kW, kH);
  // A picture's draw time in the largest cells the calls make (split 4),
  // nothing else running; the pictures of the other pages are not drawn.
  wnd.SetSplit(4, 0);
  std::vector<double> passes;
  for (int r = 0; r < 20; ++r) {
    const auto start = Clock::now();
    for (int c = 0; c < kChannels; ++c) wnd.ShowFrame(c, &t, pictures[c].data(), kW, kH);
    passes.push_back(Ms(Clock::now() - start) / 4);
  }
  std::sort(passes.begin(), passes.end());
  const double picture = passes[passes.size() / 2];

  const Call calls[] = {
      {"split", [&](int i) { wnd.SetSplit(i % 2 ? 9 : 16, 0); }},
      {"page", [&](int) { wnd.SetSplit(4, -1); }},
      {"resize", [&](int i) { wnd.resize(1920 - 32 * (i % 3), 1080); }},
      {"redraw", [&](int) { wnd.Redraw(); }},
      {"query", [&](int) { wnd.GetSplit(nullptr, nullptr); }},
  };
  std::vector<Times> idle;
  for (const Call& call : calls) idle.push_back(Measure(call));

  std::atomic<bool> stop{false};
  std::atomic<int> drawn{0};
  std::thread render([&] {
    while (!stop.load()) {
      for (int c = 0; c < kChannels; ++c) {
        wnd.ShowFrame(c, &t, pictures[c].data(), kW, kH);
        ++drawn;
      }
    }
  });
  while (drawn.load() < 64) std::this_thread::yield();
  std::vector<Times> busy;
  const auto busyStart = Clock::now();
  for (const Call& call : calls) busy.push_back(Measure(call));
  const double busySeconds = Ms(Clock::now() - busyStart) / 1000;
  stop = true;
  render.join();

  std::printf("one D1 picture drawn into a cell of 4: %.2f ms; %d pictures drawn while the calls ran\n", picture,
              drawn.load());
  double idleMost = 0, busyMost = 0;
  for (size_t k = 0; k < busy.size(); ++k) {
    std::printf("%-7s idle: median %.2f ms, longest %.2f ms; while drawing: median %.2f ms, longest %.2f ms; "
                "waited at most %.1f pictures\n",
                calls[k].name, idle[k].median, idle[k].longest, busy[k].median, busy[k].longest,
                std::max(0.0, busy[k].longest - idle[k].longest) / picture);
    idleMost = std::max(idleMost, idle[k].longest);
    busyMost = std::max(busyMost, busy[k].longest);
  }
  std::printf("%d calls of each kind while drawing took %.2f s\n", kCalls, busySeconds);
  std::printf("ratio=%.3f\n", idleMost / busyMost);
  return 0;
}
