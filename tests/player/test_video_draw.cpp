// Pictures drawn into the video window and read back from its screen image:
// each channel in its cell at every split and page, through the surfaces and
// through GDI-style drawing, with every set-up and drawing failure falling
// back to GDI, and bad input drawing nothing.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <functional>
#include <map>

#include "FakeSurfaceDevice.h"
#include "WindowFixture.h"
#include "media/decode/ColorConvert.h"
#include "player/RecorderTime.h"
#include "player/VideoWnd.h"

using namespace player;
using namespace windowtest;

namespace {

// Sends synthetic or decoded pictures to a CVideoWnd and judges the result by reading its screen
// image back. Each channel has its own hue, so the mean colour of a cell tells which channel was
// drawn there. The WindowDrawing fixture opens the window on a fake device whose calls can be made
// to fail, and most checks run as Open, ShowAll, then ExpectPage on a copy of the image. The same
// cells are expected with surfaces and with GDI, which is also where the window lands when a
// set-up fails.
struct Picture {
  std::vector<uint8_t> i420;
  int w = 0, h = 0;
  Mean inner;  // mean colour of the picture's inner part, as the converters give it
};

// Takes the picture through the decoder's own colour conversion, so a reference mean differs from
// the screen only by scaling and display format. The QImage borrows the rgb buffer without copying
// it, so both have to live until the mean is taken.
Mean InnerMeanOf(const std::vector<uint8_t>& i420, int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 4);
  media::I420ToRgb32(rgb.data(), i420.data(), w, h);
  QImage img(rgb.data(), w, h, w * 4, QImage::Format_RGB32);
  return MeanColour(img, Inner(Rect{0, 0, w, h}));
}

// Channel i shows a fixture stream (D1 on every fourth channel) in its own hue.
const std::vector<Picture>& ChannelPictures() {
  // Built on the first call and kept for the rest of the run, so the streams are prepared once and
  // not for each test.
  static std::vector<Picture> pictures = [] {
    static const char* streams[4] = {"ch0_352x240.h264", "ch1_352x240.h264", "ch2_352x240.h264",
                                     "ch0_704x480.h264"};
    std::vector<Picture> out(16);
    for (int c = 0; c < 16; ++c) {
      out[c].i420 = TintedFixturePicture(streams[c % 4], c, &out[c].w, &out[c].h);
      out[c].inner = InnerMeanOf(out[c].i420, out[c].w, out[c].h);
    }
    return out;
  }();
  return pictures;
}

double Distance(const Mean& a, const Mean& b) {
  return std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b));
}

// The channel whose picture a cell of the screen image shows (-1: black or none).
int ChannelShownIn(const QImage& screen, const Rect& cell) {
  const Mean m = MeanColour(screen, Inner(cell));
  // The blank 0x0A0A0A sums to 30, so a limit of 40 takes both it and true black as empty.
  if (m.r + m.g + m.b < 40) return -1;  // black, or the surfaces' blank 0x0A0A0A
  int best = -1;
  double bestDistance = 1e9;
  for (int c = 0; c < 16; ++c) {
    const double d = Distance(m, ChannelPictures()[c].inner);
    if (d < bestDistance) best = c, bestDistance = d;
  }
  // The nearest channel counts only within a distance of 12. Any other colour gives -2, which
  // matches neither a channel nor an empty cell, so a mixed or wrongly converted picture fails
  // instead of passing as its closest neighbour.
  return bestDistance < 12 ? best : -2;
}

SystemTime TimeOf(int y, int mo, int d, int h, int mi, int s) {
  SystemTime t;
  t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s;
  return t;
}

class WindowDrawing : public ::testing::Test {
 protected:
  void SetUp() override { App(); }

  // A window of 704 x 480 with `count` channels; surfaces set up when asked.
  void Open(int count, bool surfaces, int width = 704, int height = 480) {
    // Message boxes are recorded as "text|caption" instead of being opened, which would stop the
    // test run.
    wnd = std::make_unique<CVideoWnd>(devicePtr.get(), [this](const QString& t, const QString& c) {
      boxes << t + "|" + c;
    });
    wnd->resize(width, height);
    wnd->Create(nullptr);
    // Direct drawing is switched off first, so each window starts from the same state. Switching
    // it on only asks for the surfaces; SetChannelCount, as a layout change, then sets them up.
    // Device failures therefore have to be arranged before Open is called.
    wnd->SetUseDirectDraw(false);
    if (surfaces) wnd->SetUseDirectDraw(true);
    ASSERT_TRUE(wnd->SetChannelCount(count));
  }

