// The digit glyphs and the time row they paint into GDI-drawn pictures.
#include <gtest/gtest.h>

#include <set>

#include "player/DigitGlyphs.h"

using namespace player;

namespace {

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. A glyph that fails to load is reported and the rest are still tried.
GlyphSet BuiltIn() {
  GlyphSet g;
  for (int i = 0; i < kGlyphCount; ++i) EXPECT_EQ(LoadDigitGlyph(&g[i], i), 1) << i;
  return g;
}

// Month and day have one digit, so the zero padding shows, and the six time digits all differ, so
// a swapped pair cannot go unnoticed.
SystemTime June3() {
  SystemTime t;
  t.wYear = 2016, t.wMonth = 6, t.wDay = 3, t.wHour = 12, t.wMinute = 34, t.wSecond = 56;
  return t;
}

// A picture of width x height in one grey with guard bytes on both sides.
struct Canvas {
  // Rows are packed at w * 3 bytes with no padding, and the guards share the picture's grey, so
  // one fill sets up both.
  Canvas(int w, int h) : w(w), h(h), bytes(kGuard * 2 + static_cast<size_t>(w) * h * 3, 0x40) {}
  uint8_t* pixels() { return bytes.data() + kGuard; }
  // Rows are stored bottom-up, hence h - 1 - topRow. Comparing with the grey is enough because
  // both colours the glyphs paint, gold and black, differ from 0x40 in each channel.
  bool Painted(int x, int topRow) const {  // row counted from the top
    const size_t at = kGuard + (static_cast<size_t>(h - 1 - topRow) * w + x) * 3;
    return bytes[at] != 0x40 || bytes[at + 1] != 0x40 || bytes[at + 2] != 0x40;
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != 0x40 || bytes[bytes.size() - 1 - i] != 0x40) return false;
    return true;
  }
  static constexpr size_t kGuard = 4096;
  int w, h;
  std::vector<uint8_t> bytes;
};

}  // namespace

TEST(DigitGlyphs, BuiltInBitmapsAreTwelveByTwenty) {
  const GlyphSet g = BuiltIn();
  for (const Glyph& glyph : g) {
    EXPECT_EQ(glyph.width, 12);
    EXPECT_EQ(glyph.height, 20);
    EXPECT_EQ(glyph.pixels.size(), 12u * 20 * 3);
  }
  EXPECT_EQ(GlyphResourceId(0), 32887);
  // The last two ids run against the glyph order: glyph 12 has 32900 and glyph 13 has 32899, so
  // adding the index to 32887 would swap the two separators.
  EXPECT_EQ(GlyphResourceId(12), 32900);
  EXPECT_EQ(GlyphResourceId(13), 32899);
}

TEST(DigitGlyphs, EveryGlyphStaysDistinctAtEveryBoxSize) {
  // What a viewer reads: the box each glyph becomes. Two glyphs that sample
  // to the same box could not be told apart on screen.
  const GlyphSet g = BuiltIn();
  const GlyphBox boxes[] = {{9, 9}, {12, 12}, {12, 14}, {16, 16}, {18, 18}, {20, 20}, {28, 28}};
  for (const GlyphBox& box : boxes) {
    std::set<std::vector<uint8_t>> shapes;
    for (int i = 0; i < kGlyphCount; ++i) {
      std::vector<uint8_t> shape;
      for (int r = 0; r < box.b; ++r)
        for (int c = 0; c < box.a; ++c) {
          // Nearest-pixel sampling, rounded down. In a box 9 high, row 1 reads glyph row 1 / 0.45
          // = 2 and row 8 reads row 17, so more than half of the 20 rows are skipped and glyphs
          // could lose what sets them apart.
          const int gr = static_cast<int>(r / (static_cast<double>(box.b) / g[i].height));
          const int gc = static_cast<int>(c / (static_cast<double>(box.a) / g[i].width));
          shape.push_back(g[i].pixels[(static_cast<size_t>(gr) * g[i].width + gc) * 3] == 255 ? 0 : 1);
        }
      // The set drops duplicates, so a count below kGlyphCount means that at least two glyphs
      // sampled to the same shape.
      shapes.insert(shape);
    }
    EXPECT_EQ(shapes.size(), size_t{kGlyphCount}) << box.a << "x" << box.b;
  }
}

