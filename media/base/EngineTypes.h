// The values that the engine shares with its owner (the player, the main
// window) and with its tests: play states and commands, source modes, the
// engine's message record with its payloads, and the message codes.
#pragma once

#include <cstdint>

#include "media/base/FrameHeader.h"

namespace media {

// Play states (CQmFrameProcCore::GetPlayState).
enum PlayState : int32_t {
  PLAY_STATE_READY = 0,
  PLAY_STATE_STOP = 1,
  PLAY_STATE_PLAY = 2,
  PLAY_STATE_REVERSE = 3,
  PLAY_STATE_STEP_FORWARD = 4,
  PLAY_STATE_STEP_BACKWARD = 5,
  PLAY_STATE_PAUSE = 6,
  PLAY_STATE_SEARCH = 7,
  PLAY_STATE_FAST = 8,
  PLAY_STATE_RESTART = 9,
};

// Play commands: what the UI leaves for the engine thread to apply.
// The values 5 and 6 are not used.
enum PlayCommand : int32_t {
  PLAY_CMD_NONE = 0,
  PLAY_CMD_STOP = 1,
  PLAY_CMD_PAUSE = 2,
  PLAY_CMD_PLAY = 3,
  PLAY_CMD_REVERSE = 4,
  PLAY_CMD_STEP_FORWARD = 7,
  PLAY_CMD_STEP_BACKWARD = 8,
  PLAY_CMD_SEEK = 9,
  PLAY_CMD_RESTART = 10,
};

enum SourceMode : int32_t {
  SOURCE_FILE = 0,
  SOURCE_DISK = 1,
  SOURCE_NETWORK = 2,
};

// Audio codecs of a source, as the source header gives them.
constexpr int32_t AUDIO_CODEC_AAC = kAudioCodecAac;
constexpr int32_t AUDIO_CODEC_VOICE = kAudioCodecVoice;

// Message codes of the engine's queue.
constexpr int32_t ENGINE_MSG_RECORD_PROGRESS = 1000;
constexpr int32_t ENGINE_MSG_READ_ERROR = 1100;
constexpr int32_t ENGINE_MSG_RANGE_RESTART = 1210;

constexpr int kEngineMessagePayloadSize = 128;

// One record of the message queue: the payload is zero-filled, then the
// code's payload struct is copied to its start.
struct EngineMessage {
  int32_t code = 0;
  uint8_t payload[kEngineMessagePayloadSize] = {};
};

// ENGINE_MSG_RECORD_PROGRESS: percent 0 to 100, -1 when a write failed.
struct RecordProgress {
  int32_t index;
  int32_t percent;
};

// ENGINE_MSG_READ_ERROR: the system error of a vanished file or drive (2 or 55).
struct ReadErrorInfo {
  int32_t systemError;
};

// ENGINE_MSG_RANGE_RESTART: the play range in seconds, end 0 = open.
struct RangeRestartInfo {
  int64_t rangeStartTime;
  int64_t rangeEndTime;
};

static_assert(sizeof(RecordProgress) == 8);
static_assert(sizeof(ReadErrorInfo) == 4);
static_assert(sizeof(RangeRestartInfo) == 16);

// Bytes of a code's payload struct; 0 for codes that carry none.
constexpr int EngineMessagePayloadBytes(int32_t code) {
  switch (code) {
    case ENGINE_MSG_RECORD_PROGRESS: return static_cast<int>(sizeof(RecordProgress));
    case ENGINE_MSG_READ_ERROR: return static_cast<int>(sizeof(ReadErrorInfo));
    case ENGINE_MSG_RANGE_RESTART: return static_cast<int>(sizeof(RangeRestartInfo));
    default: return 0;
  }
}

}  // namespace media