  void ShowAll(int count) {
    const SystemTime t = TimeOf(2016, 6, 3, 12, 34, 56);
    for (int c = 0; c < count; ++c) {
      const Picture& p = ChannelPictures()[c];
      wnd->ShowFrame(c, &t, p.i420.data(), p.w, p.h);
    }
  }

  // Every cell of the page shows its own channel and nothing else shows.
  void ExpectPage(const QImage& screen, int count, const std::string& what) {
    for (int c = 0; c < count; ++c) {
      // Channels of other pages have no cell to look at, though their pictures were sent too.
      if (!wnd->VisibleOnPage(c)) continue;
      EXPECT_EQ(ChannelShownIn(screen, wnd->CellRect(c)), c) << what << " channel " << c;
    }
  }

  // A fresh device, the window that used the old one gone first.
  void NewDevice() {
    wnd.reset();
    devicePtr = std::make_unique<FakeSurfaceDevice>();
  }
  // Declared before wnd so that it is destroyed after it: the window holds a plain pointer to this
  // device.
  std::unique_ptr<FakeSurfaceDevice> devicePtr = std::make_unique<FakeSurfaceDevice>();
  FakeSurfaceDevice& device() { return *devicePtr; }
  std::unique_ptr<CVideoWnd> wnd;
  QStringList boxes;
};

TEST_F(WindowDrawing, EveryChannelInItsCellAtEverySplitAndPage) {
  for (bool surfaces : {true, false}) {
    Open(16, surfaces);
    ASSERT_EQ(wnd->DirectDrawActive(), surfaces);
    struct Case {
      // Pages needed for 16 channels: a 9-split shows eight to a page and needs two, a 4-split
      // needs four.
      int split, pages;
    } cases[] = {{16, 1}, {9, 2}, {4, 4}, {1, 16}};
    for (const Case& c : cases) {
      for (int page = 0; page < c.pages; ++page) {
        ASSERT_TRUE(wnd->SetSplit(c.split, page));
        // All 16 channels are sent on each page, so pictures of hidden channels must leave the
        // visible cells alone.
        ShowAll(16);
        const QImage screen = wnd->ScreenImageCopy();
        const std::string what = (surfaces ? "surfaces" : "gdi") + std::string(" split ") +
                                 std::to_string(c.split) + " page " + std::to_string(page);
        ExpectPage(screen, 16, what);
        if (page == 0 || c.split == 9) SaveScreenshot(screen, "draw_" + std::string(surfaces ? "dd" : "gdi") +
                                                                  "_split" + std::to_string(c.split) + "_page" +
                                                                  std::to_string(page));
        // Cells of a 9-split page of 16 channels: the ninth stays dark.
        if (c.split == 9) {
          Rect cells[16];
          bool visible[16];
          // CellRect serves the channels of the window, so the rectangle of the unused ninth cell
          // is computed separately for the same 704 x 480.
          ComputeLayout(704, 480, 9, 0, 9, cells, visible);
          EXPECT_EQ(ChannelShownIn(screen, cells[8]), -1) << what;
        }
      }
    }
  }
}

TEST_F(WindowDrawing, DoubleClickEnlargesAPictureAndReturns) {
  for (bool surfaces : {true, false}) {
    Open(4, surfaces);
    ShowAll(4);
    const Rect cell = wnd->CellRect(2);
    // The point lies 10 pixels inside the cell, clear of its border, so the click belongs to
    // channel 2 alone.
    QTest::mouseDClick(wnd.get(), Qt::LeftButton, {}, QPoint(cell.left + 10, cell.top + 10));
    ShowAll(4);
    QImage screen = wnd->ScreenImageCopy();
    // Channel 2 must now cover the full window although all four channels were sent again.
    EXPECT_EQ(ChannelShownIn(screen, Rect{0, 0, 704, 480}), 2);
    SaveScreenshot(screen, std::string("draw_enlarged_") + (surfaces ? "dd" : "gdi"));
    // The enlarged picture fills the window, so any point in it returns to the split; (10, 10)
    // would be in channel 0's cell otherwise.
    QTest::mouseDClick(wnd.get(), Qt::LeftButton, {}, QPoint(10, 10));
    ShowAll(4);
    screen = wnd->ScreenImageCopy();
    ExpectPage(screen, 4, surfaces ? "back dd" : "back gdi");
  }
}

