// The surface layer: pixel-format codes, raw colour fills, locked memory with
// its pitch, stretch copies, painter views of every format, presenting on the
// screen image, and the texts recorded for its results.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FakeSurfaceDevice.h"
#include "WindowFixture.h"
#include "player/Surface.h"

using namespace player;
using windowtest::FakeSurfaceDevice;

namespace {

// Drives the surface layer through a plain device and through a fake one whose pixel format and
// pitch can be set before surfaces are made. Pixels go in by fill, lock, copy or painter, and come
// back raw through PixelAt, which checks the stored layout instead of a converted colour. The
// screen tests tie a primary surface to a ScreenImage, so that copies into the primary land in the
// image and are read from its Copy(). Tests that paint or use a screen image start the application
// with windowtest::App() first.
std::unique_ptr<Surface> Make(SurfaceDevice& d, int w, int h) {
  std::unique_ptr<Surface> s;
  EXPECT_EQ(d.CreateOffscreen(w, h, &s), kSurfaceOk);
  return s;
}

// Copies just the pixel's own bytes into a zeroed 32-bit value, so 2- and 3-byte pixels come back
// with their upper bytes zero and can be compared with plain constants. The surface is unlocked
// again before returning.
uint32_t PixelAt(SurfaceDevice& d, Surface& s, int x, int y) {
  uint8_t* bits;
  int pitch;
  EXPECT_EQ(d.Lock(s, &bits, &pitch), kSurfaceOk);
  uint32_t v = 0;
  // Rows are stepped by the pitch, not by width times pixel size, because a surface may have
  // padding after each row. memcpy also copes with 3-byte pixels, which do not start on 4-byte
  // boundaries.
  std::memcpy(&v, bits + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * s.bytesPerPixel(),
              s.bytesPerPixel());
  d.Unlock(s);
  return v;
}

}  // namespace

