// The digit glyphs of the video window's time row: 14 small bitmaps (digits
// 0-9, C, H, colon, slash) that GDI drawing paints, scaled to a box, into
// each 24-bit picture before it is stretched into its cell, so that the
// channel and the picture's date and time stay readable at any split.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/DisplayTypes.h"

namespace player {

constexpr int kGlyphCount = 14;
constexpr int kGlyphRowLength = 22;
constexpr int kGlyphC = 10, kGlyphH = 11, kGlyphColon = 12, kGlyphSlash = 13;

// The bitmap resource id of each glyph index.
int GlyphResourceId(int index);

// A bitmap resource by id: its bytes (a 40-byte bitmap info header, then the
// pixels) and size, or null when there is none. The default looks in the
// glyph bitmaps built into the program.
using GlyphResourceFinder = const uint8_t* (*)(int id, size_t* size);
const uint8_t* FindBuiltInGlyph(int id, size_t* size);

struct Glyph {
  std::vector<uint8_t> pixels;  // width x height x 3 bytes: B, G, R, bottom row first
  int width = 0;
  int height = 0;
};
using GlyphSet = std::array<Glyph, kGlyphCount>;

// Reads glyph `index` from its resource; 0 (the glyph left empty) when the
// resource is missing or is not a 24-bit bitmap of sane size.
int LoadDigitGlyph(Glyph* glyph, int index, GlyphResourceFinder find = FindBuiltInGlyph);

// The box of one character, A wide and B high, for a split and picture size.
struct GlyphBox {
  int a;
  int b;
};
GlyphBox GlyphBoxSize(int split, int width, int height);

// The row's glyph indexes: C, H, the two channel digits, the date and the time.
void UpdateTimeDigits(const SystemTime& t, int channel, int sequence[kGlyphRowLength]);

// Paints the row for `channel` and `t` into a 24-bit bottom-up picture of
// width x height (rows of width x 3 bytes): gold strokes on black boxes,
// starting 6 rows below the top. Glyphs without pixels are left out; what
// falls outside the picture is not painted.
void DrawTimeGlyphs(const GlyphSet& glyphs, int channel, const SystemTime& t, int split, uint8_t* rgb24,
                    int width, int height);

}  // namespace player
