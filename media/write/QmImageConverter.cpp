/*
 * Lays out a BMP image in memory, writes one to a file, or compresses 24-bit pixels with
 * TurboJPEG. SaveBmp goes through BuildBmp and then WriteBmpFile, each of which takes lock_ for
 * itself; EncodeJpeg takes the same lock around the shared compressor handle. BuildBmp and
 * EncodeJpeg both check the byte count against BmpRowBytes before they read pixels, so a short
 * input ends in 0.
 */
#include "media/write/QmImageConverter.h"

#include <turbojpeg.h>

#include <cstring>
#include <new>

#include "platform/File.h"

namespace media {

namespace {

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

CQmImageConverter::CQmImageConverter() : jpeg_(tjInitCompress()) {}

CQmImageConverter::~CQmImageConverter() {
  if (jpeg_ != nullptr) tjDestroy(static_cast<tjhandle>(jpeg_));
}

int64_t CQmImageConverter::BmpRowBytes(int width, int bitsPerPixel) {
  if (width <= 0 || bitsPerPixel <= 0 || bitsPerPixel > 32) return 0;
  // The product is 64-bit, so a large width cannot overflow it. Five pixels of 24 bits are 120
  // bits, which makes 4 words or 16 bytes.
  return (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

int32_t CQmImageConverter::BuildBmp(int height, std::vector<uint8_t>& image, const uint8_t* pixels,
                                    int bitsPerPixel, int topDown, int width, int byteCount) {
  std::lock_guard<std::mutex> hold(lock_);
  return BuildBmpLocked(height, image, pixels, bitsPerPixel, topDown, width, byteCount);
}

int32_t CQmImageConverter::BuildBmpLocked(int height, std::vector<uint8_t>& image, const uint8_t* pixels,
                                          int bitsPerPixel, int topDown, int width, int byteCount) {
  const int64_t row = BmpRowBytes(width, bitsPerPixel);
  if (row == 0 || height <= 0 || pixels == nullptr || byteCount < row * height) return 0;
  const int64_t size = int64_t{kBmpHeaderBytes} + byteCount;
  // The size goes back as an int32_t, with 0 kept for failure.
  if (size > INT32_MAX) return 0;
  try {
    image.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    image.clear();
    return 0;
  }
  uint8_t* h = image.data();
  h[0] = 'B';
  h[1] = 'M';
  PutLe32(h + 2, static_cast<uint32_t>(size));
  PutLe32(h + 10, kBmpHeaderBytes);
  PutLe32(h + 14, 40);
  PutLe32(h + 18, static_cast<uint32_t>(width));
  // A negative height is how a BMP marks rows stored top first.
  PutLe32(h + 22, static_cast<uint32_t>(topDown == 1 ? -height : height));
  PutLe16(h + 26, 1);
  PutLe16(h + 28, static_cast<uint32_t>(bitsPerPixel));
  std::memcpy(h + kBmpHeaderBytes, pixels, static_cast<size_t>(byteCount));
  return static_cast<int32_t>(size);
}

int32_t CQmImageConverter::WriteBmpFile(const uint8_t* image, int bytes, const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  if (image == nullptr || bytes <= 0) return 0;
  return platform::WriteWholeFile(path, image, static_cast<size_t>(bytes)) ? 1 : 0;
}

int32_t CQmImageConverter::SaveBmp(const std::string& path, const uint8_t* pixels, int bitsPerPixel, int topDown,
                                   int width, int height, int byteCount) {
  std::vector<uint8_t> image;
  // lock_ is free again between building and writing; holding it here would block on the second
  // lock, since the mutex is not recursive.
  const int32_t size = BuildBmp(height, image, pixels, bitsPerPixel, topDown, width, byteCount);
  if (size < 1) return 0;
  return WriteBmpFile(image.data(), size, path);
}

int64_t CQmImageConverter::EncodeJpeg(std::vector<uint8_t>& jpegOut, int byteCount, const uint8_t* pixels,
                                      int topDown, int width, int height) {
  jpegOut.clear();
  const int64_t row = BmpRowBytes(width, 24);
  if (row == 0 || height <= 0 || pixels == nullptr || byteCount < row * height) return 0;
  std::lock_guard<std::mutex> hold(lock_);
  // Null when tjInitCompress failed; the BMP methods work without it.
  if (jpeg_ == nullptr) return 0;
  // With a null pointer TurboJPEG allocates the output itself, and tjFree has to give it back.
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const int flags = topDown == 1 ? 0 : TJFLAG_BOTTOMUP;
  // TurboJPEG reads the rows in place, in either order, so no BMP copy is made.
  const int rc = tjCompress2(static_cast<tjhandle>(jpeg_), pixels, width, static_cast<int>(row), height, TJPF_BGR,
                             &out, &outSize, TJSAMP_420, kJpegQuality, flags);
  int64_t length = 0;
  if (rc == 0 && out != nullptr && outSize > 0) {
    // A bad_alloc that left this method would skip tjFree and leak the encoder's buffer.
    try {
      jpegOut.assign(out, out + outSize);
      length = static_cast<int64_t>(outSize);
    } catch (const std::bad_alloc&) {
      jpegOut.clear();
    }
  }
  if (out != nullptr) tjFree(out);
  return length;
}

}  // namespace media
