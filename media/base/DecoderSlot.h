// What the engine and its per-channel decoder threads share: the slot record
// of a decoder's two-slot ring, the I420 picture layout, and the two callbacks
// through which a decoder thread pulls compressed frames from the engine and
// hands them back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

constexpr int kSlotHeaderSize = 128;

// One element of a decoder thread's ring. A constructed slot is all zeros.
struct DecoderSlot {
  int32_t offset = 0;  // byte offset of the slot's data in the thread's ring
  int32_t full = 0;    // 0 free; else the data bytes held
  uint8_t header[kSlotHeaderSize] = {};  // the frame's FrameHeader, then zeros
};

// An I420 picture of W x H pixels (W and H even): H rows of W luma bytes, then
// H/2 rows of W/2 Cb bytes, then H/2 rows of W/2 Cr bytes, nothing between rows.
constexpr size_t I420PictureBytes(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

// Pulls the next compressed frame of a channel (kind 0 video, 1 audio) from
// the engine `user`: on success *payloadLength and *payload describe the
// payload (valid until released) and the frame's 32-byte header is copied to
// `header` (128 bytes). A length of 0 or no payload means no frame.
using FetchFrameFn = int32_t (*)(int channel, int kind, void* user, int* payloadLength, uint8_t** payload,
                                 uint8_t* header);
// Hands a fetched payload back to the engine.
using ReleaseFrameFn = void (*)(void* user, const uint8_t* payload);

}  // namespace media
