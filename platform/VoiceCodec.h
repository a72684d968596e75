// The recorder's voice codec: IMA ADPCM in the DVI4 arrangement (predicted
// value and step index in front of each block, standard step and index
// tables, 4-bit codes two per byte with the high nibble first), behind a
// 4-byte frame header. One decoder state serves the whole process; any
// thread may call it, and its resets and decodes never overlap.
//
// Voice frame, little-endian:
//   0  uint8   not read
//   1  uint8   frame type: bits 0-1 must be 01
//   2  uint16  n, 16-bit words after these 4 bytes, 1..122
//   4  int16   predicted value at the start of the block
//   6  uint8   step index, 0..88
//   7  uint8   reserved
//   8  (n-2)*2 codes: (n-2)*4 samples of 16-bit mono PCM at 8000 Hz
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform {

constexpr int kVoiceCodecImaDvi4 = 3;  // the only codec type supported

constexpr int32_t kVoiceOk = 0;
constexpr int32_t kVoiceErrNoState = static_cast<int32_t>(0xA1220101u);
constexpr int32_t kVoiceErrNoFrame = static_cast<int32_t>(0xA1220102u);
// No output buffer, or too little room for the frame's samples.
constexpr int32_t kVoiceErrNoOutput = static_cast<int32_t>(0xA1220103u);
constexpr int32_t kVoiceErrCodecNotSupported = static_cast<int32_t>(0xA1220011u);
// Length 0 or above 122, or fewer bytes at hand than the length announces.
constexpr int32_t kVoiceErrBadLength = static_cast<int32_t>(0xA1220012u);
constexpr int32_t kVoiceErrBadHeader = static_cast<int32_t>(0xA1220013u);

constexpr size_t kVoiceFrameHeaderBytes = 4;
constexpr int kVoiceMaxWords = 122;
constexpr int kImaMaxStepIndex = 88;

// Bytes of a whole frame whose length field is n.
constexpr size_t VoiceFrameBytes(int words) { return kVoiceFrameHeaderBytes + 2 * static_cast<size_t>(words); }
// Samples a frame whose length field is n decodes to (0 for n below 2).
constexpr int VoiceFrameSamples(int words) { return words > 2 ? (words - 2) * 4 : 0; }

// The IMA ADPCM step of the reference decoder, for one 4-bit code:
// updates predictor and step index (both kept in range) and returns the sample.
int16_t ImaExpandNibble(int32_t& predictor, int32_t& stepIndex, uint8_t code);

class VoiceDecoderState {
 public:
  VoiceDecoderState() = default;
  VoiceDecoderState(const VoiceDecoderState&) = delete;
  VoiceDecoderState& operator=(const VoiceDecoderState&) = delete;

  // Prepares the state for a codec type: kVoiceOk for kVoiceCodecImaDvi4,
  // kVoiceErrCodecNotSupported (state left unusable) for any other.
  int32_t Reset(int codecType);
  // Decodes one voice frame of `frameBytes` bytes into `out`, which holds
  // `outCapacity` samples: kVoiceOk and *samples, or an error code (nothing
  // written, *samples 0). Never reads past frameBytes nor writes past
  // outCapacity. A step index above 88 is taken as 88.
  int32_t DecodeFrame(const uint8_t* frame, size_t frameBytes, int16_t* out, size_t outCapacity, int* samples);

 private:
  mutable std::mutex mutex_;
  int codecType_ = 0;      // guarded by mutex_; 0 until a successful Reset
  int32_t predictor_ = 0;  // guarded by mutex_
  int32_t stepIndex_ = 0;  // guarded by mutex_
};

// The process-wide voice decoder state shared by every channel.
VoiceDecoderState& SharedVoiceState();

}  // namespace platform