TEST_F(WindowDrawing, EachDisplayFormatAndPitchDrawsTheSameCells) {
  struct Case {
    int bits;
    uint32_t red;
    int extraPitch;
  } cases[] = {{32, 0xFF0000, 0}, {24, 0xFF0000, 0}, {16, 0xF800, 0}, {16, 0x001F, 0},
               {15, 0x7C00, 0},   {32, 0xFF0000, 64}, {16, 0xF800, 128}, {24, 0xFF0000, 4}};
  // Channel 3 is D1: 704 pixels of 16 bits with 128 bytes more are rows 1536 bytes apart.
  for (const Case& c : cases) {
    // Format and pitch are set before Open, because the surfaces are made for them during its
    // set-up. Each case opens a new window on the same device.
    device().format = FakeSurfaceDevice::Format(c.bits, c.red);
    device().extraPitch = c.extraPitch;
    Open(4, true);
    ASSERT_TRUE(wnd->DirectDrawActive()) << c.bits;

    ShowAll(4);
    ExpectPage(wnd->ScreenImageCopy(), 4, "format " + std::to_string(c.bits) + "/" + std::to_string(c.red) +
                                               " pitch +" + std::to_string(c.extraPitch));
  }
}

TEST_F(WindowDrawing, SetUpFailuresFallBackToGdi) {
  // Each case breaks one step of the set-up and names the error that must remain. failCreateAt
  // picks the offscreen surface by its number: the first belongs to the self-test, the third is
  // the channel surface and the fourth the back surface. A failure to open the device leaves no
  // text.
  struct Case {
    const char* name;
    std::function<void(FakeSurfaceDevice&)> inject;
    std::string error;
  } cases[] = {
      {"open", [](FakeSurfaceDevice& d) { d.failOpen = true; }, ""},
      {"primary", [](FakeSurfaceDevice& d) { d.failPrimary = true; }, SurfaceErrorText(kSurfaceErrOutOfMemory)},
      {"clipper", [](FakeSurfaceDevice& d) { d.failClipper = true; }, SurfaceErrorText(kSurfaceErrNoClipper)},
      {"mode", [](FakeSurfaceDevice& d) { d.failDisplayMode = true; }, SurfaceErrorText(kSurfaceErrGeneric)},
      {"format call", [](FakeSurfaceDevice& d) { d.failPixelFormat = true; }, SurfaceErrorText(kSurfaceErrGeneric)},
      {"palette", [](FakeSurfaceDevice& d) { d.format = FakeSurfaceDevice::Format(8, 0, true); },
       "Not support palette mode."},
      {"16-bit 0x7C00", [](FakeSurfaceDevice& d) { d.format = FakeSurfaceDevice::Format(16, 0x7C00); },
       "Unknown pixel format"},
      {"self-test surface", [](FakeSurfaceDevice& d) { d.failCreateAt = 1; },
       SurfaceErrorText(kSurfaceErrOutOfMemory)},
      {"channel surface", [](FakeSurfaceDevice& d) { d.failCreateAt = 3; }, "Failed to create video surface."},
      {"back surface", [](FakeSurfaceDevice& d) { d.failCreateAt = 4; }, "Failed to create back surface."},
  };
  for (const Case& c : cases) {
    // A new device starts with no failure set and its creation count at zero, which the
    // failCreateAt numbers rely on.
    NewDevice();
    c.inject(device());
    Open(4, true);
    EXPECT_FALSE(wnd->DirectDrawActive()) << c.name;
    EXPECT_EQ(wnd->LastError(), c.error) << c.name;
    // The window must remain usable after the failure, so the same pictures are expected through
    // GDI.
    ShowAll(4);
    ExpectPage(wnd->ScreenImageCopy(), 4, c.name);
  }
}