TEST(SurfaceFormat, CodesFromPixelFormats) {
  // Depth and red mask decide the code together: 16 bits with red 0xF800 give 2, with 0x001F give
  // 3. Mask 0x7C00 is accepted at 15 bits but gives 0 at 16. An unknown format reports the text
  // passed in by the caller, while a palette format replaces it with its own.
  struct Case {
    int bits;
    uint32_t red;
    bool palette;
    int code;
    const char* error;
  } cases[] = {{32, 0xFF0000, false, 5, ""},  {24, 0xFF0000, false, 4, ""}, {16, 0xF800, false, 2, ""},
               {16, 0x001F, false, 3, ""},    {15, 0x7C00, false, 1, ""},   {16, 0x7C00, false, 0, "unknown"},
               {32, 0x0000FF, false, 0, "unknown"}, {8, 0, true, 0, "Not support palette mode."}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(FormatCodeFromPixelFormat(FakeSurfaceDevice::Format(c.bits, c.red, c.palette), "unknown", &error),
              c.code)
        << c.bits << "/" << c.red;
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(SurfaceBytesPerPixel(1), 2);
  EXPECT_EQ(SurfaceBytesPerPixel(4), 3);
  EXPECT_EQ(SurfaceBytesPerPixel(5), 4);
  // Code 0 stands for no usable format: it has no pixel size and no converter, so callers must
  // test for it before using either.
  EXPECT_EQ(SurfaceBytesPerPixel(0), 0);
  EXPECT_EQ(ConverterForFormat(0), nullptr);
}

TEST(SurfaceErrors, Texts) {
  EXPECT_STREQ(SurfaceErrorText(kSurfaceOk), "The request completed successfully.");
  // These codes have the top bit set and are negative as int32_t, hence the casts from the
  // unsigned literals.
  EXPECT_STREQ(SurfaceErrorText(static_cast<int32_t>(0x8876017C)),
               "DirectDraw does not have enough display memory to perform the operation.");
  EXPECT_STREQ(SurfaceErrorText(static_cast<int32_t>(0x80004005)), "There is an undefined error condition.");
  EXPECT_STREQ(SurfaceErrorText(static_cast<int32_t>(0x80004001)), "The operation is not supported.");
  // A value missing from the table still gets a text and not a null pointer.
  EXPECT_STREQ(SurfaceErrorText(1), "Recieved an error not part of DirectX 5");
}

TEST(SurfaceDeviceTest, CreationRefusesEmptyAndHugeSizes) {
  SurfaceDevice d;
  std::unique_ptr<Surface> s;
  EXPECT_EQ(d.CreateOffscreen(0, 10, &s), kSurfaceErrInvalidParams);
  EXPECT_EQ(d.CreateOffscreen(10, -1, &s), kSurfaceErrInvalidParams);
  // 65535 x 65535 pixels of 4 bytes are about 17 GB, more than 32 bits can count. The size has to
  // be refused as out of memory, not wrapped round to a small block.
  EXPECT_EQ(d.CreateOffscreen(65535, 65535, &s), kSurfaceErrOutOfMemory);
  EXPECT_EQ(s, nullptr);
  // The limit itself is still allowed for a side.
  EXPECT_EQ(d.CreateOffscreen(kMaxSurfaceSide, 2, &s), kSurfaceOk);
}

TEST(SurfaceDeviceTest, RecreatingSmallerReusesTheMemory) {
  SurfaceDevice d;
  auto s = Make(d, 704, 480);
  const uint8_t* memory = s->bits();
  // Passing a pointer that already holds a surface recreates it in place. The smaller size must
  // keep the same memory while width and pitch follow the new picture, here 352 * 4 = 1408 bytes a
  // row.
  ASSERT_EQ(d.CreateOffscreen(352, 240, &s), kSurfaceOk);
  EXPECT_EQ(s->bits(), memory);
  EXPECT_EQ(s->width(), 352);
  EXPECT_EQ(s->pitch(), 352 * 4);
  // 704 x 576 x 4 is 1622016 bytes, more than the 1351680 of the first size, so this time the
  // memory has to grow.
  ASSERT_EQ(d.CreateOffscreen(704, 576, &s), kSurfaceOk);
  EXPECT_GE(s->capacity(), size_t{704} * 576 * 4);
}

TEST(SurfaceDeviceTest, FillsWriteTheExchangedColourInEveryFormat) {
  // The fill value is written raw and cut to the pixel size, not converted to the format: 0x0A0A0A
  // becomes 0x0A0A in a 16-bit pixel.
  struct Case {
    int bits;
    uint32_t red;
    uint32_t blank;  // raw pixel of COLORREF 0x0A0A0A
  } cases[] = {{32, 0xFF0000, 0x000A0A0A}, {24, 0xFF0000, 0x0A0A0A}, {16, 0xF800, 0x0A0A}, {15, 0x7C00, 0x0A0A}};
  for (const Case& c : cases) {
    FakeSurfaceDevice d;
    d.format = FakeSurfaceDevice::Format(c.bits, c.red);
    auto s = Make(d, 5, 3);
    ASSERT_EQ(d.ColorFill(*s, nullptr, ColorToRgb(0x0A0A0A)), kSurfaceOk);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(d, *s, x, y), c.blank) << c.bits;
    ASSERT_EQ(d.ColorFill(*s, nullptr, 0), kSurfaceOk);
    EXPECT_EQ(PixelAt(d, *s, 4, 2), 0u);
  }
  // Red and blue bytes exchanged: COLORREF 0x112233 is the raw 0x332211.
  SurfaceDevice d;
  auto s = Make(d, 4, 4);
  // Right and bottom are exclusive: the rectangle covers x and y from 1 to 2, so (3, 3) keeps the
  // earlier fill.
  const Rect r{1, 1, 3, 3};
  d.ColorFill(*s, nullptr, 0);
  d.ColorFill(*s, &r, ColorToRgb(0x112233));
  EXPECT_EQ(PixelAt(d, *s, 1, 1), 0x332211u);
  EXPECT_EQ(PixelAt(d, *s, 2, 2), 0x332211u);
  EXPECT_EQ(PixelAt(d, *s, 3, 3), 0u);
  EXPECT_EQ(PixelAt(d, *s, 0, 1), 0u);
}

