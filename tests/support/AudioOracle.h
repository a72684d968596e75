// Reference decodes by libavcodec, for comparing our audio decoders against:
// its native AAC decoder, and its IMA ADPCM decoder of the SMJPEG layout fed
// the same codes as a voice frame.
#pragma once

#include <cstdint>
#include <vector>

#include "support/Streams.h"

namespace testsupport {

struct ReferencePcm {
  std::vector<std::vector<int16_t>> frames;  // interleaved 16-bit samples, one entry per input frame
  int channels = 0;
  int sampleRate = 0;
};

// Decodes ADTS frames one by one with libavcodec's "aac" decoder; float output
// is rounded and clipped to 16 bits. An empty result when the decoder is missing.
ReferencePcm DecodeAacReference(const std::vector<Bytes>& adtsFrames);

// Decodes one voice frame's block (predicted value, step index and codes)
// with libavcodec's adpcm_ima_smjpeg decoder, after moving the predicted value
// into that layout's big-endian order. Empty when libavcodec refuses it.
std::vector<int16_t> DecodeVoiceReference(const Bytes& voiceFrame);

}  // namespace testsupport