TEST_F(WindowDrawing, FailedSelfTestShowsOneBoxAfterTheSetUpAndDrawsWithGdi) {
  device().failBlt = true;  // the self-test's copy never arrives
  Open(4, true);
  EXPECT_FALSE(wnd->DirectDrawActive());
  EXPECT_TRUE(boxes.isEmpty());  // queued, never opened inside the set-up
  // The box waits in the event queue, so it appears only once events are processed.
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0], "Your graphic card does not fully support DirectDraw.|Display error");
  ShowAll(4);
  ExpectPage(wnd->ScreenImageCopy(), 4, "after self-test");
  // Switched off and on, the set-up runs without a second test.
  device().failBlt = false;
  wnd->SetUseDirectDraw(false);
  wnd->SetUseDirectDraw(true);
  // Switching on only asks for the surfaces again; Redraw is what sets them up here.
  wnd->Redraw();
  EXPECT_TRUE(wnd->DirectDrawActive());
  QCoreApplication::processEvents();
  // Still the one box from before: neither the switch nor the second set-up added another.
  EXPECT_EQ(boxes.size(), 1);
}

TEST_F(WindowDrawing, DrawingFailuresSetTheSurfacesUpAgain) {
  Open(4, true);
  ASSERT_TRUE(wnd->DirectDrawActive());
  ShowAll(4);
  // A failed lock drops the picture and releases the surfaces; the next
  // picture finds them missing and sets them up again, the one after draws.
  device().failLock = true;
  // One picture is enough to meet the failing lock; the others would only repeat the loss.
  ShowAll(1);
  device().failLock = false;
  ShowAll(4);
  ShowAll(4);
  EXPECT_TRUE(wnd->DirectDrawActive());
  ExpectPage(wnd->ScreenImageCopy(), 4, "after lock failure");
  // A failed blit into the back surface sets up again at once.
  device().failBlt = true;
  ShowAll(1);
  device().failBlt = false;
  // One round is enough here, unlike after the lock failure, because the surfaces are already back
  // when these pictures arrive.
  ShowAll(4);
  ExpectPage(wnd->ScreenImageCopy(), 4, "after blit failure");
  // A lost primary surface is restored before use; a lost channel surface
  // refuses its lock and the surfaces are set up again.
  device().losePrimary = true;
  ShowAll(4);
  // Four pictures were drawn, but the primary was lost once and must be restored once.
  EXPECT_EQ(device().restores.load(), 1);
  ExpectPage(wnd->ScreenImageCopy(), 4, "after lost primary");
  // A channel surface that cannot follow a new size records why and drops it.
  device().failCreateWidth = 176;
  const auto small = SolidI420(176, 120, 120, 40, 40);
  const SystemTime t = TimeOf(2020, 1, 1, 0, 0, 0);
  wnd->ShowFrame(0, &t, small.data(), 176, 120);
  EXPECT_EQ(wnd->LastError(), "Failed to create channel surface.");
  // Creation must work again before the next round, since the dropped channel surface has to be
  // made anew.
  device().failCreateWidth = 0;
  ShowAll(4);
  ExpectPage(wnd->ScreenImageCopy(), 4, "after channel surface failure");
}

TEST_F(WindowDrawing, BadInputDrawsNothingWrong) {
  for (bool surfaces : {true, false}) {
    Open(4, surfaces);
    ShowAll(4);
    const QImage before = wnd->ScreenImageCopy();
    const SystemTime t = TimeOf(2016, 6, 3, 12, 34, 56);
    // Holds 64 * 64 * 3 / 2 = 6144 bytes, far less than most of the sizes claimed below would
    // need.
    const auto big = SolidI420(64, 64, 200, 128, 128);
    // I420 halves both sides for its colour planes, so odd widths and heights are refused along
    // with zero, negative and too large ones. Channels -1 and 16 lie outside the range altogether,
    // while 4 and 9 are merely beyond the four opened. The null case has a valid size, so the
    // pointer itself has to be checked.
    struct Case {
      int channel, w, h;
      bool null;
    } cases[] = {{0, 0, 0, false}, {0, 353, 240, false}, {0, 352, 241, false}, {0, -2, 240, false},
                 {16, 64, 64, false}, {-1, 64, 64, false}, {4, 64, 64, false}, {9, 64, 64, false},
                 {0, 64, 64, true}, {0, 8192, 64, false}};
    for (const Case& c : cases) {
      // Sizes are refused before a byte of the (short) buffer is read.
      wnd->ShowFrame(c.channel, &t, c.null ? nullptr : big.data(), c.w, c.h);
    }
    // The full image is compared, since a stray picture might land in any cell.
    EXPECT_TRUE(wnd->ScreenImageCopy() == before) << surfaces;
  }
}

