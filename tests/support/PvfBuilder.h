// Fixture builders for frame headers, source headers and whole recording
// files (.PVF), written from the byte layout alone.
//
// PvfBuilder lays records into 64 KB units as the recorder's writers do: the
// source header fills the start of unit 0 (the rest of unit 0 is zero), records
// follow each other without gaps, and a record longer than what remains of its
// unit starts at the next unit boundary (zero filler before it) and may run on
// past its unit; the next record then starts where it ended.
//
//   PvfBuilder b(MakeSourceHeader(4, 4, 501, 0x000F, 0x000F));
//   b.Add(FixtureFrame{.channel = 0, .key = true, .timestampUs = t, .payload = au});
//   b.WriteFile(path);  // padded to whole units, header fields filled in
//
// Faults are made by the FixtureFrame fields under "faults" (written exactly as
// given, never corrected) and by the raw placement calls (PutAt, SkipToUnit).
//
// BuildRecording lays whole multi-channel recordings from the committed
// streams (tests/support/data): H.264 access units per channel at the stream
// rate, AAC (ADTS) or other audio frames on the audio channels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "media/base/FrameHeader.h"
#include "support/Streams.h"

namespace testsupport {

constexpr uint64_t kUnit = media::kUnitSize;
constexpr uint64_t kDefaultStartUs = 1'700'000'000ull * 1'000'000ull;

struct FixtureFrame {
  int channel = 0;                // written as a byte, so 16 and above are possible
  int kind = media::kKindVideo;   // kKindVideo, kKindAudio or kKindData
  bool key = false;               // video key frame
  uint64_t timestampUs = kDefaultStartUs;
  Bytes payload;
  uint16_t width = 0;
  uint16_t height = 0;
  int8_t timeZone = 0;
  uint8_t streamByte = 0;
  uint16_t aux = 0;
  // ---- faults ----
  std::optional<uint32_t> frameLength;    // default 32 + payload size
  std::optional<uint32_t> payloadLength;  // default payload size
  std::optional<uint32_t> seconds;        // default timestampUs / 1,000,000
  bool badCheck = false;                  // a check byte that does not match
  bool badMarker = false;
};

// The sealed header of a frame (unless badCheck or badMarker).
media::FrameHeader MakeFrameHeader(const FixtureFrame& frame);
// Header and payload; when frameLength says more, zero bytes up to it (at
// most 64 MiB, so a lying length does not blow up the fixture).
Bytes MakeRecord(const FixtureFrame& frame);

media::SourceHeader MakeSourceHeader(uint8_t videoChannels, uint8_t audioChannels, uint16_t recorderType,
                                     uint16_t videoMask, uint16_t audioMask);

// A video payload of the given length: a fake access unit, all 0xA5 after a
// start code. For layout tests only; real pictures come from the streams.
Bytes FakePayload(size_t length, uint8_t fill = 0xA5);

struct RecordPlace {
  uint32_t unit = 0;
  uint32_t offset = 0;
  uint64_t Absolute() const { return unit * kUnit + offset; }
};

class PvfBuilder {
 public:
  // Builds in memory.
  explicit PvfBuilder(const media::SourceHeader& header);
  // Streams to a file as it goes (for large recordings); Finish completes it.
  PvfBuilder(const media::SourceHeader& header, const std::string& path);
  ~PvfBuilder();
  PvfBuilder(const PvfBuilder&) = delete;
  PvfBuilder& operator=(const PvfBuilder&) = delete;

  // Lays one record as the writers do; returns where its header went.
  RecordPlace Add(const FixtureFrame& frame);
  // Lays raw record bytes as one record (same placement rule).
  RecordPlace AddRecord(const Bytes& record);
  // Writes bytes at a place (in memory: anywhere; streaming: not before the
  // unit being written); the next record goes right after them.
  RecordPlace PutAt(uint32_t unit, uint32_t offset, const Bytes& bytes);
  // Zero filler up to the start of the unit; the next record starts there.
  void SkipToUnit(uint32_t unit);

