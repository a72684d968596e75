// The video window drawn from a render thread while the GUI thread changes
// its layout, size and drawing path: no race, no deadlock against a lock the
// caller holds around every picture, and the right pictures once it settles.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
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
  RenderThread(CVideoWnd* wnd, std::mutex* ringLock) : wnd(wnd), ringLock(ringLock) {
    for (int c = 0; c < 16; ++c) {
      const auto [cb, cr] = ChannelChroma(c);
      pictures[c] = c % 2 ? SolidI420(352, 240, 120, cb, cr) : SolidI420(704, 480, 120, cb, cr);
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
        wnd->ShowFrame(c, &t, pictures[c].data(), c % 2 ? 352 : 704, c % 2 ? 240 : 480);
        ++shown;
      }
    }
  }
  CVideoWnd* wnd;
  std::mutex* ringLock;
  std::vector<uint8_t> pictures[16];
  std::atomic<bool> stop{false};
  std::atomic<int> shown{0};
  std::thread thread;
};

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
