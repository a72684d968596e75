/*
 * Turns 16-bit PCM into self-describing voice frames and cuts a run of such frames apart again.
 * EncodeVoiceFrames keeps one ImaEncoder across the whole input, notes its state before each frame
 * and hands that state with the packed codes to MakeVoiceFrame. SplitVoiceFrames needs only the
 * length field that MakeVoiceFrame writes.
 */
#include "support/VoiceFixture.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

// The encoder keeps its own copy of the IMA tables and reconstruction, so
// that the fixture does not lean on the decoder it is used to test.
constexpr int kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the code's three magnitude bits: small differences move one step size down, large
// ones up to eight up.
constexpr int kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct ImaEncoder {
  int predictor = 0;
  int index = 0;

  // Quantizes the difference to the predictor into a sign bit and three magnitude bits. From a
  // fresh state (step 7), sample 10 takes bit 4 (7 off, 3 left) and bit 2 (3 off), so the code is
  // 6; delta is 0 + 7 + 3, the predictor becomes 10 and the index 6.
  uint8_t Encode(int sample) {
    const int step = kSteps[index];
    int diff = sample - predictor;
    uint8_t code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    int part = step;
    for (uint8_t bit = 4; bit; bit >>= 1) {
      if (diff >= part) {
        code |= bit;
        diff -= part;
      }
      part >>= 1;
    }
    // Track what a decoder will reconstruct.
    int delta = step >> 3;
    if (code & 4) delta += step;
    if (code & 2) delta += step >> 1;
    if (code & 1) delta += step >> 2;
    predictor = std::clamp(code & 8 ? predictor - delta : predictor + delta, -32768, 32767);
    index = std::clamp(index + kIndexAdjust[code & 7], 0, 88);
    return code;
  }
};

}  // namespace

std::vector<int16_t> LoadPcm16(const std::string& dataName) {
  const Bytes bytes = ReadFileBytes(DataPath(dataName));
  // An odd last byte is no whole sample and is ignored.
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return pcm;
}

Bytes MakeVoiceFrame(int16_t predicted, uint8_t stepIndex, const Bytes& codes, uint8_t frameType) {
  // Counts 16-bit words behind the 4-byte header: two for predicted value, step index and reserved
  // byte, the rest for codes. Three code bytes give 2 + 2 = 4 words and a 12-byte frame whose last
  // byte is a zero pad.
  const size_t words = 2 + (codes.size() + 1) / 2;
  Bytes frame(4 + 2 * words, 0);
  frame[1] = frameType;
  frame[2] = static_cast<uint8_t>(words & 0xFF);
  frame[3] = static_cast<uint8_t>(words >> 8);
  frame[4] = static_cast<uint8_t>(predicted & 0xFF);
  frame[5] = static_cast<uint8_t>((predicted >> 8) & 0xFF);
  frame[6] = stepIndex;
  std::copy(codes.begin(), codes.end(), frame.begin() + 8);
  return frame;
}

std::vector<Bytes> EncodeVoiceFrames(const std::vector<int16_t>& pcm, int samplesPerFrame) {
  std::vector<Bytes> frames;
  if (samplesPerFrame < 4 || samplesPerFrame > 480 || samplesPerFrame % 4 != 0) return frames;
  ImaEncoder encoder;
  for (size_t start = 0; start + samplesPerFrame <= pcm.size(); start += samplesPerFrame) {
    // Must be read before the frame's samples are encoded, because a decoder starts the frame from
    // this state.
    const int16_t predicted = static_cast<int16_t>(encoder.predictor);
    const uint8_t index = static_cast<uint8_t>(encoder.index);
    Bytes codes(samplesPerFrame / 2);
    for (int i = 0; i < samplesPerFrame; i += 2) {
      // Two statements fix the order: each Encode call changes the state the next one uses. The
      // earlier sample goes into the high four bits.
      const uint8_t high = encoder.Encode(pcm[start + i]);
      const uint8_t low = encoder.Encode(pcm[start + i + 1]);
      codes[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    frames.push_back(MakeVoiceFrame(predicted, index, codes));
  }
  return frames;
}

std::vector<Bytes> SplitVoiceFrames(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (pos + 4 <= s.size()) {
    const size_t len = 4 + 2 * static_cast<size_t>(s[pos + 2] | (s[pos + 3] << 8));
    // A frame cut off at the end is left out. Since len is at least 4, pos moves forward on each
    // pass.
    if (pos + len > s.size()) break;
    frames.emplace_back(s.begin() + pos, s.begin() + pos + len);
    pos += len;
  }
  return frames;
}

std::vector<Bytes> LoadVoiceFrames(const std::string& dataName) {
  return SplitVoiceFrames(ReadFileBytes(DataPath(dataName)));
}

}  // namespace testsupport
