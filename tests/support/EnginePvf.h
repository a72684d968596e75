// Recording files for the engine's tests and benchmarks: the committed H.264
// and AAC streams framed behind FrameHeaders in 64 KB units, behind a
// SourceHeader, in timestamp order as a recorder writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/FrameHeader.h"

namespace testsupport {

struct EnginePvfSpec {
  uint16_t recorderType = 501;  // AAC family
  uint8_t videoChannels = 4;
  // Stream file (tests/support/data) of each video channel, by channel number;
  // an empty name leaves the channel without video.
  std::vector<std::string> video = {"ch0_352x240.h264", "ch1_352x240.h264", "ch2_352x240.h264",
                                    "ch3_352x240.h264"};
  int loops = 1;                // each stream is played this many times in a row
  int fps = 25;
  std::string aac = "tone_32k_stereo.aac";  // audio of channel 0; empty: none
  bool data = true;             // one data frame of channel 0 per second
  uint32_t startSeconds = 1700000000;
  // Channels whose frames carry this picture size instead of the stream's.
  int overrideChannel = -1;
  uint16_t overrideWidth = 0;
  uint16_t overrideHeight = 0;
  // The second video frame of this channel claims more payload than its
  // record holds (a damaged header); -1 for none.
  int badPayloadChannel = -1;
};

struct EnginePvfFrame {
  int channel = 0;
  int kind = 0;  // media::kKindVideo, kKindAudio, kKindData
  bool key = false;
  uint64_t timestamp = 0;
  uint32_t unit = 0;
  uint32_t offset = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t payloadLength = 0;
};

struct EnginePvfFile {
  std::string path;
  std::vector<EnginePvfFrame> frames;  // in file order
  uint32_t units = 0;                  // units of the file, header unit included
  uint32_t startSeconds = 0;
  uint32_t endSeconds = 0;             // second of the last video key frame

  // The video frames of a channel, in file order.
  std::vector<EnginePvfFrame> Video(int channel) const;
  std::vector<EnginePvfFrame> Keys(int channel) const;
};

// Writes the file; an empty path in the result when it could not be written.
EnginePvfFile WriteEnginePvf(const std::string& path, const EnginePvfSpec& spec);

// A unique path in the temporary folder.
std::string TempPvfPath(const std::string& stem);

}  // namespace testsupport
