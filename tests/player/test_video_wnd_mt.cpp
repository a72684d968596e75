// The video window drawn from a render thread while the GUI thread changes
// its layout, size and drawing path: no race, no deadlock against a lock the
// caller holds around every picture, and the right pictures once it settles.
#include <gtest/gtest.h>

#include <QResizeEvent>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "FakeSurfaceDevice.h"
#include "WindowFixture.h"
#include "player/VideoWnd.h"
#include "support/Wait.h"

using namespace player;
using namespace windowtest;

namespace {

struct RenderThread {
  // Pictures of two sizes so the channel surface follows sizes too.
  // d1Only: every picture 704 x 480, the largest a recorder sends.
  RenderThread(CVideoWnd* wnd, std::mutex* ringLock, bool d1Only = false) : wnd(wnd), ringLock(ringLock) {
    for (int c = 0; c < 16; ++c) {
      const auto [cb, cr] = ChannelChroma(c);
      small[c] = c % 2 == 1 && !d1Only;
      pictures[c] = small[c] ? SolidI420(352, 240, 120, cb, cr) : SolidI420(704, 480, 120, cb, cr);
    }
    thread = std::thread([this] { Run(); });
  }
  ~RenderThread() {
    stop = true;
    thread.join();
  }
  void Run() {
    SystemTime t;
    t.wYear = 2016, t.wMonth = 6, t.wDay = 3, t.wHour = 12, t.wMinute = 34;
    while (!stop) {
      for (int c = 0; c < 16; ++c) {
        std::lock_guard<std::mutex> g(*ringLock);  // the engine's decoded-ring lock
        t.wSecond = static_cast<uint16_t>(shown % 60);
        wnd->ShowFrame(c, &t, pictures[c].data(), small[c] ? 352 : 704, small[c] ? 240 : 480);
        ++shown;
      }
    }
  }
  CVideoWnd* wnd;
  std::mutex* ringLock;
  std::vector<uint8_t> pictures[16];
  bool small[16] = {};
  std::atomic<bool> stop{false};
  std::atomic<int> shown{0};
  std::thread thread;
};

// A 640 x 480 window of `channels` drawing through the surfaces, with labels.
void OpenWithSurfaces(CVideoWnd& wnd, int channels) {
  wnd.resize(640, 480);
  wnd.Create(nullptr);
  wnd.SetUseDirectDraw(false);
  wnd.SetUseDirectDraw(true);
  ASSERT_TRUE(wnd.SetChannelCount(channels));
  wnd.EnableOverlay(true);
}

}  // namespace

TEST(VideoWindowThreads, LayoutChangesWhileTheRenderThreadDraws) {
  App();
  FakeSurfaceDevice device;
  QStringList boxes;
  CVideoWnd wnd(&device, [&](const QString& t, const QString&) { boxes << t; });
  wnd.resize(640, 480);
  wnd.Create(nullptr);
  wnd.SetUseDirectDraw(false);
  wnd.SetUseDirectDraw(true);
  ASSERT_TRUE(wnd.SetChannelCount(16));
  wnd.EnableOverlay(true);
  std::mutex ringLock;
  {
    RenderThread render(&wnd, &ringLock);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return render.shown.load() > 64; }));
    const int splits[] = {16, 9, 4, 1};
    for (int round = 0; round < 12; ++round) {
      const int before = render.shown.load();
      wnd.SetSplit(splits[round % 4], -1);
      wnd.SetSplit(splits[round % 4], -1);
      wnd.resize(640 + 32 * (round % 3), 480 - 16 * (round % 2));
      const Rect cell = wnd.CellRect(0);
      QTest::mouseDClick(&wnd, Qt::LeftButton, {}, QPoint(cell.left + 3, cell.top + 3));
      if (round % 3 == 0) wnd.SetUseDirectDraw(round % 2 == 1);
      if (round % 4 == 1) wnd.ResetPictures();
      if (round % 5 == 2) device.failLock = !device.failLock;
      wnd.SetShowTime(round % 2 == 0);
      wnd.SetTimeFormat(round % 2 ? QStringLiteral("%H:%M:%S") : QStringLiteral("%Y/%m/%d"));
      wnd.Redraw();
      QCoreApplication::processEvents();
      (void)wnd.ScreenImageCopy();
      ASSERT_TRUE(testsupport::WaitUntil([&] { return render.shown.load() > before + 32; })) << round;
    }
    device.failLock = false;
  }
  // Settled: every cell of the page shows its own channel.
  wnd.SetUseDirectDraw(true);
  ASSERT_TRUE(wnd.SetSplit(4, 1));
  for (int c = 0; c < 16; ++c) {
    SystemTime t;
    const auto [cb, cr] = ChannelChroma(c);
    const auto p = SolidI420(352, 240, 120, cb, cr);
    wnd.ShowFrame(c, &t, p.data(), 352, 240);
    wnd.ShowFrame(c, &t, p.data(), 352, 240);
  }
  const QImage screen = wnd.ScreenImageCopy();
  SaveScreenshot(screen, "threads_settled");
  for (int c = 4; c < 8; ++c) {
    const Mean m = MeanColour(screen, Inner(wnd.CellRect(c)));
    const auto [cb, cr] = ChannelChroma(c);
    const auto p = SolidI420(2, 2, 120, cb, cr);
    uint8_t rgb[16];
    ConverterForFormat(SURFACE_FORMAT_RGB32)(rgb, p.data(), 2, 2);
    EXPECT_NEAR(m.b, rgb[0], 2) << c;
    EXPECT_NEAR(m.g, rgb[1], 2) << c;
    EXPECT_NEAR(m.r, rgb[2], 2) << c;
  }
}