TEST(SurfaceDeviceTest, ReductionsTakeTheNearestPixelAndCutAtTheEdges) {
  SurfaceDevice d;
  auto src = Make(d, 8, 4);
  auto dst = Make(d, 6, 4);
  uint8_t* bits;
  int pitch;
  ASSERT_EQ(d.Lock(*src, &bits, &pitch), kSurfaceOk);
  // Each source pixel holds 10 * y + x, so a value read back names the row and column it was taken
  // from.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) reinterpret_cast<uint32_t*>(bits + y * pitch)[x] = 10 * y + x;
  d.Unlock(*src);
  d.ColorFill(*dst, nullptr, 0xEE);
  // 8 x 4 into 4 x 2 at (1, 1): the pixel under each destination centre.
  const Rect into{1, 1, 5, 3};
  ASSERT_EQ(d.Blt(*dst, &into, *src, nullptr), kSurfaceOk);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      // Destination (1, 1) has its centre at source (1, 1) and reads 11; destination (4, 2) reads
      // row 3, column 7, which is 37. Pixels outside the rectangle must keep 0xEE.
      const uint32_t want = into.Contains(x, y) ? 10 * (2 * (y - 1) + 1) + 2 * (x - 1) + 1 : 0xEE;
      EXPECT_EQ(PixelAt(d, *dst, x, y), want) << x << "," << y;
    }
  // A destination beyond the surface is cut, keeping the mapping of the whole rectangle.
  const Rect off{-2, 2, 2, 4};
  ASSERT_EQ(d.Blt(*dst, &off, *src, nullptr), kSurfaceOk);
  // Column 0 is the third of the four destination columns, so its centre is at source x (2 + 0.5)
  // * 2 = 5 and its row at 1, giving 15. Scaling only the visible part would give another pixel.
  EXPECT_EQ(PixelAt(d, *dst, 0, 2), 15u);
  EXPECT_EQ(PixelAt(d, *dst, 1, 3), 37u);
  // Formats must agree; lost surfaces refuse.
  FakeSurfaceDevice f16;
  f16.format = FakeSurfaceDevice::Format(16, 0xF800);
  auto other = Make(f16, 4, 2);
  EXPECT_EQ(d.Blt(*dst, nullptr, *other, nullptr), kSurfaceErrInvalidParams);
  // A lost surface refuses both copying and locking until Restore succeeds.
  src->lost = true;
  EXPECT_EQ(d.Blt(*dst, nullptr, *src, nullptr), kSurfaceErrSurfaceLost);
  EXPECT_EQ(d.Lock(*src, &bits, &pitch), kSurfaceErrSurfaceLost);
  EXPECT_EQ(d.Restore(*src), kSurfaceOk);
  EXPECT_EQ(d.Lock(*src, &bits, &pitch), kSurfaceOk);
}

TEST(SurfaceDeviceTest, EnlargementsAreFilteredBetweenPixels) {
  SurfaceDevice d;
  auto src = Make(d, 2, 1);
  auto dst = Make(d, 4, 2);
  uint8_t* bits;
  int pitch;
  ASSERT_EQ(d.Lock(*src, &bits, &pitch), kSurfaceOk);
  reinterpret_cast<uint32_t*>(bits)[0] = 0x00000000;
  reinterpret_cast<uint32_t*>(bits)[1] = 0x00FF8040;
  d.Unlock(*src);
  ASSERT_EQ(d.Blt(*dst, nullptr, *src, nullptr), kSurfaceOk);
  // Centres at source x -0.25, 0.25, 0.75, 1.25: the edges hold, between them a quarter and three quarters.
  const uint32_t want[4] = {0x00000000, 0x003F2010, 0x00BF6030, 0x00FF8040};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(d, *dst, x, y), want[x]) << x << "," << y;
}

