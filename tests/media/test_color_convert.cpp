/*
 * Tests the conversion of I420 pictures to six RGB layouts through a reference path and several
 * SIMD paths. Expected pixels come from three independent sources: values worked out by hand, a
 * formula written without the tables, and the reference path's own output. MakePicture or
 * RandomPicture builds the input, Convert runs one layout and path with guard bytes behind the
 * output, and PackPixel turns an expected colour into the layout's bytes. Paths that the machine
 * lacks are left out, so the coverage depends on the processor.
 */
#include "media/decode/ColorConvert.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/base/DecoderSlot.h"

using namespace media;

namespace {

constexpr PixelLayout kLayouts[] = {PixelLayout::Rgb555, PixelLayout::Rgb565,        PixelLayout::Bgr565,
                                    PixelLayout::Rgb24,  PixelLayout::Rgb24BottomUp, PixelLayout::Rgb32};
// A new path has to be added here to be tested at all, since AvailablePaths filters this list.
constexpr ConvertPath kPaths[] = {ConvertPath::Reference, ConvertPath::Sse2, ConvertPath::Ssse3, ConvertPath::Avx2};

const char* Name(PixelLayout l) {
  switch (l) {
    case PixelLayout::Rgb555: return "Rgb555";
    case PixelLayout::Rgb565: return "Rgb565";
    case PixelLayout::Bgr565: return "Bgr565";
    case PixelLayout::Rgb24: return "Rgb24";
    case PixelLayout::Rgb24BottomUp: return "Rgb24BottomUp";
    case PixelLayout::Rgb32: return "Rgb32";
  }
  return "?";
}
const char* Name(ConvertPath p) {
  switch (p) {
    case ConvertPath::Reference: return "Reference";
    case ConvertPath::Sse2: return "Sse2";
    case ConvertPath::Ssse3: return "Ssse3";
    case ConvertPath::Avx2: return "Avx2";
  }
  return "?";
}

// Running a path whose instructions the processor lacks would crash the test program, so the tests
// take their paths from here instead of from kPaths.
std::vector<ConvertPath> AvailablePaths() {
  std::vector<ConvertPath> out;
  for (ConvertPath p : kPaths)
    if (ConvertPathAvailable(p)) out.push_back(p);
  return out;
}

struct Rgb {
  int r, g, b;
};

// Each layout's bytes for one pixel, written out independently of the
// converters.
std::vector<uint8_t> PackPixel(PixelLayout l, Rgb c) {
  // The 16-bit layouts are stored low byte first, so 0xF800 becomes the bytes 00 F8.
  auto word = [](unsigned w) { return std::vector<uint8_t>{uint8_t(w), uint8_t(w >> 8)}; };
  const unsigned r = c.r, g = c.g, b = c.b;
  switch (l) {
    // Colours are cut to 5 bits by dropping the low bits, without rounding: red 254 gives 31, and
    // 31 << 10 is 0x7C00. The top bit of the word stays 0.
    case PixelLayout::Rgb555: return word((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    // Green keeps 6 bits in the 565 layouts, which moves red up to bit 11.
    case PixelLayout::Rgb565: return word((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    case PixelLayout::Bgr565: return word((b >> 3) << 11 | (g >> 2) << 5 | (r >> 3));
    case PixelLayout::Rgb24:
    // The 24-bit layouts store blue first. Bottom-up order changes just the row a pixel lands in,
    // not its bytes, so both share this case.
    case PixelLayout::Rgb24BottomUp: return {uint8_t(b), uint8_t(g), uint8_t(r)};
    case PixelLayout::Rgb32: return {uint8_t(b), uint8_t(g), uint8_t(r), 0};
  }
  return {};
}

// The transform written straight from its formulas, without the tables.
Rgb Formula(int y, int u, int v) {
  // The lower bound is 1, not 0, so black comes out as 1, 1, 1 in the 24-bit and 32-bit layouts.
  auto clamp = [](int i) { return i < 1 ? 1 : i > 255 ? 255 : i; };
  const int du = u - 128, dv = v - 128;
  // The factors are scaled by 1024 and the sum is shifted once at the end. The shift rounds down,
  // for negative sums too: Y 10 with Cr 127 gives 10240 - 1436 = 8804, and 8804 >> 10 is 8, though
  // the exact value is about 8.6.
  return {clamp((1024 * y + 1436 * dv) >> 10), clamp((1024 * y - 352 * du - 731 * dv) >> 10),
          clamp((1024 * y + 1815 * du) >> 10)};
}

// An I420 picture whose 2 x 2 blocks come from `block(c, r)` as {y00, y01,
// y10, y11, u, v}.
template <class F>
std::vector<uint8_t> MakePicture(int w, int h, F block) {
  std::vector<uint8_t> pic(I420PictureBytes(w, h));
  // I420 stores the full luma plane first, then Cb and then Cr, each with a quarter of the luma's
  // size. Width and height must be even for these offsets to hold.
  uint8_t* cb = pic.data() + size_t(w) * h;
  uint8_t* cr = cb + size_t(w) * h / 4;
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      const std::array<int, 6> s = block(c, r);
      // One block covers two luma rows and two columns but a single sample in each chroma plane,
      // whose rows are w / 2 bytes long.
      pic[size_t(2 * r) * w + 2 * c] = uint8_t(s[0]);
      pic[size_t(2 * r) * w + 2 * c + 1] = uint8_t(s[1]);
      pic[size_t(2 * r + 1) * w + 2 * c] = uint8_t(s[2]);
      pic[size_t(2 * r + 1) * w + 2 * c + 1] = uint8_t(s[3]);
      cb[size_t(r) * (w / 2) + c] = uint8_t(s[4]);
      cr[size_t(r) * (w / 2) + c] = uint8_t(s[5]);
    }
  return pic;
}

std::vector<uint8_t> RandomPicture(int w, int h, uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failing picture can be
  // reproduced from its seed.
  std::mt19937 rng(seed);
  std::vector<uint8_t> pic(I420PictureBytes(w, h));
  for (auto& b : pic) b = uint8_t(rng());
  return pic;
}

// Converts into a buffer prefilled with `fill` and followed by guard bytes;
// fails the test when a guard byte changed.
constexpr size_t kGuard = 64;
std::vector<uint8_t> Convert(PixelLayout l, ConvertPath p, const std::vector<uint8_t>& pic, int w, int h,
                             uint8_t fill) {
  // Rows are packed without padding, so the picture ends exactly here and the guard bytes start at
  // the next one.
  const size_t bytes = size_t(w) * h * BytesPerPixel(l);
  std::vector<uint8_t> out(bytes + kGuard, fill);
  ConvertI420(l, p, out.data(), pic.data(), w, h);
  for (size_t i = bytes; i < out.size(); ++i) {
    if (out[i] != fill) {
      ADD_FAILURE() << Name(l) << " " << Name(p) << " " << w << "x" << h << " wrote past the picture";
      break;
    }
  }
  // Drops the guard bytes, so callers compare picture bytes alone.
  out.resize(bytes);
  return out;
}

// Destination bytes of pixel (x, y) of a w x h picture in layout l.
size_t PixelOffset(PixelLayout l, int w, int h, int x, int y) {
  // In bottom-up order, source row 0 is stored last: with h = 4, y = 0 maps to row 3.
  const int row = l == PixelLayout::Rgb24BottomUp ? h - 1 - y : y;
  return (size_t(row) * w + x) * BytesPerPixel(l);
}

}  // namespace

TEST(ColorTables, HoldTheCoefficientsAndAClampWithFloorOne) {
  const ColorTables& t = GetColorTables();
  struct {
    int index, value;
  } clamp[] = {{-320, 1}, {-227, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {128, 128}, {254, 254}, {255, 255},
               {256, 255}, {480, 255}, {575, 255}};
  // The table must accept indexes well outside 0..255, because luma plus a chroma offset can go
  // there. Y 0 with Cb 0 gives -232320 >> 10 = -227, and Y 255 with Cb 255 gives 491625 >> 10 =
  // 480.
  for (auto c : clamp) EXPECT_EQ(t.ClampTable(c.index), c.value) << "index " << c.index;
  // Each entry is a factor times (chroma - 128), here 1436 * -128. The two green tables also hold
  // positive multiples, 352 and 731, so the transform has to subtract them.
  EXPECT_EQ(t.RedFromCr[0], -183808);
  EXPECT_EQ(t.RedFromCr[128], 0);
  EXPECT_EQ(t.RedFromCr[255], 182372);
  EXPECT_EQ(t.GreenFromCb[0], -45056);
  EXPECT_EQ(t.GreenFromCb[255], 44704);
  EXPECT_EQ(t.GreenFromCr[0], -93568);
  EXPECT_EQ(t.GreenFromCr[255], 92837);
  EXPECT_EQ(t.BlueFromCb[0], -232320);
  EXPECT_EQ(t.BlueFromCb[255], 230505);
  BuildColorTables();  // a second build changes nothing
  // Callers may keep the reference: a rebuild leaves the tables at the same address with the same
  // content.
  EXPECT_EQ(&GetColorTables(), &t);
  EXPECT_EQ(t.ClampTable(0), 1);
}

// Worked by hand from the formulas: (1024 Y + table) >> 10, rounded towards
// minus infinity, then clamped to 1..255.
struct HandCase {
  // `what` names the case in a failure message; y, u and v fill a whole 2 x 2 block, so its four
  // pixels share one expected colour.
  const char* what;
  int y, u, v;
  Rgb rgb;
};
const HandCase kHandCases[] = {
    {"black", 0, 128, 128, {1, 1, 1}},
    {"white", 255, 128, 128, {255, 255, 255}},
    {"grey", 128, 128, 128, {128, 128, 128}},
    {"luma 1 stays 1", 1, 128, 128, {1, 1, 1}},
    {"luma 2", 2, 128, 128, {2, 2, 2}},
    {"red index -180", 0, 128, 0, {1, 91, 1}},
    {"mixed clamp ends", 128, 0, 255, {255, 81, 1}},
    {"red primary", 76, 85, 255, {254, 1, 1}},
    {"green primary", 150, 44, 21, {1, 255, 1}},
    {"blue primary", 29, 255, 107, {1, 1, 254}},
    {"all high", 255, 255, 255, {255, 120, 255}},
    {"all low, blue index -227", 0, 0, 0, {1, 135, 1}},
    {"red floors below", 10, 128, 127, {8, 10, 10}},
    {"green floors below", 100, 129, 128, {100, 99, 101}},
};

TEST(ColorConvert, HandComputedPixelsInEveryLayoutAndPath) {
  constexpr int kCases = std::size(kHandCases);
  // 40 blocks across, so that both the 8-block SIMD runs and the leftover
  // blocks carry every case.
  const int w = 80, h = 4;
  const auto pic = MakePicture(w, h, [&](int c, int r) {
    // The second block row starts one case later than the first, so the same column carries a
    // different case in each row.
    const HandCase& k = kHandCases[(c + r) % kCases];
    return std::array<int, 6>{k.y, k.y, k.y, k.y, k.u, k.v};
  });
  for (ConvertPath p : AvailablePaths()) {
    for (PixelLayout l : kLayouts) {
      const auto out = Convert(l, p, pic, w, h, 0xAA);
      const int bpp = BytesPerPixel(l);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Undoes the block layout: pixel (x, y) belongs to block (x / 2, y / 2), which selects
          // the same case as when the picture was built.
          const HandCase& k = kHandCases[(x / 2 + y / 2) % kCases];
          const auto want = PackPixel(l, k.rgb);
          const std::vector<uint8_t> got(out.begin() + PixelOffset(l, w, h, x, y),
                                         out.begin() + PixelOffset(l, w, h, x, y) + bpp);
          ASSERT_EQ(got, want) << k.what << " " << Name(l) << " " << Name(p) << " at " << x << "," << y;
        }
    }
  }
}

// The floor of 1 disappears in these layouts, because 1 >> 3 and 1 >> 2 are both 0: black becomes
// 0x0000, and the red primary 254, 1, 1 becomes a pure 0xF800. Comparing whole words also shows a
// swap of red and blue between Rgb565 and Bgr565.
TEST(ColorConvert, SixteenBitWordsOfWhiteBlackAndThePrimaries) {
  struct {
    PixelLayout layout;
    int y, u, v;
    uint16_t word;
  } cases[] = {
      {PixelLayout::Rgb565, 255, 128, 128, 0xFFFF}, {PixelLayout::Rgb565, 0, 128, 128, 0x0000},
      {PixelLayout::Rgb555, 255, 128, 128, 0x7FFF}, {PixelLayout::Rgb555, 0, 128, 128, 0x0000},
      {PixelLayout::Bgr565, 255, 128, 128, 0xFFFF}, {PixelLayout::Rgb565, 76, 85, 255, 0xF800},
      {PixelLayout::Bgr565, 76, 85, 255, 0x001F},   {PixelLayout::Rgb555, 76, 85, 255, 0x7C00},
      {PixelLayout::Rgb565, 150, 44, 21, 0x07E0},   {PixelLayout::Rgb555, 150, 44, 21, 0x03E0},
      {PixelLayout::Rgb565, 29, 255, 107, 0x001F},  {PixelLayout::Bgr565, 29, 255, 107, 0xF800},
  };
  for (auto c : cases) {
    const auto pic = MakePicture(2, 2, [&](int, int) { return std::array<int, 6>{c.y, c.y, c.y, c.y, c.u, c.v}; });
    // Four pixels of two bytes each, the exact size of a 2 x 2 picture in a 16-bit layout.
    uint8_t out[8];
    ConvertI420(c.layout, BestConvertPath(), out, pic.data(), 2, 2);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(out[2 * i] | out[2 * i + 1] << 8, c.word) << Name(c.layout) << " Y " << c.y << " u " << c.u;
  }
}

TEST(ColorConvert, EveryLumaAndChromaTripleMatchesTheFormula) {
  // One picture per Cr value: block column c is Cb = c, and the 64 block
  // rows x 4 samples run luma through 0..255.
  const int w = 512, h = 128;
  const auto paths = AvailablePaths();
  std::vector<uint8_t> out(size_t(w) * h * 4);
  // Each picture has 512 x 128 = 65536 pixels, one for each pair of luma and Cb. Over the 256 Cr
  // values this covers each of the 16,777,216 triples once per path.
  for (int v = 0; v < 256; ++v) {
    const auto pic = MakePicture(w, h, [&](int c, int r) {
      return std::array<int, 6>{4 * r, 4 * r + 1, 4 * r + 2, 4 * r + 3, c, v};
    });
    for (ConvertPath p : paths) {
      ConvertI420(PixelLayout::Rgb32, p, out.data(), pic.data(), w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Rebuilds the luma from the position: at y = 5, x = 3 the block row is 2, so the value
          // is 8 + 2 + 1 = 11.
          const int luma = 4 * (y / 2) + 2 * (y % 2) + x % 2;
          const Rgb want = Formula(luma, x / 2, v);
          const uint8_t* px = &out[(size_t(y) * w + x) * 4];
          // Rgb32 keeps blue at the lowest address and needs a zero fourth byte. It is used here
          // because it shows the full 8 bits of each colour, which the 16-bit layouts would cut.
          if (px[0] != want.b || px[1] != want.g || px[2] != want.r || px[3] != 0) {
            // FAIL leaves the test at the first mismatch; otherwise one wrong factor could report
            // millions of pixels.
            FAIL() << Name(p) << " Y " << luma << " u " << x / 2 << " v " << v << ": got " << int(px[2]) << ","
                   << int(px[1]) << "," << int(px[0]) << " want " << want.r << "," << want.g << "," << want.b;
          }
        }
    }
  }
}

TEST(ColorConvert, FastPathsMatchTheReferenceOnRandomPictures) {
  // Widths that are not a multiple of 16 leave blocks for the row's tail.
  const struct {
    int w, h;
  } sizes[] = {{2, 2}, {4, 2}, {14, 2}, {16, 2}, {18, 4}, {30, 6}, {32, 2}, {34, 4},
               {354, 240}, {704, 480}, {706, 480}, {1920, 1088}, {4096, 2}, {2, 4096}};
  // Each size gets its own seed and so a different picture, while the layouts and paths of one
  // size share the same input.
  uint32_t seed = 1;
  for (auto s : sizes) {
    const auto pic = RandomPicture(s.w, s.h, seed++);
    for (PixelLayout l : kLayouts) {
      // Different fills make an unwritten byte show as a difference.
      const auto ref = Convert(l, ConvertPath::Reference, pic, s.w, s.h, 0x55);
      for (ConvertPath p : AvailablePaths()) {
        if (p == ConvertPath::Reference) continue;
        // Compared as a bool so that a mismatch prints the short label and not megabytes of
        // picture data.
        EXPECT_TRUE(Convert(l, p, pic, s.w, s.h, 0xAA) == ref) << Name(l) << " " << Name(p) << " " << s.w << "x" << s.h;
      }
      {
        std::vector<uint8_t> out(ref.size(), 0xAA);
        // The public functions take no path argument, so they are checked separately. Whichever
        // path they use has to give the reference bytes.
        switch (l) {
          case PixelLayout::Rgb555: I420ToRgb555(out.data(), pic.data(), s.w, s.h); break;
          case PixelLayout::Rgb565: I420ToRgb565(out.data(), pic.data(), s.w, s.h); break;
          case PixelLayout::Bgr565: I420ToBgr565(out.data(), pic.data(), s.w, s.h); break;
          case PixelLayout::Rgb24: I420ToRgb24(out.data(), pic.data(), s.w, s.h); break;
          case PixelLayout::Rgb24BottomUp: I420ToRgb24BottomUp(out.data(), pic.data(), s.w, s.h); break;
          case PixelLayout::Rgb32: I420ToRgb32(out.data(), pic.data(), s.w, s.h); break;
        }
        EXPECT_TRUE(out == ref) << "public " << Name(l) << " " << s.w << "x" << s.h;
      }
    }
  }
}

TEST(ColorConvert, BottomUpReversesTheRowsOfTopDown) {
  // The 2 x 2 case: the top source row lands in the second 6-byte row.
  const auto tiny = MakePicture(2, 2, [](int, int) { return std::array<int, 6>{255, 255, 0, 0, 128, 128}; });
  // Two rows of 6 bytes with no padding to a multiple of 4, a detail that a caller expecting
  // padded bitmap rows has to know.
  uint8_t out[12];
  I420ToRgb24BottomUp(out, tiny.data(), 2, 2);
  // Luma 0 becomes 1 through the clamp, and the white top row of the source comes second.
  const uint8_t want[12] = {1, 1, 1, 1, 1, 1, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(0, std::memcmp(out, want, sizeof out));

  const int w = 354, h = 240;
  const auto pic = RandomPicture(w, h, 99);
  for (ConvertPath p : AvailablePaths()) {
    const auto top = Convert(PixelLayout::Rgb24, p, pic, w, h, 0);
    const auto bottom = Convert(PixelLayout::Rgb24BottomUp, p, pic, w, h, 0);
    // At width 354 a row is 1062 bytes, which is not a multiple of 4, so padding between rows
    // would shift the comparison.
    const size_t row = size_t(w) * 3;
    for (int r = 0; r < h; ++r)
      ASSERT_EQ(0, std::memcmp(&top[r * row], &bottom[(h - 1 - r) * row], row)) << Name(p) << " row " << r;
  }
}

TEST(ColorConvert, RefusedSizesTouchNothing) {
  // Covers zero, odd and negative sizes and sizes just over 4096, which is itself accepted in the
  // random picture test. INT_MIN is even, so a check for odd sizes alone would let it through.
  const struct {
    int w, h;
  } bad[] = {{0, 2}, {2, 0}, {0, 0}, {3, 2}, {2, 3}, {-2, 2}, {2, -2}, {4098, 2}, {2, 4098}, {INT_MIN, 2}, {INT_MAX, 2}};
  // Buffers far smaller than any of these sizes: a read or write would
  // leave them (and the address sanitizer would see it).
  std::vector<uint8_t> pic(16, 128);
  for (auto s : bad)
    for (ConvertPath p : AvailablePaths())
      for (PixelLayout l : kLayouts) {
        std::vector<uint8_t> out(16, 0xAA);
        ConvertI420(l, p, out.data(), pic.data(), s.w, s.h);
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAA)) << Name(l) << " " << s.w << "x" << s.h;
      }
  std::vector<uint8_t> out(16, 0xAA);
  // The public functions must refuse bad sizes as well, tried here with an odd width and a
  // negative height. Both calls share one buffer, which has to be unchanged afterwards.
  I420ToRgb32(out.data(), pic.data(), 3, 2);
  I420ToRgb24BottomUp(out.data(), pic.data(), 2, -2);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAA));
}
