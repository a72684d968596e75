// CQmImageConverter: turns a raw picture into a BMP file or into JPEG bytes.
// The player holds one for its still pictures (24-bit, bottom row first); the
// recorder holds one for its MJPG video frames. Each object serialises its own
// work, so one converter may be shared between threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace media {

class CQmImageConverter {
 public:
  static constexpr int kBmpHeaderBytes = 54;
  static constexpr int kJpegQuality = 95;

  CQmImageConverter();
  virtual ~CQmImageConverter();
  CQmImageConverter(const CQmImageConverter&) = delete;
  CQmImageConverter& operator=(const CQmImageConverter&) = delete;

  // The BMP row length of a picture: width x bitsPerPixel bits, rounded up
  // to whole 4-byte words; 0 for a size that cannot be a picture.
  static int64_t BmpRowBytes(int width, int bitsPerPixel);

  // The BMP file image of a picture in `image`: the 54-byte header, then
  // byteCount bytes of pixels copied unchanged (the rows must already have the
  // BMP row length). Returns 54 + byteCount, or 0 when the pixels cannot fill
  // width x height rows (no picture is ever written that claims pixels it
  // lacks) or memory is short.
  int32_t BuildBmp(int height, std::vector<uint8_t>& image, const uint8_t* pixels, int bitsPerPixel, int topDown,
                   int width, int byteCount);

  // Writes the image as the whole file at path (UTF-8): 1, or 0 when the file
  // could not be created or written; a failure leaves no partial file behind.
  int32_t WriteBmpFile(const uint8_t* image, int bytes, const std::string& path);

  // BuildBmp and WriteBmpFile: 1 when the file was written, else 0.
  int32_t SaveBmp(const std::string& path, const uint8_t* pixels, int bitsPerPixel, int topDown, int width,
                  int height, int byteCount);

  // Encodes a 24-bit picture (blue, green, red; BMP row length; bottom row
  // first unless topDown is 1) as a JPEG of quality 95 into jpegOut. Returns
  // its length in bytes, or 0 with jpegOut empty when byteCount does not hold
  // the picture or the encoder fails.
  int64_t EncodeJpeg(std::vector<uint8_t>& jpegOut, int byteCount, const uint8_t* pixels, int topDown, int width,
                     int height);

 private:
  int32_t BuildBmpLocked(int height, std::vector<uint8_t>& image, const uint8_t* pixels, int bitsPerPixel,
                         int topDown, int width, int byteCount);

  std::mutex lock_;  // guards jpeg_ and the work on this object
  void* jpeg_ = nullptr;  // the TurboJPEG compressor
};

}  // namespace media
