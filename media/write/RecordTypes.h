// What the recorder's owners (the export, the player) hand it with every
// frame, and the ids that choose its file kind and codecs.
#pragma once

#include <cstdint>

namespace media {

constexpr int32_t RECORD_MODE_AVI = 0;
constexpr int32_t RECORD_MODE_PVF = 1;

constexpr int32_t RECORD_VIDEO_XVID = 0;
constexpr int32_t RECORD_VIDEO_H264 = 1;
constexpr int32_t RECORD_VIDEO_MJPG = 2;

constexpr int32_t RECORD_AUDIO_IMA_ADPCM = 4;
constexpr int32_t RECORD_AUDIO_VOICE = 5;
constexpr int32_t RECORD_AUDIO_MULAW = 6;
constexpr int32_t RECORD_AUDIO_AAC = 7;
constexpr int32_t RECORD_AUDIO_PCM32K_STEREO = 8;
constexpr int32_t RECORD_AUDIO_PCM8K_MONO = 9;

// Queued with every frame as its ring entry's description.
struct RecorderFrameInfo {
  int32_t stream = 0;  // 0 video, 1 audio, 2 data
  int32_t kind = 0;    // 0 video key frame, 1 other video frame, 2 audio, 3 data
  int32_t streamByte = 0;
  int32_t topDown = 0;  // raw pictures: 1 when the top row comes first
  int32_t reserved = 0;
  int32_t seconds = 0;
  int32_t microseconds = 0;
  int32_t width = 0;
  int32_t height = 0;
};
static_assert(sizeof(RecorderFrameInfo) == 36);

}  // namespace media