TEST(SurfaceDeviceTest, PainterViewsWriteEachFormatsLayout) {
  windowtest::App();
  struct Case {
    int bits;
    uint32_t red;
    uint32_t white, red255;  // raw pixels of white and of pure red
  } cases[] = {{32, 0xFF0000, 0xFFFFFF, 0xFF0000}, {24, 0xFF0000, 0xFFFFFF, 0xFF0000},
               {16, 0xF800, 0xFFFF, 0xF800},      {16, 0x001F, 0xFFFF, 0x001F},
               {15, 0x7C00, 0x7FFF, 0x7C00}};
  for (const Case& c : cases) {
    FakeSurfaceDevice d;
    // Padding makes a painter view that assumes tightly packed rows write to the wrong place from
    // the second row on.
    d.extraPitch = 8;
    d.format = FakeSurfaceDevice::Format(c.bits, c.red);
    auto s = Make(d, 6, 4);
    d.ColorFill(*s, nullptr, 0);
    {
      // The inner block ends the painter before PixelAt locks the surface.
      SurfacePainter p;
      ASSERT_EQ(d.GetDC(*s, &p), kSurfaceOk) << c.bits;
      p.painter().fillRect(0, 0, 2, 2, Qt::white);
      p.painter().fillRect(4, 2, 2, 2, QColor(255, 0, 0));
    }
    // The top byte of a 32-bit pixel carries no colour and is left out of the comparison. Smaller
    // pixels need no mask, as PixelAt zeroes the bytes they lack.
    const uint32_t mask = c.bits == 32 ? 0xFFFFFF : 0xFFFFFFFF;
    EXPECT_EQ(PixelAt(d, *s, 1, 1) & mask, c.white) << c.bits << "/" << c.red;
    EXPECT_EQ(PixelAt(d, *s, 5, 3) & mask, c.red255) << c.bits << "/" << c.red;
    EXPECT_EQ(PixelAt(d, *s, 3, 1) & mask, 0u);
  }
}

TEST(ScreenImageTest, PresentConvertsEveryFormatToOpaqueRgb) {
  windowtest::App();
  // Short channels are shifted up with zeros below: five full bits give 31 * 8 = 0xF8 and six give
  // 63 * 4 = 0xFC, so 16-bit white is shown as F8FCF8. Red at 0x001F must still come out as red.
  struct Case {
    int bits;
    uint32_t red;
    uint32_t raw;     // a pixel in the surface's layout
    QRgb expected;
  } cases[] = {{32, 0xFF0000, 0x00123456, 0xFF123456}, {24, 0xFF0000, 0x123456, 0xFF123456},
               {16, 0xF800, 0xF800, 0xFFF80000},      {16, 0x001F, 0x001F, 0xFFF80000},
               {16, 0x001F, 0xFFFF, 0xFFF8FCF8},      {15, 0x7C00, 0x7C00, 0xFFF80000}};
  for (const Case& c : cases) {
    FakeSurfaceDevice d;
    d.format = FakeSurfaceDevice::Format(c.bits, c.red);
    ScreenImage screen;
    int changes = 0;
    screen.SetChangedCallback([&] { ++changes; });
    screen.Resize(8, 8);
    std::unique_ptr<Surface> primary;
    ASSERT_EQ(d.CreatePrimary(&screen, &primary), kSurfaceOk);
    auto s = Make(d, 4, 4);
    d.ColorFill(*s, nullptr, c.raw);
    const Rect where{2, 2, 6, 6};
    // The counter is cleared after the set-up so that it shows one notice for this one copy.
    changes = 0;
    ASSERT_EQ(d.Blt(*primary, &where, *s, nullptr), kSurfaceOk);
    EXPECT_EQ(changes, 1);
    const QImage img = screen.Copy();
    EXPECT_EQ(img.pixel(3, 3), c.expected) << c.bits << "/" << c.red;
    EXPECT_EQ(img.pixel(1, 1), 0xFF000000u);
  }
}

