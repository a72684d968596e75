// The video window fed by the real engine: a four-channel recording (9 s, so
// that a slow machine still sees pictures of every channel) played
// through its render hook (under the engine's decoded-ring lock), each cell
// ending with the last picture its channel was handed and the recorder's
// wall time of that picture.
#include <gtest/gtest.h>

#include <mutex>

#include "FakeSurfaceDevice.h"
#include "WindowFixture.h"
#include "media/decode/ColorConvert.h"
#include "player/RecorderTime.h"
#include "player/VideoWnd.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using namespace player;
using namespace windowtest;

namespace {

// Hands each usable picture to the window first and then keeps a copy of it, so the test thread
// can later compare the screen with the picture its channel was given last.
class WindowEngine : public testsupport::RecordingEngine {
 public:
  explicit WindowEngine(CVideoWnd* wnd) : wnd_(wnd) {}
  // The engine is stopped here, while lock_ and last_ still exist. By the time the base destructor
  // ran they would be gone, and a late picture could no longer reach this override.
  ~WindowEngine() override { StopEngine(); }

  struct Last {
    std::vector<uint8_t> picture;
    uint64_t ts = 0;
    int w = 0, h = 0, shown = 0;
  };
  // Returns a copy made under lock_, so the caller can read the picture while newer ones replace
  // the stored one.
  Last LastOf(int channel) {
    std::lock_guard<std::mutex> g(lock_);
    return last_[channel];
  }

 protected:
  int32_t OnVideoFrame(int channel, uint64_t ts, const uint8_t* picture, int w, int h, int allBlank) override {
    RecordingEngine::OnVideoFrame(channel, ts, picture, w, h, allBlank);
    // Calls without a time or a picture, and channels outside last_[0..3], are passed over: they
    // neither reach the window nor count as shown.
    if (ts == 0 || picture == nullptr || channel < 0 || channel >= 4) return 1;
    const SystemTime t = RecorderWallTime(ts, GetTimeZoneOffset());
    wnd_->ShowFrame(channel, &t, picture, w, h);
    // Taken only after ShowFrame has returned, so lock_ is not held while the window works and
    // cannot form a lock cycle with the window's own locks.
    std::lock_guard<std::mutex> g(lock_);
    Last& l = last_[channel];
    l.picture.assign(picture, picture + media::I420PictureBytes(w, h));
    l.ts = ts, l.w = w, l.h = h, ++l.shown;
    return 1;
  }

 private:
  CVideoWnd* wnd_;
  std::mutex lock_;
  Last last_[4];
};

Mean InnerMeanOf(const std::vector<uint8_t>& i420, int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 4);
  media::I420ToRgb32(rgb.data(), i420.data(), w, h);
  // QImage uses the rgb buffer in place without copying it, so rgb has to outlive img.
  QImage img(rgb.data(), w, h, w * 4, QImage::Format_RGB32);
  return MeanColour(img, Inner(Rect{0, 0, w, h}));
}

}  // namespace

TEST(VideoWindowEngine, PlayedChannelsEndWithTheirLastPictureAndTime) {
  App();
  testsupport::TempDir dir;
  const auto recording = testsupport::WriteEngineRecording(dir.File("window.pvf"), testsupport::FourChannelPlan(3));
  ASSERT_FALSE(recording.path.empty());
  for (bool surfaces : {true, false}) {
    FakeSurfaceDevice device;
    CVideoWnd wnd(&device, [](const QString&, const QString&) {});
    wnd.resize(704, 480);
    wnd.Create(nullptr);
    wnd.SetUseDirectDraw(false);
    if (surfaces) wnd.SetUseDirectDraw(true);
    ASSERT_TRUE(wnd.SetChannelCount(4));
    ASSERT_EQ(wnd.DirectDrawActive(), surfaces);
    {
      WindowEngine engine(&wnd);
      ASSERT_EQ(engine.OpenFile(recording.path, 0), 1);
      ASSERT_TRUE(testsupport::RecordingEngine::WaitUntil([&] {
        for (int c = 0; c < 4; ++c)
          if (engine.LastOf(c).shown < 5) return false;
        return true;
      }));
      // Layout changes while pictures arrive.
      wnd.SetSplit(1, 2);
      wnd.SetSplit(4, 0);
      const int before = engine.LastOf(3).shown;
      // The count was read after both layout changes, so this waits for at least three further
      // pictures of channel 3 in the final layout.
      ASSERT_TRUE(testsupport::RecordingEngine::WaitUntil([&] { return engine.LastOf(3).shown > before + 2; }));
      // Playback ends before the screen is copied; otherwise a newer picture could arrive between
      // that copy and LastOf, and the two would show different moments.
      engine.Close();
      const QImage screen = wnd.ScreenImageCopy();
      SaveScreenshot(screen, std::string("engine_") + (surfaces ? "dd" : "gdi"));
      for (int c = 0; c < 4; ++c) {
        const WindowEngine::Last l = engine.LastOf(c);
        const Mean want = InnerMeanOf(l.picture, l.w, l.h);
        const Mean got = MeanColour(screen, Inner(wnd.CellRect(c)));
        EXPECT_NEAR(got.r, want.r, 4) << c << (surfaces ? " surfaces" : " gdi");
        EXPECT_NEAR(got.g, want.g, 4) << c;
        EXPECT_NEAR(got.b, want.b, 4) << c;
        // The recorder is 8 hours ahead of UTC; the PC's zone plays no part.
        const SystemTime t = RecorderWallTime(l.ts, 8 * 3600);
        EXPECT_EQ(wnd.LabelText(c, &t, true).toStdString(),
                  "CH" + std::to_string(c + 1) + " " + FormatRecorderTime(t, "%Y/%m/%d %H:%M:%S"));
        if (!surfaces) {
          EXPECT_EQ(wnd.PictureTime(c), t) << c;
        }
      }
    }
  }
}