TEST(DigitGlyphs, RowOfChannelDateAndTime) {
  int q[kGlyphRowLength];
  UpdateTimeDigits(June3(), 0, q);
  // The row holds C, H, two channel digits, the date with glyph 13 between its parts and the time
  // with glyph 12. The channel is counted from 0 but shown from 1, so channel 0 reads 01.
  const int want[kGlyphRowLength] = {10, 11, 0, 1, 2, 0, 1, 6, 13, 0, 6, 13, 0, 3, 1, 2, 12, 3, 4, 12, 5, 6};
  for (int i = 0; i < kGlyphRowLength; ++i) EXPECT_EQ(q[i], want[i]) << i;
  UpdateTimeDigits(June3(), 9, q);
  EXPECT_EQ(q[2], 1);
  EXPECT_EQ(q[3], 0);
  UpdateTimeDigits(SystemTime{}, 15, q);  // no date: zeros
  EXPECT_EQ(q[2], 1);
  EXPECT_EQ(q[3], 6);
  // Position 8 is left out of the sum because it holds the date separator, which is not 0.
  EXPECT_EQ(q[4] + q[5] + q[6] + q[7] + q[9] + q[10], 0);
}

TEST(DigitGlyphs, BoxSizes) {
  struct Case {
    int split, w, h, a, b;
  } cases[] = {{1, 704, 480, 9, 9},    {1, 352, 240, 9, 9},     {4, 704, 240, 12, 14},  {4, 352, 288, 12, 14},
               {4, 704, 480, 16, 16},  {9, 704, 288, 12, 14},   {8, 352, 240, 12, 14},  {9, 1920, 1080, 20, 20},
               {16, 704, 240, 18, 18}, {16, 352, 288, 12, 12},  {16, 1920, 1080, 28, 28}, {2, 704, 480, 16, 16},
               {6, 704, 480, 20, 20},  {12, 352, 240, 12, 12}};
  // Split and picture size both count: with split 16, a 704x240 picture gets larger boxes than a
  // 352x288 one, while split 1 keeps 9x9 at both sizes tried.
  for (const Case& c : cases) {
    const GlyphBox box = GlyphBoxSize(c.split, c.w, c.h);
    EXPECT_EQ(box.a, c.a) << c.split << " " << c.w << "x" << c.h;
    EXPECT_EQ(box.b, c.b) << c.split << " " << c.w << "x" << c.h;
  }
}

TEST(DigitGlyphs, BoxesLieWhereTheRowSays) {
  const GlyphSet g = BuiltIn();
  struct Case {
    int split, w, h;
    int firstColumn, lastColumn, boxHeight;
    // The row starts half a box from the left and leaves one box empty after the channel and after
    // the date. With boxes 12 wide that is column 6, a gap at 6 + 4 * 12 = 54 to 65, ten date
    // boxes up to 185, the next gap to 197 and eight time boxes ending at 293.
    std::vector<std::pair<int, int>> gaps;  // unpainted column ranges inside the row
  } cases[] = {
      {4, 352, 288, 6, 293, 14, {{54, 65}, {186, 197}}},
      {16, 1920, 1080, 14, 685, 28, {{126, 153}, {434, 461}}},
      {16, 640, 480, 14, 639, 28, {{126, 153}, {434, 461}}},  // cut at the right edge
  };
  for (const Case& c : cases) {
    Canvas canvas(c.w, c.h);
    DrawTimeGlyphs(g, 0, June3(), c.split, canvas.pixels(), c.w, c.h);
    EXPECT_TRUE(canvas.GuardsIntact());
    for (int x = 0; x < c.w; ++x) {
      bool inGap = false;
      for (auto [from, to] : c.gaps) inGap |= x >= from && x <= to;
      const bool want = x >= c.firstColumn && x <= c.lastColumn && !inGap;
      // Rows 6 and 5 + boxHeight are the first and last of the boxes; the rows just outside them
      // must stay grey. Background pixels are painted too, so whole boxes count as painted, not
      // just the strokes.
      EXPECT_EQ(canvas.Painted(x, 6), want) << c.w << " column " << x;
      EXPECT_EQ(canvas.Painted(x, 5 + c.boxHeight), want) << c.w << " column " << x;
      EXPECT_FALSE(canvas.Painted(x, 5));
      EXPECT_FALSE(canvas.Painted(x, 6 + c.boxHeight));
    }
  }
}

