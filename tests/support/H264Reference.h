// Plain libavcodec decoding of H.264 access units, as an oracle for the
// decoder wrapper and its thread, and a libx264 encoder for sizes the
// committed streams do not have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Streams.h"

namespace testsupport {

// The visible picture as tight I420 rows.
struct I420Frame {
  int width = 0;
  int height = 0;
  Bytes bytes;
};

// Decodes the units in order with libavcodec's defaults (cropping applied),
// draining at the end: every picture the decoder gives.
std::vector<I420Frame> ReferenceDecode(const std::vector<AccessUnit>& units);

// FNV-1a over the bytes.
uint64_t Checksum(const uint8_t* data, size_t size);
inline uint64_t Checksum(const Bytes& bytes) { return Checksum(bytes.data(), bytes.size()); }

// A moving test pattern of `frames` pictures encoded by libx264 without
// B-frames, a key unit every `keyInterval`; empty when libx264 is missing.
std::vector<AccessUnit> EncodeTestStream(int width, int height, int frames, int keyInterval);

// A sealed 32-byte frame header of a video frame for the fake engines.
Bytes MakeVideoHeader(uint32_t payloadLength, uint64_t timestampUs, int width, int height, bool key);

}  // namespace testsupport
