// Converters from a surface's pixels to a 24-bit bottom-up picture (blue,
// green, red; rows of width x 3 bytes, bottom row first), one per surface
// pixel-format code: they read back what the I420 converters of the same
// code write. Source rows lie `pitch` bytes apart.
#pragma once

#include <cstdint>

namespace player {

void Rgb555ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch);
void Rgb565ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch);
void Bgr565ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch);
void Rgb24ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch);
void Rgb32ToRgb24BottomUp(uint8_t* dst, const uint8_t* src, int width, int height, int pitch);

using Rgb24Converter = void (*)(uint8_t*, const uint8_t*, int, int, int);
// The converter of a code: 1 to 4 their own, any other code 32-bit.
Rgb24Converter Rgb24ConverterForFormat(int formatCode);

}  // namespace player