TEST_F(WindowDrawing, OversizedPicturesOnlyThroughSurfaces) {
  const auto huge = SolidI420(2048, 1536, 180, 60, 200);
  const SystemTime t = TimeOf(2016, 6, 3, 12, 34, 56);
  const Mean expected = InnerMeanOf(huge, 2048, 1536);
  for (bool surfaces : {true, false}) {
    Open(1, surfaces);
    wnd->ShowFrame(0, &t, huge.data(), 2048, 1536);
    const Mean m = MeanColour(wnd->ScreenImageCopy(), Inner(Rect{0, 0, 704, 480}));
    // The comparison has to hold with surfaces and fail without them: through GDI a picture of
    // 2048 x 1536 must not appear at all.
    EXPECT_EQ(Distance(m, expected) < 4, surfaces);
  }
}

TEST_F(WindowDrawing, LabelsCarryTheChannelAndTheRecordersWallTime) {
  Open(4, true);
  wnd->EnableOverlay(true);
  // Luma 0 with neutral chroma is black, so bright pixels in the cells can come only from the
  // labels.
  const auto black = SolidI420(352, 240, 0, 128, 128);
  const SystemTime t = RecorderWallTime(uint64_t{1464957296} * 1000000, RecorderZoneOffset(0));
  for (int c = 0; c < 4; ++c) wnd->ShowFrame(c, &t, black.data(), 352, 240);
  EXPECT_EQ(wnd->LabelText(0, &t, true), "CH1 2016/06/03 12:34:56");
  // With the last argument false the time is left out, but the space after the channel stays. A
  // time that was never set gives the same form.
  EXPECT_EQ(wnd->LabelText(3, &t, false), "CH4 ");
  SystemTime none;
  EXPECT_EQ(wnd->LabelText(0, &none, true), "CH1 ");
  const QImage screen = wnd->ScreenImageCopy();
  SaveScreenshot(screen, "draw_labels");
  // Pale yellow text near each cell's top-left corner, nothing of it further down.
  for (int c = 0; c < 4; ++c) {
    const Rect cell = wnd->CellRect(c);
    int yellow = 0, below = 0;
    for (int y = cell.top; y < cell.bottom; ++y)
      for (int x = cell.left; x < cell.right; ++x) {
        const QRgb px = screen.pixel(x, y);
        // Pale yellow means strong red and green with a middling blue. The conditional picks one
        // of the two counters and the increment applies to that one: rows up to 23 below the
        // cell's top count as label, later ones as stray text.
        if (qRed(px) > 200 && qGreen(px) > 200 && qBlue(px) > 100 && qBlue(px) < 160) (y < cell.top + 24 ? yellow : below)++;
      }
    EXPECT_GT(yellow, 20) << c;
    EXPECT_EQ(below, 0) << c;
  }
  // Without the overlay no label is drawn.
  wnd->EnableOverlay(false);
  // Setting the split lays the window out anew before the pictures are sent without labels.
  ASSERT_TRUE(wnd->SetSplit(4, 0));
  for (int c = 0; c < 4; ++c) wnd->ShowFrame(c, &t, black.data(), 352, 240);
  const Mean m = MeanColour(wnd->ScreenImageCopy(), Rect{0, 0, 352, 240});
  // The limit lies below the 30 of the blank colour, so the cell must show the black picture and
  // not an empty background.
  EXPECT_LT(m.r + m.g + m.b, 10);
}

