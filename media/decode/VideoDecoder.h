// CVideoDecoder: one H.264 decoder for one picture size, over libavcodec.
// It takes one Annex B access unit at a time (start codes included), gives at
// most one picture for it, and copies that picture as I420 into the caller's
// buffer, or shares it without a copy, together with its IDR flag, damaged
// flag and picture order count.
//
// One thread uses an object at a time. Constructing one also builds the
// colour converters' tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media {

// A picture that the decoder gave, shared with it instead of copied. Its
// planes stay valid and unchanged while `owner` lives, also after the decoder
// has moved on or been closed: the decoder writes only buffers that nobody
// else holds.
struct SharedPicture {
  std::shared_ptr<const void> owner;  // empty: no picture
  const uint8_t* planes[3] = {};      // Y, Cb, Cr
  int strides[3] = {};                // bytes from one row to the next, per plane
  int width = 0;                      // the decoder's opened size
  int height = 0;
  // The planes form one I420 picture of width x height at planes[0]: rows of
  // exactly width and width / 2 bytes, the planes one after another.
  bool tight = false;
};

// Copies the top-left width x height of a shared picture as an I420 picture
// into destination: the byte count, or -2 when the picture is smaller than
// that, the size is not even or the copy needs more than capacity (nothing is
// copied then).
int32_t CopyI420(const SharedPicture& picture, int width, int height, uint8_t* destination, size_t capacity);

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

  // As Decode, but the picture is shared instead of copied: the byte count of
  // an I420 picture of the opened size with *picture set, or Decode's negative
  // results (*picture is then empty). Where the opened size allows, the
  // decoder lays its pictures out as tight I420 (SharedPicture::tight), so that
  // they can be used as they are.
  int32_t DecodeShared(const uint8_t* data, int length, SharedPicture* picture);

  // The IDR flag, damaged flag and picture order count of the last picture
  // the decoder returned: 1.
  int32_t GetPictureInfo(int32_t* idr, int32_t* damaged, int32_t* poc) const;

  // The codec context, its parser, the frame and packet in use and the
  // picture buffers; defined by the implementation alone.
  struct Kit;

 private:
  std::unique_ptr<Kit> handle_;
  int width_ = 0;
  int height_ = 0;
  int32_t lastIdr_ = 0;
  int32_t lastDamaged_ = 0;
  int32_t lastPoc_ = 0;
};

// Offset of the first slice's NAL unit header (types 1 to 5) in an Annex B
// access unit; length when it holds none.
size_t FirstSliceOffset(const uint8_t* data, size_t length);
// True when the access unit's first slice is an IDR slice (type 5).
bool AccessUnitHasIdr(const uint8_t* data, size_t length);

}  // namespace media
