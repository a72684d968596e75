// The composite picture for stills and recordings: the surface converters to
// 24-bit bottom-up rows, and the 720 x 540 page the window composes, with
// every channel's picture in its cell and its label.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeSurfaceDevice.h"
#include "WindowFixture.h"
#include "media/decode/ColorConvert.h"
#include "player/CompositeConvert.h"
#include "player/VideoWnd.h"

using namespace player;
using namespace windowtest;

namespace {

struct Bgr {
  uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};

Bgr ConvertOne(int code, const std::vector<uint8_t>& pixel) {
  uint8_t out[3] = {};
  Rgb24ConverterForFormat(code)(out, pixel.data(), 1, 1, static_cast<int>(pixel.size()));
  return {out[0], out[1], out[2]};
}

// Blue, green, red of a pixel of a 720 x 540 bottom-up composite, (x, y) from the top.
Bgr CompositePixel(const std::vector<uint8_t>& rows, int x, int y) {
  const uint8_t* p = rows.data() + (static_cast<size_t>(539 - y) * 720 + x) * 3;
  return {p[0], p[1], p[2]};
}

}  // namespace

TEST(CompositeConvert, EachCodeReadsItsOwnPixels) {
  struct Case {
    int code;
    std::vector<uint8_t> pixel;
    Bgr expected;
  };
  const Case cases[] = {
      {3, {0xFF, 0xFF}, {248, 252, 248}},
      {3, {0x1F, 0x00}, {0, 0, 248}},  // red in the low bits
      {3, {0x00, 0xF8}, {248, 0, 0}},
      {2, {0x00, 0xF8}, {0, 0, 248}},
      {2, {0xE0, 0x07}, {0, 252, 0}},
      {1, {0x00, 0x7C}, {0, 0, 248}},
      {1, {0x1F, 0x00}, {248, 0, 0}},
      {4, {1, 2, 3}, {1, 2, 3}},
      {5, {1, 2, 3, 99}, {1, 2, 3}},
      {0, {1, 2, 3, 99}, {1, 2, 3}},  // any other code is 32-bit
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertOne(c.code, c.pixel), c.expected) << "code " << c.code;
}

TEST(CompositeConvert, RowsComeOutBottomUpAndPitchIsHonoured) {
  // A white 720 x 2 picture of 32 bits with rows 3072 bytes apart, the second row grey.
  std::vector<uint8_t> src(3072 * 2, 0xEE);  // padding that must never be read as pixels
  std::memset(src.data(), 0xFF, 720 * 4);
  std::memset(src.data() + 3072, 0x40, 720 * 4);
  std::vector<uint8_t> dst(720 * 3 * 2, 0);
  Rgb32ToRgb24BottomUp(dst.data(), src.data(), 720, 2, 3072);
  for (size_t i = 0; i < 720 * 3; ++i) ASSERT_EQ(dst[i], 0x40) << i;             // bottom row first
  for (size_t i = 720 * 3; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xFF) << i;   // every byte, the first pixel's blue too
}

class Composite : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    device.format = PixelFormatDesc{};  // 32-bit RGB
    wnd = std::make_unique<CVideoWnd>(&device, [](const QString&, const QString&) {});
    wnd->resize(704, 480);
    wnd->Create(nullptr);
    wnd->SetUseDirectDraw(false);
    wnd->SetUseDirectDraw(true);
    ASSERT_TRUE(wnd->SetChannelCount(4));
    wnd->EnableOverlay(false);  // the screen has no labels; the composite still has them
  }
  // Channel c shows a solid colour of its own; the colour a 32-bit surface gets.
  Bgr ShowSolid(int c) {
    const auto [cb, cr] = ChannelChroma(c);
    const auto pic = SolidI420(352, 240, 120, cb, cr);
    SystemTime t;
    t.wYear = 2016, t.wMonth = 6, t.wDay = 3, t.wHour = 12, t.wMinute = 34, t.wSecond = 56;
    wnd->ShowFrame(c, &t, pic.data(), 352, 240);
    uint8_t rgb[16];
    const auto tiny = SolidI420(2, 2, 120, cb, cr);
    media::I420ToRgb32(rgb, tiny.data(), 2, 2);
    return {rgb[0], rgb[1], rgb[2]};
  }

  FakeSurfaceDevice device;
  std::unique_ptr<CVideoWnd> wnd;
};