TEST(ScreenImageTest, RepaintingOnlyTheChangedAreaShowsTheWholeImage) {
  windowtest::App();
  // What the window shows is built only from the areas handed out; after any
  // sequence of changes it must equal the image itself.
  FakeSurfaceDevice d;
  ScreenImage screen;
  screen.Resize(40, 30);
  EXPECT_EQ(screen.TakeChanged(), QRegion(0, 0, 40, 30));
  QImage shown(40, 30, QImage::Format_RGB32);
  // White differs from the image, so an area that is never handed out shows up in the comparison.
  shown.fill(Qt::white);
  std::unique_ptr<Surface> primary;
  ASSERT_EQ(d.CreatePrimary(&screen, &primary), kSurfaceOk);
  auto s = Make(d, 4, 4);
  d.ColorFill(*s, nullptr, 0x00336699);
  std::vector<uint8_t> dib(3 * 3 * 3, 0x80);
  struct Step {
    const char* what;
    // The changes return void because ASSERT_EQ leaves the function it is in; a failure there ends
    // the step only.
    std::function<void()> change;
    QRegion expected;  // the area handed out after the change, cut to the image
  } steps[] = {
      {"fill inside", [&] { screen.FillRect(Rect{2, 3, 10, 8}, 0x0000FF); }, QRegion(2, 3, 8, 5)},
      {"fill over the edge", [&] { screen.FillRect(Rect{35, 25, 50, 40}, 0x00FF00); }, QRegion(35, 25, 5, 5)},
      {"fill outside", [&] { screen.FillRect(Rect{50, 50, 60, 60}, 0x00FF00); }, QRegion()},
      {"picture enlarged", [&] { screen.StretchDib24(Rect{20, 0, 32, 9}, dib.data(), 3, 3); },
       QRegion(20, 0, 12, 9)},
      {"picture reduced", [&] { screen.StretchDib24(Rect{0, 28, 2, 29}, dib.data(), 3, 3); }, QRegion(0, 28, 2, 1)},
      {"surface shown", [&] {
         const Rect where{-2, 10, 6, 18};
         ASSERT_EQ(d.Blt(*primary, &where, *s, nullptr), kSurfaceOk);
       },
       QRegion(0, 10, 6, 8)},
      {"two changes before a paint", [&] {
         screen.FillRect(Rect{0, 0, 1, 1}, 0xFFFFFF);
         screen.FillRect(Rect{39, 29, 40, 30}, 0xFFFFFF);
       },
       QRegion(0, 0, 1, 1) + QRegion(39, 29, 1, 1)},
  };
  {
    QPainter p(&shown);
    screen.PaintOn(p, QRegion(0, 0, 40, 30));  // the first paint shows it all
  }
  EXPECT_EQ(shown, screen.Copy());
  for (const Step& step : steps) {
    step.change();
    // Taking the area also clears it, so it must be kept and painted now. Two separate changes
    // come back as two pieces and not as one enclosing rectangle.
    const QRegion changed = screen.TakeChanged();
    EXPECT_EQ(changed, step.expected) << step.what;
    QPainter p(&shown);
    screen.PaintOn(p, changed);
    // The painter has to let go of the image before it is compared.
    p.end();
    EXPECT_EQ(shown, screen.Copy()) << step.what;
    EXPECT_TRUE(screen.TakeChanged().isEmpty()) << step.what;
  }
}

TEST(ScreenImageTest, BottomUpPicturesAreShownTheRightWayUp) {
  windowtest::App();
  // Rows of 2 pixels, bottom row first: bottom blue, top red.
  struct Case {
    int rows;
    Rect into;
  } cases[] = {{2, Rect{0, 0, 8, 8}}, {8, Rect{0, 0, 2, 2}}};  // enlarged and reduced
  for (const Case& c : cases) {
    ScreenImage screen;
    screen.Resize(8, 8);
    std::vector<uint8_t> dib;
    for (int r = 0; r < c.rows; ++r)
      for (int x = 0; x < 2; ++x) {
        const bool top = r >= c.rows / 2;
        // Bytes are blue, green, red. Rows are 6 bytes long with no padding, and the upper half of
        // the picture comes last in the buffer.
        dib.insert(dib.end(), {uint8_t(top ? 0 : 255), 0, uint8_t(top ? 255 : 0)});
      }
    screen.StretchDib24(c.into, dib.data(), 2, c.rows);
    const QImage img = screen.Copy();
    EXPECT_EQ(img.pixel(0, 0), 0xFFFF0000u) << c.rows;
    // Filtering holds the edge colours, so the corners are pure even in the enlarged picture.
    EXPECT_EQ(img.pixel(c.into.right - 1, c.into.bottom - 1), 0xFF0000FFu) << c.rows;
  }
}
