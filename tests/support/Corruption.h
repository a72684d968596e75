// Damaged recordings for the robustness tests: two real four-channel
// recordings of the committed streams (AAC, recorder type 501; voice, type
// 801) and a table of seeded corruptions to apply to their bytes: flips
// anywhere, sealed header fields set to edge values, source header garbage,
// truncations and zero units. Every corruption is deterministic for its seed.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/FrameHeader.h"
#include "support/PvfBuilder.h"

namespace testsupport {

// The base recordings, built once per process.
const Bytes& AacRecording();
const Bytes& VoiceRecording();

struct Corruption {
  std::string name;  // a gtest-safe name: letters, digits and '_'
  std::function<void(Bytes& file, std::mt19937& rng)> apply;
};

// Every source-level corruption.
std::vector<Corruption> SourceCorruptions();
// A few header flips and truncations, for the slower threaded engine tests.
std::vector<Corruption> EngineCorruptions();

// The base with the corruption applied, seeded from its name.
Bytes Corrupted(const Bytes& base, const Corruption& c);

// Writes the bytes as "<name>.pvf" in a folder that lasts as long as the test
// program; returns the path (the write is checked with gtest expectations).
std::string WriteCorruptFile(const Bytes& bytes, const std::string& name);

// Rewrites the header of the record at `at` (file offset); with reseal the
// marker and check byte are set again, so the header still proves itself.
void EditFrameHeader(Bytes& file, uint64_t at, const std::function<void(media::FrameHeader&)>& edit,
                     bool reseal = true);
// A frame that a source handed out: its header holds for its own length, it
// is of the channel and kind asked for (-1: any) and no longer than `limit`.
// Touches the record's last byte, so that a buffer shorter than the record
// shows under the address sanitizer.
::testing::AssertionResult SoundFrame(const uint8_t* frame, int channel, int kind, uint64_t limit);

void EditSourceHeader(Bytes& file, const std::function<void(media::SourceHeader&)>& edit);

}  // namespace testsupport
