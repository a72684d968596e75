// Colour converters from a decoded I420 picture (media/base/DecoderSlot.h) to the
// pixel formats of the display surfaces: BT.601 full-range YCbCr to RGB in
// 10-bit fixed point, every component clamped to 1..255.
//
// Pure functions over caller-owned buffers; any thread may call them at the
// same time. Each takes (destination, I420 picture, width, height) and writes
// width x height pixels in packed rows, one after another with no padding:
// the destination must hold width x height x bytes-per-pixel bytes. A size
// that IsValidPictureSize refuses writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// The lookup tables of the transform, process-wide and always the same.
struct ColorTables {
  static constexpr int kClampLow = -320;  // lowest index of the clamp table
  static constexpr int kClampEntries = 896;
  uint8_t clampStore[kClampEntries];  // ClampTable[i] is clampStore[i - kClampLow]
  int32_t RedFromCr[256];             // 1436 x (v - 128)
  int32_t GreenFromCb[256];           // 352 x (u - 128)
  int32_t GreenFromCr[256];           // 731 x (v - 128)
  int32_t BlueFromCb[256];            // 1815 x (u - 128)

  // 1 below index 1, the index itself for 1 to 255, 255 from 256 on.
  uint8_t ClampTable(int index) const { return clampStore[index - kClampLow]; }
};

// Fills the tables once per process; later and concurrent calls wait for the
// first and change nothing. CVideoDecoder's constructor calls it; each
// converter calls it too, so no conversion ever reads an unbuilt table.
void BuildColorTables();
// The tables, built on first use.
const ColorTables& GetColorTables();

// 16-bit words (R >> 3) << 10 | (G >> 3) << 5 | B >> 3, bit 15 clear.
void I420ToRgb555(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height);
// 16-bit words (R >> 3) << 11 | (G >> 2) << 5 | B >> 3.
void I420ToRgb565(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height);
// 16-bit words (B >> 3) << 11 | (G >> 2) << 5 | R >> 3: red in the low bits.
void I420ToBgr565(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height);
// Bytes B, G, R, 0.
void I420ToRgb32(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height);
// Bytes B, G, R, top row first.
void I420ToRgb24(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height);
// Bytes B, G, R, bottom row first (a bottom-up DIB): source row r lands in
// destination row height - 1 - r.
void I420ToRgb24BottomUp(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height);

// ---- for tests and benchmarks ----------------------------------------------

enum class PixelLayout { Rgb555, Rgb565, Bgr565, Rgb24, Rgb24BottomUp, Rgb32 };
int BytesPerPixel(PixelLayout layout);

// The implementations behind the converters. Reference is the plain table
// walk that defines the results; the SIMD paths must match it bit for bit.
// Ssse3 differs from Sse2 only for the 24-bit layouts (byte shuffles); Avx2
// takes 32 pixels a step and needs SSSE3 too.
enum class ConvertPath { Reference, Sse2, Ssse3, Avx2 };
bool ConvertPathAvailable(ConvertPath path);
// The path the converters above use on this machine.
ConvertPath BestConvertPath();
// Same contract as the converters; an unavailable path falls back to Reference.
void ConvertI420(PixelLayout layout, ConvertPath path, uint8_t* dst, const uint8_t* i420, int32_t width,
                 int32_t height);

}  // namespace media
