// Reads BMP and JPEG files with libavcodec's own decoders, as a reader
// independent of the converter that wrote them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// A picture as blue, green, red bytes, top row first, rows packed.
struct BgrPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgr;
  const uint8_t* Pixel(int x, int y) const { return bgr.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// false when the bytes do not decode as one picture of that kind.
bool DecodeBmp(const std::vector<uint8_t>& file, BgrPicture* out);
bool DecodeJpeg(const std::vector<uint8_t>& file, BgrPicture* out);

// Peak signal-to-noise ratio in dB between two pictures of one size.
double Psnr(const BgrPicture& a, const BgrPicture& b);

}  // namespace testsupport
