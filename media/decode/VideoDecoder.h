// CVideoDecoder: one H.264 decoder for one picture size, over libavcodec.
// It takes one Annex B access unit at a time (start codes included), gives at
// most one picture for it, and copies that picture as I420 into the caller's
// buffer, together with its IDR flag, damaged flag and picture order count.
//
// One thread uses an object at a time. Constructing one also builds the
// colour converters' tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media {

class CVideoDecoder {
 public:
  static constexpr int32_t kNoPicture = -2;  // empty input, no picture yet, or it does not fit
  static constexpr int32_t kNoHandle = -3;   // no decoder (never opened, or the open failed)

  CVideoDecoder();
  virtual ~CVideoDecoder();
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;

  // Stores the size, closes any decoder and creates a new one for it. Always
  // 1: a failed create leaves no handle, and every Decode then answers -3.
  // A size that is not even, non-zero and at most 4096 fails the create.
  int32_t Open(int height, int width);
  void Close();
  bool HasHandle() const { return handle_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Decodes one access unit into `destination` as an I420 picture of the
  // opened width and height: the byte count written, or -2 (length 0 without
  // touching the decoder, no picture for this unit, a picture of another
  // size or format, or more bytes than `capacity`; nothing is copied then),
  // -3 (no handle), or another negative decoder result.
  int32_t Decode(const uint8_t* data, int length, uint8_t* destination, size_t capacity);

  // The IDR flag, damaged flag and picture order count of the last picture
  // the decoder returned: 1.
  int32_t GetPictureInfo(int32_t* idr, int32_t* damaged, int32_t* poc) const;

 private:
  struct Kit;  // the codec context, its parser and the frame and packet in use

  std::unique_ptr<Kit> handle_;
  int width_ = 0;
  int height_ = 0;
  int32_t lastIdr_ = 0;
  int32_t lastDamaged_ = 0;
  int32_t lastPoc_ = 0;
};

// True when the access unit holds a NAL unit of type 5 (an IDR slice).
bool AccessUnitHasIdr(const uint8_t* data, size_t length);

}  // namespace media