TEST_F(WindowDrawing, GdiPicturesCarryTheChannelAndWallTimeInGlyphs) {
  Open(2, false);
  // Page 1 of a 1-split gives channel 1 the full 704 x 480, exactly the picture's size. Nothing is
  // scaled, so the glyphs can be compared pixel by pixel.
  ASSERT_TRUE(wnd->SetSplit(1, 1));
  const auto dark = SolidI420(704, 480, 0, 128, 128);
  // 2016-06-03 12:34:56 UTC on a recorder eight hours ahead.
  const SystemTime t = RecorderWallTime(uint64_t{1464957296} * 1000000, RecorderZoneOffset(32));
  wnd->ShowFrame(1, &t, dark.data(), 704, 480);
  const QImage screen = wnd->ScreenImageCopy();
  SaveScreenshot(screen, "draw_gdi_glyph_row");
  // What the row must read, painted from the glyphs straight into the picture.
  GlyphSet glyphs;
  for (int i = 0; i < kGlyphCount; ++i) LoadDigitGlyph(&glyphs[i], i);
  SystemTime want;
  want.wYear = 2016, want.wMonth = 6, want.wDay = 3, want.wHour = 20, want.wMinute = 34, want.wSecond = 56;
  std::vector<uint8_t> rgb(704 * 480 * 3);
  media::I420ToRgb24BottomUp(rgb.data(), dark.data(), 704, 480);
  DrawTimeGlyphs(glyphs, 1, want, 1, rgb.data(), 704, 480);
  int differing = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 704; ++x) {
      // The reference is stored bottom row first, so screen row 0 is buffer row 479. Its bytes are
      // blue, green, red, hence the reversed order when the colour is put together.
      const uint8_t* p = &rgb[(static_cast<size_t>(479 - y) * 704 + x) * 3];
      differing += screen.pixel(x, y) != qRgb(p[2], p[1], p[0]);
    }
  EXPECT_EQ(differing, 0);
  // The window also keeps the time passed with the picture, not just its drawn form.
  EXPECT_EQ(wnd->PictureTime(1), t);
}

TEST_F(WindowDrawing, LabelFontFollowsTheSplitAndWidth) {
  Open(16, true);
  // The expected font is the same for splits 1 and 4 and gets smaller at 9 and 16, where the cells
  // of the 704-pixel window are narrower.
  struct Case {
    int split, height, width;
  } cases[] = {{1, 17, 0}, {4, 17, 0}, {9, 15, 6}, {16, 10, 4}};
  for (const Case& c : cases) {
    ASSERT_TRUE(wnd->SetSplit(c.split, 0));
    const GlyphBox f = wnd->OsdFontSize();
    EXPECT_EQ(f.b, c.height) << c.split;
    EXPECT_EQ(f.a, c.width) << c.split;
  }
}

TEST_F(WindowDrawing, SwitchingSurfacesOnWaitsForTheNextLayoutChange) {
  Open(4, false);
  EXPECT_FALSE(wnd->DirectDrawActive());
  wnd->SetUseDirectDraw(true);
  // A repeated request must be harmless and must not start the set-up either.
  wnd->SetUseDirectDraw(true);
  EXPECT_FALSE(wnd->DirectDrawActive());
  // Not a single surface may have been created before the layout changes.
  EXPECT_EQ(device().creates.load(), 0);
  ASSERT_TRUE(wnd->SetSplit(4, 0));
  EXPECT_TRUE(wnd->DirectDrawActive());
  ShowAll(4);
  // Switching off, unlike switching on, takes effect at once, and the next pictures go through
  // GDI.
  wnd->SetUseDirectDraw(false);
  EXPECT_FALSE(wnd->DirectDrawActive());
  ShowAll(4);
  ExpectPage(wnd->ScreenImageCopy(), 4, "gdi after surfaces");
}