TEST(DigitGlyphs, LowPicturesGetOnlyTheRowsInside) {
  const GlyphSet g = BuiltIn();
  Canvas canvas(704, 20);  // boxes 16 high from row 6: the two lowest rows fall below
  DrawTimeGlyphs(g, 3, June3(), 4, canvas.pixels(), 704, 20);
  // Memory runs bottom-up, so a row painted below the picture would land in front of the pixels,
  // in the leading guard.
  EXPECT_TRUE(canvas.GuardsIntact());
  EXPECT_TRUE(canvas.Painted(8, 19));
  EXPECT_FALSE(canvas.Painted(8, 5));
}

TEST(DigitGlyphs, OnlyPureWhiteIsBackground) {
  GlyphSet g;
  // A glyph of one pixel is stretched over its whole box, so any point inside the box shows how
  // that pixel was classed.
  g[kGlyphC].width = 1;
  g[kGlyphC].height = 1;
  g[kGlyphC].pixels = {254, 255, 255};  // B, G, R: not white
  g[kGlyphH].width = 1;
  g[kGlyphH].height = 1;
  g[kGlyphH].pixels = {255, 255, 255};
  std::vector<uint8_t> pic(200 * 40 * 3, 0x40);
  DrawTimeGlyphs(g, 0, June3(), 1, pic.data(), 200, 40);
  auto at = [&](int x, int topRow) { return &pic[(static_cast<size_t>(39 - topRow) * 200 + x) * 3]; };
  // C at position 0 (columns 4-12 for boxes of 9): gold.
  EXPECT_EQ(at(6, 8)[0], 0);
  EXPECT_EQ(at(6, 8)[1], 215);
  EXPECT_EQ(at(6, 8)[2], 255);
  // H at position 1: black.
  EXPECT_EQ(at(15, 8)[0] + at(15, 8)[1] + at(15, 8)[2], 0);
  // Glyphs without pixels (all the digits here) leave the picture alone.
  EXPECT_EQ(at(70, 8)[1], 0x40);
}

TEST(DigitGlyphs, MissingOrBrokenResourcesLeaveTheGlyphEmpty) {
  Glyph glyph;
  EXPECT_EQ(LoadDigitGlyph(&glyph, 0, [](int, size_t*) -> const uint8_t* { return nullptr; }), 0);
  EXPECT_TRUE(glyph.pixels.empty());
  // Static because the lambda captures nothing and still has to reach the array.
  static uint8_t eightBit[40 + 64] = {40, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 1, 0, 8, 0};
  EXPECT_EQ(LoadDigitGlyph(&glyph, 0,
                           [](int, size_t* size) -> const uint8_t* {
                             *size = sizeof eightBit;
                             return eightBit;
                           }),
            0);
  // Only 10 bytes follow the 40-byte header, where a 12 by 20 glyph of three bytes a pixel takes
  // 720, so the loader has to check the size it is given.
  static uint8_t shortBits[40 + 10] = {40, 0, 0, 0, 12, 0, 0, 0, 20, 0, 0, 0, 1, 0, 24, 0};
  EXPECT_EQ(LoadDigitGlyph(&glyph, 0,
                           [](int, size_t* size) -> const uint8_t* {
                             *size = sizeof shortBits;
                             return shortBits;
                           }),
            0);
  // The valid indices end at 13, so this is the first one past them.
  EXPECT_EQ(LoadDigitGlyph(&glyph, 14), 0);
}
