// Voice frames for the tests: an IMA ADPCM (DVI4) encoder that writes the
// recorder's voice frame layout (see platform/VoiceCodec.h), and the loaders
// of the committed fixture made with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Streams.h"

namespace testsupport {

// The committed voice fixture: speech_8k_mono.s16 encoded by EncodeVoiceFrames
// with 160 samples a frame (88-byte frames, length field 42), concatenated.
constexpr const char* kVoiceFixtureName = "speech_8k_mono.voice";
constexpr const char* kVoiceFixtureSource = "speech_8k_mono.s16";

// Little-endian 16-bit samples of a data file.
std::vector<int16_t> LoadPcm16(const std::string& dataName);

// One voice frame from its parts: a 4-byte header (byte 1 = frameType, bytes
// 2-3 = words), predicted value, step index, reserved 0, then the codes.
Bytes MakeVoiceFrame(int16_t predicted, uint8_t stepIndex, const Bytes& codes, uint8_t frameType = 0x01);

// Encodes PCM into voice frames of samplesPerFrame samples each (a multiple
// of 4, 4..480), as the recorder would send them: each frame's header carries
// the encoder's running predictor and step index. A tail shorter than a frame
// is dropped.
std::vector<Bytes> EncodeVoiceFrames(const std::vector<int16_t>& pcm, int samplesPerFrame = 160);

// Splits concatenated voice frames by their length fields.
std::vector<Bytes> SplitVoiceFrames(const Bytes& stream);
std::vector<Bytes> LoadVoiceFrames(const std::string& dataName = kVoiceFixtureName);

}  // namespace testsupport