// A call of the GUI thread waits for the picture being drawn, not for the
// render thread to pause: with 16 D1 pictures drawn back to back, each layout
// call and each query sees at most a picture or two completed while it ran.
// Counted in pictures rather than timed, so that a loaded machine, which
// slows both threads alike, does not change the figure. The GUI thread's loop
// does not run meanwhile: its repaints would go through Qt's own painting
// threads, which the thread sanitizer cannot follow.
TEST(VideoWindowThreads, GuiCallsWaitOnlyForThePictureBeingDrawn) {
  App();
  FakeSurfaceDevice device;
  CVideoWnd wnd(&device, [](const QString&, const QString&) {});
  OpenWithSurfaces(wnd, 16);
  std::mutex ringLock;
  RenderThread render(&wnd, &ringLock, /*d1Only=*/true);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return render.shown.load() > 64; }));
  struct Call {
    const char* name;
    std::function<void(int)> run;
  };
  const Call calls[] = {
      {"split", [&](int i) { wnd.SetSplit(i % 2 ? 4 : 16, 0); }},
      {"page", [&](int) { wnd.SetSplit(4, -1); }},
      // Delivered at once, as the window system's resize is from the loop.
      {"resize", [&](int i) {
         const QSize size(640 + 16 * (i % 3), 480);
         QResizeEvent event(size, wnd.size());
         QCoreApplication::sendEvent(&wnd, &event);
       }},
      {"redraw", [&](int) { wnd.Redraw(); }},
      {"cell", [&](int i) { (void)wnd.CellRect(i % 16); }},
      {"picture", [&](int i) { (void)wnd.HasPicture(i % 16); }},
      {"split query", [&](int) { (void)wnd.GetSplit(nullptr, nullptr); }},
  };
  constexpr int kCalls = 40;
  for (const Call& call : calls) {
    std::vector<int> drawn;
    double longestMs = 0;
    for (int i = 0; i < kCalls; ++i) {
      // Each call is judged on the least of three tries: a try in which the
      // GUI thread was preempted just as it let go (the render thread it wakes
      // takes its core) counts the pictures drawn until it ran again.
      int least = INT_MAX;
      for (int attempt = 0; attempt < 3 && least > 1; ++attempt) {
        const int before = render.shown.load();
        const auto start = std::chrono::steady_clock::now();
        call.run(i);
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        longestMs = std::max(longestMs, ms.count());
        least = std::min(least, render.shown.load() - before);
      }
      drawn.push_back(least);
    }
    std::sort(drawn.begin(), drawn.end());
    std::printf("%-12s pictures drawn during a call: median %d, 3rd quartile %d, most %d; longest call %.1f ms\n",
                call.name, drawn[kCalls / 2], drawn[kCalls * 3 / 4], drawn.back(), longestMs);
    EXPECT_LE(drawn[kCalls / 2], 2) << call.name;
    EXPECT_LE(drawn[kCalls * 3 / 4], 8) << call.name;
  }
}

// Each open of a source starts a new render thread; labels laid out by an
// earlier one, or by the GUI thread's redraws, are drawn again by the next
// with the same text and font. A thread's fonts end with it, so the labels
// must be laid out anew, never drawn from what an ended thread left.
TEST(VideoWindowThreads, LabelsOfOneThreadAreNeverDrawnWithAnotherThreadsFonts) {
  App();
  FakeSurfaceDevice device;
  CVideoWnd wnd(&device, [](const QString&, const QString&) {});
  OpenWithSurfaces(wnd, 4);
  SystemTime t;
  t.wYear = 2016, t.wMonth = 6, t.wDay = 3, t.wHour = 12, t.wMinute = 34;
  const auto picture = SolidI420(352, 240, 120, 90, 160);
  for (int generation = 0; generation < 6; ++generation) {
    std::thread([&] {
      for (int c = 0; c < 4; ++c) wnd.ShowFrame(c, &t, picture.data(), 352, 240);
    }).join();
    if (generation % 2 == 1) wnd.Redraw();  // the GUI thread lays the labels out too
  }
  const QImage screen = wnd.ScreenImageCopy();
  SaveScreenshot(screen, "threads_labels_after_new_threads");
  // The label's text colour (0x80FFFF: yellow) is in the top-left corner of every cell.
  for (int c = 0; c < 4; ++c) {
    const Rect cell = wnd.CellRect(c);
    int yellow = 0;
    for (int y = cell.top; y < cell.top + 20; ++y)
      for (int x = cell.left; x < cell.left + 60; ++x) {
        const QRgb p = screen.pixel(x, y);
        if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 160) ++yellow;
      }
    EXPECT_GT(yellow, 20) << c;
  }
}

TEST(VideoWindowThreads, FailedSelfTestOnTheRenderThreadQueuesItsBox) {
  App();
  FakeSurfaceDevice device;
  QStringList boxes;
  CVideoWnd wnd(&device, [&](const QString& t, const QString&) { boxes << t; });
  wnd.resize(320, 240);
  wnd.Create(nullptr);
  ASSERT_TRUE(wnd.SetChannelCount(4));
  wnd.SetUseDirectDraw(false);
  wnd.SetUseDirectDraw(true);
  ASSERT_TRUE(wnd.SetSplit(4, 0));
  ASSERT_TRUE(wnd.DirectDrawActive());
  // The set-up reruns on the render thread after a failed blit; with the
  // self-test still to run there, it fails too (its copy is lost).
  device.setSelfTestDone(false);
  device.failBlt = true;
  std::mutex ringLock;
  {
    RenderThread render(&wnd, &ringLock);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return render.shown.load() > 64; }));
  }
  EXPECT_FALSE(wnd.DirectDrawActive());
  QCoreApplication::processEvents();
  ASSERT_GE(boxes.size(), 1);
  EXPECT_EQ(boxes[0], "Your graphic card does not fully support DirectDraw.");
}