TEST_F(Composite, FourSplitPageEveryCellInPlaceWithItsLabel) {
  ASSERT_TRUE(wnd->DirectDrawActive());
  ASSERT_TRUE(wnd->SetSplit(4, 0));
  Bgr colour[4];
  for (int c = 0; c < 4; ++c) colour[c] = ShowSolid(c);
  std::vector<uint8_t> rows;
  int bytes = 0, w = 0, h = 0;
  ASSERT_TRUE(wnd->GrabComposite(&rows, &bytes, &w, &h));
  ASSERT_EQ(w, 720);
  ASSERT_EQ(h, 540);
  ASSERT_EQ(bytes, 1555200);
  ASSERT_EQ(rows.size(), 1555200u);
  for (size_t i = 1166400; i < rows.size(); ++i) ASSERT_EQ(rows[i], 0) << i;
  // Cells of 360 x 270: channel 2 is (0, 270)-(360, 540).
  const struct { int channel, left, top; } cells[] = {{0, 0, 0}, {1, 360, 0}, {2, 0, 270}, {3, 360, 270}};
  for (const auto& cell : cells) {
    SCOPED_TRACE(cell.channel);
    for (int y = cell.top + 30; y < cell.top + 270; y += 17)
      for (int x = cell.left; x < cell.left + 360; x += 13)
        ASSERT_EQ(CompositePixel(rows, x, y), colour[cell.channel]) << x << "," << y;
    // The label "CH3 2016/06/03 ..." starts at (left + 4, top + 2): text and
    // outline change pixels there, and only there, of the cell's top rows.
    int changed = 0;
    for (int y = cell.top + 2; y < cell.top + 20; ++y)
      for (int x = cell.left + 3; x < cell.left + 200; ++x) changed += !(CompositePixel(rows, x, y) == colour[cell.channel]);
    EXPECT_GT(changed, 100);
    for (int y = cell.top; y < cell.top + 20; ++y)
      EXPECT_EQ(CompositePixel(rows, cell.left + 350, y), colour[cell.channel]);
  }
  // What the composite shows, for a look.
  QImage img(720, 540, QImage::Format_RGB888);
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 720; ++x) {
      const Bgr p = CompositePixel(rows, x, y);
      img.setPixel(x, y, qRgb(p.r, p.g, p.b));
    }
  SaveScreenshot(img, "composite_split4");
}

TEST_F(Composite, RedrawClearsItToBlackWithLabelsOnly) {
  for (int c = 0; c < 4; ++c) ShowSolid(c);
  wnd->ResetPictures();
  std::vector<uint8_t> rows;
  int bytes = 0, w = 0, h = 0;
  wnd->GrabComposite(&rows, &bytes, &w, &h);
  ASSERT_EQ(w, 720);
  for (int y = 100; y < 540; y += 50)
    for (int x = 0; x < 720; x += 50) EXPECT_EQ(CompositePixel(rows, x, y), (Bgr{0, 0, 0})) << x << "," << y;
  int lit = 0;
  for (int x = 4; x < 100; ++x)
    for (int y = 2; y < 20; ++y) lit += !(CompositePixel(rows, x, y) == Bgr{0, 0, 0});
  EXPECT_GT(lit, 20);  // "CH1 " stays
}

TEST_F(Composite, WithoutSurfacesThereIsNothingToHandOut) {
  wnd->SetUseDirectDraw(false);
  for (int c = 0; c < 4; ++c) ShowSolid(c);
  std::vector<uint8_t> rows(5, 1);
  int bytes = -1, w = -1, h = -1;
  ASSERT_TRUE(wnd->GrabComposite(&rows, &bytes, &w, &h));
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_TRUE(rows.empty());
}

TEST_F(Composite, AFailedCreationIsRecordedAndTriedAgain) {
  device.failCreateWidth = 720;
  ShowSolid(0);
  EXPECT_EQ(wnd->LastError(), "Failed to create AVI surface.");
  std::vector<uint8_t> rows;
  int bytes = 0, w = -1, h = -1;
  wnd->GrabComposite(&rows, &bytes, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  device.failCreateWidth = 0;
  const Bgr c0 = ShowSolid(0);
  wnd->GrabComposite(&rows, &bytes, &w, &h);
  ASSERT_EQ(w, 720);
  EXPECT_EQ(CompositePixel(rows, 180, 135), c0);
}