TEST_F(WindowDrawing, ChannelsOfTwoSizesShareOneChannelSurface) {
  Open(2, true);
  ASSERT_TRUE(wnd->SetSplit(2, 0));
  const auto d1 = SolidI420(704, 576, 150, 60, 180);
  const auto cif = SolidI420(352, 288, 90, 200, 60);
  const SystemTime t = TimeOf(2016, 6, 3, 12, 34, 56);
  // The sizes alternate, so the shared surface shrinks and grows with each picture. These rounds
  // let it reach the memory of the larger one.
  for (int i = 0; i < 3; ++i) {
    wnd->ShowFrame(0, &t, d1.data(), 704, 576);
    wnd->ShowFrame(1, &t, cif.data(), 352, 288);
  }
  const int allocationsAfterWarmUp = device().allocations.load();
  for (int i = 0; i < 20; ++i) {
    wnd->ShowFrame(0, &t, d1.data(), 704, 576);
    wnd->ShowFrame(1, &t, cif.data(), 352, 288);
  }
  // Forty more pictures of changing size must reuse that memory; one allocation per change would
  // show here.
  EXPECT_EQ(device().allocations.load(), allocationsAfterWarmUp);
  const QImage screen = wnd->ScreenImageCopy();
  // The means are compared with the direct conversion, so a picture drawn with the other channel's
  // size or content is noticed.
  EXPECT_LT(Distance(MeanColour(screen, Inner(wnd->CellRect(0))), InnerMeanOf(d1, 704, 576)), 3);
  EXPECT_LT(Distance(MeanColour(screen, Inner(wnd->CellRect(1))), InnerMeanOf(cif, 352, 288)), 3);
}

TEST_F(WindowDrawing, ResetForgetsPicturesAndBlanksTheCells) {
  for (bool surfaces : {true, false}) {
    Open(4, surfaces);
    ShowAll(4);
    EXPECT_TRUE(wnd->HasPicture(2));
    wnd->ResetPictures();
    EXPECT_FALSE(wnd->HasPicture(2));
    const QImage screen = wnd->ScreenImageCopy();
    // -1 covers black as well as the surfaces' blank colour, so one check serves both ways of
    // drawing.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(ChannelShownIn(screen, wnd->CellRect(c)), -1) << surfaces;
    ShowAll(4);
    wnd->ClearFrameBuffers();
    // Clearing the buffers also forgets the picture's time: a year of 0 is the value for no time.
    EXPECT_EQ(wnd->PictureTime(0).wYear, 0);
  }
}

