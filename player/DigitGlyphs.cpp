/*
 * Turns glyph resources into pixel arrays, and a channel and time into a row of glyph indexes that
 * is painted into a 24-bit picture. LoadDigitGlyph has to fill the GlyphSet before DrawTimeGlyphs
 * can show anything; a glyph that failed to load stays empty and leaves a gap without moving its
 * neighbours. Rows stay bottom-up from resource to glyph to picture, so nothing is flipped on the
 * way.
 */
#include "player/DigitGlyphs.h"

#include <cstring>

namespace player {

struct GlyphResource {
  int id;
  const uint8_t* bytes;
  size_t size;
};
// Made at build time by res/make-glyphs.cmake.
extern const GlyphResource kGlyphResources[];
extern const size_t kGlyphResourceCount;

namespace {

// Indexed by glyph, and not simply 32887 plus the index: the last two are swapped, so kGlyphColon
// (12) is 32900 and kGlyphSlash (13) is 32899.
constexpr int kResourceIds[kGlyphCount] = {32887, 32888, 32889, 32890, 32891, 32892, 32893,
                                           32894, 32895, 32896, 32897, 32898, 32900, 32899};
constexpr int kMaxGlyphSide = 256;

int32_t ReadLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int GlyphResourceId(int index) { return index >= 0 && index < kGlyphCount ? kResourceIds[index] : 0; }

// *size is written only when the id is found.
const uint8_t* FindBuiltInGlyph(int id, size_t* size) {
  for (size_t i = 0; i < kGlyphResourceCount; ++i) {
    if (kGlyphResources[i].id == id) {
      *size = kGlyphResources[i].size;
      return kGlyphResources[i].bytes;
    }
  }
  return nullptr;
}

int LoadDigitGlyph(Glyph* glyph, int index, GlyphResourceFinder find) {
  *glyph = Glyph{};
  size_t size = 0;
  const uint8_t* res = index >= 0 && index < kGlyphCount ? find(kResourceIds[index], &size) : nullptr;
  // The fields read below lie within the first 40 bytes, so a shorter resource is turned away
  // before any of them is touched.
  if (res == nullptr || size < 40) return 0;
  const int32_t headerSize = ReadLe32(res), w = ReadLe32(res + 4), h = ReadLe32(res + 8);
  const int bits = res[14] | res[15] << 8;
  // A negative height, which marks a top-down bitmap, is refused too, as the copy below keeps the
  // row order.
  if (headerSize < 40 || bits != 24 || w <= 0 || h <= 0 || w > kMaxGlyphSide || h > kMaxGlyphSide) return 0;
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 9 gives 27 bytes, stored as 28.
  // The copy below drops the padding.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  if (size < static_cast<size_t>(headerSize) + stride * static_cast<size_t>(h)) return 0;
  glyph->width = w;
  glyph->height = h;
  glyph->pixels.resize(static_cast<size_t>(w) * h * 3);
  for (int r = 0; r < h; ++r)
    std::memcpy(&glyph->pixels[static_cast<size_t>(r) * w * 3], res + headerSize + stride * r,
                static_cast<size_t>(w) * 3);
  return 1;
}

GlyphBox GlyphBoxSize(int split, int width, int height) {
  // Splits the table does not name go with the next one up, as the labels' fonts do.
  const int s = split <= 1 ? 1 : split <= 4 ? 4 : split <= 9 ? 9 : 16;
  if (s == 1) return {9, 9};
  const bool d1Field = width == 704 && (height == 240 || height == 288);
  const bool cif = width == 352 && (height == 240 || height == 288);
  if (s == 4) return d1Field || cif ? GlyphBox{12, 14} : GlyphBox{16, 16};
  if (s == 9) return d1Field || cif ? GlyphBox{12, 14} : GlyphBox{20, 20};
  if (d1Field) return {18, 18};
  if (cif) return {12, 12};
  return {28, 28};
}

void UpdateTimeDigits(const SystemTime& t, int channel, int q[kGlyphRowLength]) {
  const int y = t.wYear, mo = t.wMonth, d = t.wDay, h = t.wHour, mi = t.wMinute, s = t.wSecond;
  const int number = channel + 1;
  // Channel 11 in 2024 starts C, H, 1, 2, 2, 0, 2, 4. No entry stands for the spaces between
  // channel, date and time; the drawing adds them.
  const int values[kGlyphRowLength] = {kGlyphC,     kGlyphH,     number / 10, number % 10, y / 1000,
                                       y % 1000 / 100, y % 100 / 10, y % 10,   kGlyphSlash, mo / 10,
                                       mo % 10,     kGlyphSlash, d / 10,      d % 10,      h / 10,
                                       h % 10,      kGlyphColon, mi / 10,     mi % 10,     kGlyphColon,
                                       s / 10,      s % 10};
  std::memcpy(q, values, sizeof values);
}

void DrawTimeGlyphs(const GlyphSet& glyphs, int channel, const SystemTime& t, int split, uint8_t* rgb24, int W,
                    int H) {
  if (rgb24 == nullptr || W <= 0 || H <= 0) return;
  int sequence[kGlyphRowLength];
  UpdateTimeDigits(t, channel, sequence);
  const GlyphBox box = GlyphBoxSize(split, W, H);
  const int A = box.a, B = box.b, half = A / 2;
  // Row 0 is the bottom one, so the top is at H: with H 240 and B 14 the boxes fill rows 220 to
  // 233, and 234 to 239 stay free.
  const int y0 = H - B - 6;
  for (int p = 0; p < kGlyphRowLength; ++p) {
    const int g = sequence[p];
    // A value past the glyphs (a year of five digits) counts as no glyph.
    if (g < 0 || g >= kGlyphCount || glyphs[g].pixels.empty()) continue;
    const Glyph& glyph = glyphs[g];
    // Counts half boxes of indent: one at the left edge, two more before the date and again before
    // the time. With A 12, the last channel digit ends at 54 and the date starts at 66.
    const int l = p < 4 ? 1 : p < 14 ? 3 : 5;
    const int x0 = p * A + l * half;
    const double sx = static_cast<double>(A) / glyph.width, sy = static_cast<double>(B) / glyph.height;
    for (int r = 0; r < B; ++r) {
      const int y = y0 + r;
      // In a picture lower than B + 6 the first rows fall below 0 while later ones may still fit,
      // hence continue and not break.
      if (y < 0 || y >= H) continue;
      // Nearest-pixel scaling: a glyph 28 rows high in a box of 14 gives sy 0.5, so box row 3
      // shows glyph row 6.
      const int gr = static_cast<int>(r / sy);
      if (gr >= glyph.height) continue;
      const uint8_t* grow = &glyph.pixels[static_cast<size_t>(gr) * glyph.width * 3];
      uint8_t* row = rgb24 + static_cast<size_t>(y) * W * 3;
      for (int c = 0; c < A; ++c) {
        const int x = x0 + c;
        if (x >= W) break;
        const int gc = static_cast<int>(c / sx);
        if (gc >= glyph.width) continue;
        const uint8_t* gp = grow + gc * 3;
        uint8_t* px = row + static_cast<size_t>(x) * 3;
        // Only pure white counts as background; even a slightly darker pixel is painted as a
        // stroke.
        if (gp[0] == 255 && gp[1] == 255 && gp[2] == 255) {
          px[0] = px[1] = px[2] = 0;
        } else {
          px[0] = 0, px[1] = 215, px[2] = 255;
        }
      }
    }
  }
}

}  // namespace player