  uint64_t Position() const { return pos_; }
  RecordPlace Place() const { return RecordPlace{static_cast<uint32_t>(pos_ / kUnit), static_cast<uint32_t>(pos_ % kUnit)}; }

  // Completes the file: pads to whole units (unless told not to) and fills in
  // sizeBytes, startTime/endTime (first and last video key frame), startUnit 1,
  // endUnit and lastUnit. In-memory builders return the bytes.
  Bytes Finish(bool wholeUnits = true);
  // In-memory builders: Finish and write the file. False on failure.
  bool WriteFile(const std::string& path, bool wholeUnits = true);
  // A write of a streaming builder failed, or PutAt went behind what was written.
  bool Failed() const { return failed_; }

 private:
  void Put(uint64_t at, const uint8_t* bytes, size_t len);
  void FlushBefore(uint64_t at);

  media::SourceHeader header_;
  Bytes data_;           // the bytes from base_ on
  uint64_t base_ = 0;    // file offset of data_[0]
  uint64_t pos_ = kUnit; // where the next record goes
  uint64_t end_ = kUnit; // end of the bytes laid so far
  std::FILE* out_ = nullptr;
  bool failed_ = false;
  std::optional<uint32_t> firstKeySeconds_;
  uint32_t lastKeySeconds_ = 0;
};

// Cuts or extends a file to `size` bytes. False on failure.
bool ResizeFile(const std::string& path, uint64_t size);

// ---- whole recordings from the committed streams ----

struct RecordingPlan {
  // Stream file per channel ("" for a channel without video), e.g.
  // {"ch0_352x240.h264", "ch1_352x240.h264"}. The picture size is taken from
  // the name's "_WxH".
  std::vector<std::string> videoStreams;
  // An ADTS file laid on every channel of audioMask (AAC, recorder type 501)...
  std::string adtsStream;
  // ...or explicit audio frames (e.g. voice frames for type 801), each lasting
  // audioFrameUs.
  std::vector<Bytes> audioFrames;
  uint32_t audioFrameUs = 32000;  // AAC: 1024 samples at 32 kHz
  uint16_t audioMask = 0;
  uint16_t recorderType = 501;
  uint8_t videoChannels = 0;  // 0: the number of streams
  int fps = 25;
  int repeat = 1;  // each stream is laid this many times, back to back in time
  uint64_t startUs = kDefaultStartUs;
  int8_t timeZone = 0;
  // Per channel (missing entries: 0 and all): microseconds added to every
  // picture time of the channel, and the span [first, end) of the laid
  // picture numbers (over the repeats) that the channel keeps, so that a
  // channel can start late or end early.
  std::vector<uint32_t> channelOffsetUs;
  std::vector<std::pair<int, int>> channelPictures;
};

// What was laid, for checks.
struct RecordingSummary {
  int videoFrames[16] = {};
  int keyFrames[16] = {};
  int audioFrames[16] = {};
  uint64_t firstUs = 0;
  uint64_t lastUs = 0;
  uint64_t sizeBytes = 0;
};

// In memory.
Bytes BuildRecording(const RecordingPlan& plan, RecordingSummary* summary = nullptr);
// Streamed to a file; false on failure.
bool WriteRecording(const std::string& path, const RecordingPlan& plan, RecordingSummary* summary = nullptr);

}  // namespace testsupport

// ---- records read back, and recordings laid from a list of frames ----

namespace testsupport {

// One record of a file and where its header lies.
struct LaidRecord {
  FixtureFrame frame;
  RecordPlace place;
};

// The records of a file as PvfBuilder lays them, in file order, read back from
// their sealed headers; zero filler is skipped to the next unit.
std::vector<LaidRecord> ReadRecords(const Bytes& file);

// Lays the frames in timestamp order (stable, so frames of one time keep their
// order), as a recorder writes them, and writes the file. The records as laid;
// empty when the file could not be written.
std::vector<LaidRecord> WriteFrames(const std::string& path, const media::SourceHeader& header,
                                    std::vector<FixtureFrame> frames);

}  // namespace testsupport