// The engine hands on its blank every pass for a channel without a picture.
// A blank that its cell and the composite already show is not drawn again;
// whatever may have painted over it (a redraw, a layout or setting change,
// new surfaces, a picture of the channel, a neighbour's label running into
// its cell) makes the next blank draw again.
TEST_F(WindowDrawing, ABlankAlreadyShownIsNotDrawnAgain) {
  std::vector<uint8_t> blank(704 * 480 * 3 / 2, 128);
  std::fill(blank.begin(), blank.begin() + 704 * 480, uint8_t{1});
  const SystemTime blankTime = RecorderWallTime(0, 0);
  const Picture& picture = ChannelPictures()[0];
  const SystemTime t = TimeOf(2016, 6, 3, 12, 34, 56);
  Open(4, true);
  wnd->EnableOverlay(true);
  ASSERT_TRUE(wnd->DirectDrawActive());
  // Pictures drawn (channel surface locks) by a pass of blanks on every channel.
  auto blankPass = [&] {
    const int before = device().locks.load();
    for (int c = 0; c < 4; ++c) wnd->ShowBlank(c, &blankTime, blank.data(), 704, 480);
    return device().locks.load() - before;
  };
  auto expectBlackCells = [&](const std::string& what) {
    const QImage screen = wnd->ScreenImageCopy();
    for (int c = 0; c < 4; ++c) EXPECT_EQ(ChannelShownIn(screen, wnd->CellRect(c)), -1) << what << " channel " << c;
  };
  ShowAll(4);
  EXPECT_EQ(blankPass(), 4);
  EXPECT_EQ(blankPass(), 0);
  expectBlackCells("blanks over pictures");
  std::vector<uint8_t> composite;
  int bytes = 0, cw = 0, ch = 0;
  wnd->GrabComposite(&composite, &bytes, &cw, &ch);
  ASSERT_EQ(cw, 720);
  // 24-bit bottom-up rows; the cells of split 4 are 360 x 270, labels at the top.
  const QImage grabbed = QImage(composite.data(), cw, ch, cw * 3, QImage::Format_BGR888).mirrored();
  for (const Rect& cell : {Rect{0, 40, 360, 270}, Rect{360, 40, 720, 270}, Rect{0, 310, 360, 540},
                           Rect{360, 310, 720, 540}})
    EXPECT_EQ(ChannelShownIn(grabbed, cell), -1) << "composite " << cell.left << "," << cell.top;

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"redraw", [&] { wnd->Redraw(); }},
      {"split", [&] { wnd->SetSplit(4, 0); }},
      {"resize", [&] { wnd->resize(640, 448); }},
      {"show time", [&] { wnd->SetShowTime(false); }},
      {"time format", [&] { wnd->SetTimeFormat(QStringLiteral("%H:%M:%S")); }},
      {"text colour", [&] { wnd->SetOsdTextColor(0x00FF00); }},
      {"outline colour", [&] { wnd->SetOsdOutlineColor(0x0000FF); }},
      {"labels", [&] { wnd->EnableOverlay(true); }},
      {"reset", [&] { wnd->ResetPictures(); }},
      {"black cells", [&] { wnd->FillCellsBlack(); }},
      {"new surfaces", [&] {
         wnd->SetUseDirectDraw(false);
         wnd->SetUseDirectDraw(true);
         wnd->Redraw();
       }},
  };
  for (const Change& change : changes) {
    change.apply();
    ASSERT_TRUE(wnd->DirectDrawActive()) << change.what;
    EXPECT_EQ(blankPass(), 4) << change.what;
    EXPECT_EQ(blankPass(), 0) << change.what;
  }

  // A picture of the channel, then its blank again: drawn, and black.
  wnd->ShowFrame(1, &t, picture.i420.data(), picture.w, picture.h);
  EXPECT_EQ(ChannelShownIn(wnd->ScreenImageCopy(), wnd->CellRect(1)), 0);
  EXPECT_EQ(blankPass(), 1);
  expectBlackCells("a blank after a picture");

  // A label long enough to run from channel 0's cell into channel 1's.
  wnd->SetShowTime(true);
  wnd->SetTimeFormat(QStringLiteral("%Y/%m/%d %H:%M:%S %Y/%m/%d %H:%M:%S %Y/%m/%d %H:%M:%S"));
  EXPECT_EQ(blankPass(), 4);
  wnd->ShowFrame(0, &t, picture.i420.data(), picture.w, picture.h);
  const int before = device().locks.load();
  wnd->ShowBlank(1, &blankTime, blank.data(), 704, 480);
  wnd->ShowBlank(2, &blankTime, blank.data(), 704, 480);
  EXPECT_EQ(device().locks.load() - before, 1) << "only the neighbour the label reached";
  SaveScreenshot(wnd->ScreenImageCopy(), "draw_blank_beside_a_long_label");

  // Drawn with GDI: a blank after a picture blackens the cell too.
  Open(4, false);
  ShowAll(4);
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < 4; ++c) wnd->ShowBlank(c, &blankTime, blank.data(), 704, 480);
    const QImage screen = wnd->ScreenImageCopy();
    for (int c = 0; c < 4; ++c) EXPECT_EQ(ChannelShownIn(screen, wnd->CellRect(c)), -1) << "gdi channel " << c;
  }
  wnd->ShowFrame(2, &t, picture.i420.data(), picture.w, picture.h);
  wnd->ShowBlank(2, &blankTime, blank.data(), 704, 480);
  EXPECT_EQ(ChannelShownIn(wnd->ScreenImageCopy(), wnd->CellRect(2)), -1);
}

TEST_F(WindowDrawing, PaintEventShowsTheScreenImage) {
  Open(4, true);
  ShowAll(4);
  QCoreApplication::processEvents();
  // grab() renders the widget itself, so this checks what the window paints and not just the image
  // behind it. The conversion gives the pixel format of the other screen copies.
  const QImage grabbed = wnd->grab().toImage().convertToFormat(QImage::Format_RGB32);
  SaveScreenshot(grabbed, "draw_widget_grab");
  ExpectPage(grabbed, 4, "widget");
}

}  // namespace
