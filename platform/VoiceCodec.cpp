/*
 * Decodes IMA ADPCM voice frames into 16-bit samples, two from each code byte. Reset must select
 * the codec before DecodeFrame accepts a frame. DecodeFrame takes the predictor and step index
 * from the frame's header, then ImaExpandNibble moves both on with each code. As a frame with
 * codes brings its own start values, a lost frame does not disturb the next.
 */
#include "platform/VoiceCodec.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr int16_t kStepTable[kImaMaxStepIndex + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole code; both halves are equal because the sign bit has no effect on the step
// size.
constexpr int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

// From predictor 0 and index 0 the step is 7, so code 7 adds 0 + 7 + 3 + 1 = 11 and moves the
// index to 8; code 15 subtracts the same 11.
int16_t ImaExpandNibble(int32_t& predictor, int32_t& stepIndex, uint8_t code) {
  code &= 0x0F;
  const int32_t step = kStepTable[std::clamp(stepIndex, 0, kImaMaxStepIndex)];
  // The shift-add form of the reference decoder; it rounds differently from
  // (2 * magnitude + 1) * step / 8.
  int32_t diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
  stepIndex = std::clamp(stepIndex + kIndexTable[code], 0, kImaMaxStepIndex);
  return static_cast<int16_t>(predictor);
}

int32_t VoiceDecoderState::Reset(int codecType) {
  std::lock_guard lock(mutex_);
  predictor_ = 0;
  stepIndex_ = 0;
  if (codecType != kVoiceCodecImaDvi4) {
    // Cleared so that an earlier selection does not stay in force after a refused one.
    codecType_ = 0;
    return kVoiceErrCodecNotSupported;
  }
  codecType_ = codecType;
  return kVoiceOk;
}

int32_t VoiceDecoderState::DecodeFrame(const uint8_t* frame, size_t frameBytes, int16_t* out, size_t outCapacity,
                                       int* samples) {
  if (samples) *samples = 0;
  std::lock_guard lock(mutex_);
  if (codecType_ != kVoiceCodecImaDvi4) return kVoiceErrNoState;
  if (!frame) return kVoiceErrNoFrame;
  if (!out || !samples) return kVoiceErrNoOutput;
  // The length is tested first, so a shorter frame is not read at frame[1].
  if (frameBytes < 2 || (frame[1] & 0x03) != 0x01) return kVoiceErrBadHeader;
  if (frameBytes < kVoiceFrameHeaderBytes) return kVoiceErrBadLength;
  // Low byte first: bytes 10 and 0 mean 10 words.
  const int words = frame[2] | (frame[3] << 8);
  if (words < 1 || words > kVoiceMaxWords || frameBytes < VoiceFrameBytes(words)) return kVoiceErrBadLength;
  const int count = VoiceFrameSamples(words);
  // Tested before the state is touched, so a frame refused for any reason leaves predictor and
  // index unchanged.
  if (static_cast<size_t>(count) > outCapacity) return kVoiceErrNoOutput;
  // A one-word frame carries a predicted value but no step index: nothing to
  // decode, and the state is left as it was.
  if (words < 2) return kVoiceOk;

  int16_t start;
  // Copied bytewise because the frame may start at an address not aligned for int16_t.
  std::memcpy(&start, frame + 4, sizeof start);
  predictor_ = start;
  // The index comes from the stream; anything above the table's end is taken
  // as its last entry.
  stepIndex_ = std::min<int32_t>(frame[6], kImaMaxStepIndex);
  const uint8_t* codes = frame + 8;
  for (int i = 0; i < count / 2; ++i) {
    // The high half is the earlier sample; swapping the two would also spoil the later ones, since
    // each builds on the last.
    out[2 * i] = ImaExpandNibble(predictor_, stepIndex_, codes[i] >> 4);
    out[2 * i + 1] = ImaExpandNibble(predictor_, stepIndex_, codes[i] & 0x0F);
  }
  *samples = count;
  return kVoiceOk;
}

VoiceDecoderState& SharedVoiceState() {
  // Created on the first call, which C++ makes safe even when several threads arrive together.
  static VoiceDecoderState state;
  return state;
}

}  // namespace platform
