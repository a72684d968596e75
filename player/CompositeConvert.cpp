/*
 * Rewrites a picture pixel by pixel: a small reader lambda unpacks one source pixel into blue,
 * green and red, while one shared template walks the rows and flips them. The formats therefore
 * differ only in pixel size and bit positions. A caller picks a converter by format code and calls
 * it through the returned pointer. No state is kept, and dst must hold width x 3 x height bytes,
 * since its rows carry no padding.
 */
#include "player/CompositeConvert.h"

#include <cstddef>

namespace player {

namespace {

struct Bgr {
  uint8_t b, g, r;
};

// Built from single bytes, low byte first, so neither host byte order nor the alignment of p
// matters.
inline uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

template <int kBytes, typename Read>
void Convert(uint8_t* dst, const uint8_t* src, int width, int height, int pitch, Read read) {
  if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) return;
  const size_t rowOut = static_cast<size_t>(width) * 3;
  for (int r = 0; r < height; ++r) {
    const uint8_t* in = src + static_cast<size_t>(r) * pitch;
    // With height 4, source row 0 goes to output row 3 and source row 3 to output row 0.
    uint8_t* out = dst + static_cast<size_t>(height - 1 - r) * rowOut;
    for (int x = 0; x < width; ++x, in += kBytes, out += 3) {
      const Bgr c = read(in);
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
    }
  }
}

}  // namespace

void Rgb555ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch) {
  Convert<2>(dst, src, width, height, pitch, [](const uint8_t* p) {
    const uint16_t v = Word(p);
    // Five-bit values are shifted up with zeros below, so the brightest value, 31, becomes 248 and
    // not 255.
    return Bgr{static_cast<uint8_t>((v & 0x1F) << 3), static_cast<uint8_t>(((v >> 5) & 0x1F) << 3),
               static_cast<uint8_t>(((v >> 10) & 0x1F) << 3)};
  });
}

void Rgb565ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch) {
  Convert<2>(dst, src, width, height, pitch, [](const uint8_t* p) {
    const uint16_t v = Word(p);
    // Green has six bits here: 63 becomes 252.
    return Bgr{static_cast<uint8_t>((v & 0x1F) << 3), static_cast<uint8_t>(((v >> 5) & 0x3F) << 2),
               static_cast<uint8_t>(((v >> 11) & 0x1F) << 3)};
  });
}

void Bgr565ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch) {
  Convert<2>(dst, src, width, height, pitch, [](const uint8_t* p) {
    const uint16_t v = Word(p);
    return Bgr{static_cast<uint8_t>(((v >> 11) & 0x1F) << 3), static_cast<uint8_t>(((v >> 5) & 0x3F) << 2),
               static_cast<uint8_t>((v & 0x1F) << 3)};
  });
}

void Rgb24ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch) {
  Convert<3>(dst, src, width, height, pitch, [](const uint8_t* p) { return Bgr{p[0], p[1], p[2]}; });
}

void Rgb32ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch) {
  // The fourth byte of a pixel is skipped.
  Convert<4>(dst, src, width, height, pitch, [](const uint8_t* p) { return Bgr{p[0], p[1], p[2]}; });
}

Rgb24Converter Rgb24ConverterForFormat(int formatCode) {
  switch (formatCode) {
    case 1:
      return &Rgb555ToRgb24BottomUp;
    case 2:
      return &Rgb565ToRgb24BottomUp;
    case 3:
      return &Bgr565ToRgb24BottomUp;
    case 4:
      return &Rgb24ToRgb24BottomUp;
    default:
      return &Rgb32ToRgb24BottomUp;
  }
}

}  // namespace player
