// Reading AVI files back in tests, two ways: a walk of the RIFF layout that
// returns the header fields and idx1 entries as stored (for exact checks), and
// libavformat / libavcodec as the independent reader that players use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Streams.h"

namespace testsupport {

struct AviIndexRecord {
  std::string id;
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct AviChunkRecord {
  std::string id;
  uint64_t at = 0;  // file offset of the chunk header
  uint32_t size = 0;
};

struct AviLayout {
  bool ok = false;  // RIFF "AVI " with a hdrl list and a movi list
  uint32_t riffSize = 0;
  uint32_t moviSize = 0;
  uint64_t moviFourccAt = 0;
  // avih
  uint32_t microSecPerFrame = 0;
  uint32_t flags = 0;
  uint32_t totalFrames = 0;
  uint32_t streams = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // video strh / strf
  std::string videoHandler;
  uint32_t videoScale = 0;
  uint32_t videoRate = 0;
  uint32_t videoLength = 0;
  std::string compression;
  // audio strh / strf
  uint32_t audioScale = 0;
  uint32_t audioRate = 0;
  uint32_t audioLength = 0;
  uint32_t audioSampleSize = 0;
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  std::vector<AviChunkRecord> chunks;  // in the movi list, in file order
  bool hasIndex = false;
  uint64_t indexAt = 0;
  uint32_t indexSize = 0;
  std::vector<AviIndexRecord> index;
};

AviLayout ParseAviLayout(const Bytes& file);

struct LibavPacket {
  int stream = 0;
  int size = 0;
  bool key = false;
  Bytes data;
};

struct LibavStream {
  std::string codec;  // libavcodec's codec name: "mjpeg", "pcm_s16le", ...
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  double frameRate = 0;  // r_frame_rate
};

struct LibavRead {
  bool opened = false;
  std::vector<LibavStream> streams;
  std::vector<LibavPacket> packets;
};

// Opens the file with libavformat and reads every packet.
LibavRead ReadWithLibav(const std::string& path);

// Decodes one JPEG picture with libavcodec's mjpeg decoder; true when it
// gave a picture, with its size.
bool DecodeMjpeg(const Bytes& jpeg, int* width, int* height);

// A JPEG of a flat-coloured picture, by TurboJPEG, for tests that need real
// pictures.
Bytes MakeJpeg(int width, int height, uint8_t shade);

}  // namespace testsupport
