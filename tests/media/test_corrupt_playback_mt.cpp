// Damaged recordings through the threaded paths: a recording-file source that
// indexes a corrupted file with its own threads and is then read through every
// operation of the source interface, and the engine playing corrupted files
// with its decoders and output threads. Nothing may crash, hang, race or hand
// out a frame or picture that does not hold.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "media/base/DecoderSlot.h"
#include "media/base/EngineTypes.h"
#include "media/base/FrameHeader.h"
#include "media/source/QmPVFParser.h"
#include "support/Corruption.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"
#include "support/Wait.h"

using namespace media;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

class QuietLibav : public ::testing::Environment {
 public:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLibav);

struct Case {
  const char* base;  // "aac" or "voice"
  Corruption corruption;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.base << " " << c.corruption.name; }

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.base) + "_" + info.param.corruption.name;
}

std::vector<Case> Cases(const std::vector<Corruption>& corruptions) {
  std::vector<Case> out;
  for (const auto& c : corruptions) {
    out.push_back({"aac", c});
    out.push_back({"voice", c});
  }
  return out;
}

const Bytes& Base(const Case& c) { return std::string(c.base) == "aac" ? AacRecording() : VoiceRecording(); }

// ---- the source with its index threads ----------------------------------------

const std::set<int> kReadCodes = {kReadOk,         kReadNothing,    kReadAtListEnd, kReadNoIndex,
                                  kReadOutOfRange, kReadMovedBlock, kReadNoFurther, kReadNotYet};

// Bounds of every walk: calls in all, and calls in a row that give no frame.
constexpr int kMaxCalls = 3000;
constexpr int kMaxIdleCalls = 40;

class SourceWalker {
 public:
  SourceWalker(CQmPVFParser& p, uint64_t fileSize) : p_(p), fileSize_(fileSize) {}

  // One read's answer: a known code, and a sound frame of the channel (video
  // for the key steps and seeks) whenever one is handed out.
  bool Take(int r, const uint8_t* frame, int channel, int kind, bool key) {
    EXPECT_TRUE(kReadCodes.count(r)) << "code " << r;
    if (frame == nullptr) return false;
    EXPECT_EQ(r, kReadOk);
    EXPECT_TRUE(SoundFrame(frame, channel, kind, fileSize_));
    if (key) {
      FrameHeader h;
      std::memcpy(&h, frame, sizeof h);
      EXPECT_TRUE(IsKeyFrame(h));
    }
    p_.ReleaseData(frame);
    ++frames_;
    return true;
  }

  // ReadNext until a code other than 1 and -5 sticks or the bounds end it:
  // the frames read.
  int ReadAll(int channel, int kind) {
    int got = 0;
    int idle = 0;
    int stuck = 0;
    for (int i = 0; i < kMaxCalls && idle < kMaxIdleCalls && stuck < 3; ++i) {
      const uint8_t* frame = nullptr;
      const int r = p_.ReadNext(channel, kind, &frame);
      const bool took = Take(r, frame, channel, kind, false);
      got += took ? 1 : 0;
      idle = took ? 0 : idle + 1;
      stuck = r == kReadOk || r == kReadMovedBlock ? 0 : stuck + 1;
    }
    return got;
  }

  int KeySteps(int channel, bool forwards) {
    int got = 0;
    int idle = 0;
    for (int i = 0; i < kMaxCalls && idle < kMaxIdleCalls; ++i) {
      const uint8_t* frame = nullptr;
      const int r = forwards ? p_.ReadNextKeyFrame(channel, 1, &frame) : p_.ReadPrevKeyFrame(channel, 1, &frame);
      const bool took = Take(r, frame, channel, kKindVideo, true);
      got += took ? 1 : 0;
      idle = took ? 0 : idle + 1;
      if (r != kReadOk && r != kReadMovedBlock && r != kReadNothing) break;
    }
    return got;
  }

  void Seeks(int channel, std::mt19937& rng) {
    const uint32_t start = p_.StartTime();
    const uint32_t end = p_.EndTime();
    const uint32_t units = p_.UnitCount();
    std::vector<uint32_t> times = {0, 1, std::numeric_limits<uint32_t>::max(), start, end, start - 1000,
                                   end + 1000, start + (end - start) / 2, 0x80000000u};
    std::vector<uint32_t> positions = {0, 1, 2, units, units + 1, std::numeric_limits<uint32_t>::max(), 0x80000000u};
    for (int i = 0; i < 4; ++i) {
      times.push_back(static_cast<uint32_t>(rng()));
      times.push_back(start + static_cast<uint32_t>(rng() % 8));
      positions.push_back(static_cast<uint32_t>(rng()));
      positions.push_back(static_cast<uint32_t>(rng() % (units + 2)));
    }
    for (uint32_t t : times) {
      const uint8_t* frame = nullptr;
      const int r = p_.SeekVideoByTime(channel, t, &frame);
      Take(r, frame, channel, kKindVideo, true);
      ReadAFew(channel, rng);
    }
    for (uint32_t u : positions) {
      const uint8_t* frame = nullptr;
      const int r = p_.SeekVideoByPosition(channel, u, 0, &frame);
      Take(r, frame, channel, kKindVideo, true);
      ReadAFew(channel, rng);
      // Moving the play position may start a block's build; either answer is fine.
      const int moved = p_.SetPosition(u);
      EXPECT_TRUE(moved == 0 || moved == 1);
    }
  }

  void ReadAFew(int channel, std::mt19937& rng) {
    EXPECT_TRUE(kReadCodes.count(p_.SeekAudio(channel)));
    EXPECT_TRUE(kReadCodes.count(p_.SeekData(channel)));
    for (int i = 0; i < 6; ++i) {
      const int kind = static_cast<int>(rng() % 3);
      const uint8_t* frame = nullptr;
      const int r = p_.ReadNext(channel, kind, &frame);
      Take(r, frame, channel, kind, false);
    }
    const uint8_t* frame = nullptr;
    int r = p_.ReadPrevKeyFrame(channel, 1 + static_cast<int>(rng() % 3), &frame);
    Take(r, frame, channel, kKindVideo, true);
    frame = nullptr;
    r = p_.ReadNextKeyFrame(channel, 1 + static_cast<int>(rng() % 3), &frame);
    Take(r, frame, channel, kKindVideo, true);
  }

  int Frames() const { return frames_; }

 private:
  CQmPVFParser& p_;
  const uint64_t fileSize_;
  int frames_ = 0;
};

class CorruptSource : public ::testing::TestWithParam<Case> {};

TEST_P(CorruptSource, IndexesAndReadsEveryChannelEveryWay) {
  const Case& c = GetParam();
  const Bytes file = Corrupted(Base(c), c.corruption);
  const std::string path = WriteCorruptFile(file, std::string("source_") + c.base + "_" + c.corruption.name);

  CQmPVFParser p;
  if (p.Open(path, 1) != 1) {
    EXPECT_EQ(p.IsOpen(), 0);
    EXPECT_EQ(p.VideoChannels(), 0);
    return;
  }
  ASSERT_LE(p.VideoChannels(), kMaxChannels);
  SourceWalker walk(p, file.size());
  // Reads while the index threads may still be at work.
  walk.ReadAll(0, kKindVideo);
  ASSERT_TRUE(WaitUntil([&] { return p.IsIndexComplete(); })) << "indexing did not complete";
  EXPECT_EQ(p.IsIndexReady(), 1);

  // From the start again: a fresh open of the same file, indexed in full.
  ASSERT_EQ(p.Open(path, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return p.IsIndexComplete(); })) << "indexing did not complete";
  p.SetSyncChannel(0);
  int videoFrames = 0;
  int audioFrames = 0;
  int dataFrames = 0;
  for (int ch = 0; ch < p.VideoChannels(); ++ch) {
    videoFrames += walk.ReadAll(ch, kKindVideo);
    audioFrames += walk.ReadAll(ch, kKindAudio);
    dataFrames += walk.ReadAll(ch, kKindData);
  }
  if (c.corruption.name == "none") {
    EXPECT_EQ(videoFrames, 4 * 75);
    EXPECT_GT(audioFrames, 0);
    EXPECT_GT(dataFrames, 0);
  }
  std::mt19937 rng(99);
  for (int ch = 0; ch < p.VideoChannels(); ++ch) {
    walk.KeySteps(ch, false);
    walk.KeySteps(ch, true);
    walk.KeySteps(ch, false);
    walk.Seeks(ch, rng);
  }
  // Channels the source does not have.
  for (int ch : {-1, p.VideoChannels(), kMaxChannels, 255}) {
    const uint8_t* frame = nullptr;
    for (int kind : {kKindVideo, kKindAudio, kKindData}) EXPECT_EQ(p.ReadNext(ch, kind, &frame), 0);
    EXPECT_EQ(p.ReadNextKeyFrame(ch, 1, &frame), 0);
    EXPECT_EQ(p.ReadPrevKeyFrame(ch, 1, &frame), 0);
    EXPECT_EQ(p.SeekVideoByTime(ch, p.StartTime(), &frame), 0);
    EXPECT_EQ(p.SeekVideoByPosition(ch, 1, 0, &frame), 0);
    EXPECT_EQ(p.SeekAudio(ch), 0);
    EXPECT_EQ(p.SeekData(ch), 0);
    EXPECT_EQ(frame, nullptr);
  }
  EXPECT_EQ(p.OutstandingBuffers(), 0u);
  EXPECT_EQ(p.Close(), 1);
  EXPECT_EQ(p.IsOpen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CorruptSource, ::testing::ValuesIn(Cases(SourceCorruptions())), CaseName);

// ---- the engine playing ------------------------------------------------------------

struct Command {
  const char* name;
  int32_t (*issue)(RecordingEngine& e);
};

const Command kCommands[] = {
    {"play", [](RecordingEngine& e) { return e.Play(); }},
    {"fast forward", [](RecordingEngine& e) { return e.FastForward(4.0); }},
    {"reverse", [](RecordingEngine& e) { return e.PlayReverse(); }},
    {"fast reverse", [](RecordingEngine& e) { return e.FastReverse(2.0); }},
    {"pause", [](RecordingEngine& e) { return e.Pause(); }},
    {"step forward", [](RecordingEngine& e) { return e.StepForward(); }},
    {"step forward", [](RecordingEngine& e) { return e.StepForward(); }},
    {"step backward", [](RecordingEngine& e) { return e.StepBackward(); }},
    {"seek to the middle", [](RecordingEngine& e) { return e.SeekToTime((e.GetStartTime() + e.GetEndTime()) / 2); }},
    {"play", [](RecordingEngine& e) { return e.Play(); }},
    {"seek by position", [](RecordingEngine& e) { return e.SeekToPosition(2); }},
    {"seek before the start", [](RecordingEngine& e) { return e.SeekToTime(0); }},
    {"seek past the end", [](RecordingEngine& e) { return e.SeekToTime(e.GetEndTime() + 100000); }},
    {"seek far", [](RecordingEngine& e) { return e.SeekToPosition(std::numeric_limits<int32_t>::max()); }},
    {"fast forward", [](RecordingEngine& e) { return e.FastForward(8.0); }},
    {"play", [](RecordingEngine& e) { return e.Play(); }},
};

// Waits for the engine thread to go round a few more times.
bool WaitTicks(RecordingEngine& e, int n) {
  const int from = e.Ticks();
  return WaitUntil([&] { return e.Ticks() >= from + n; }, 20s);
}

class CorruptPlayback : public ::testing::TestWithParam<Case> {};

TEST_P(CorruptPlayback, StaysResponsiveAndShowsOnlySoundPictures) {
  const Case& c = GetParam();
  const Bytes file = Corrupted(Base(c), c.corruption);
  const std::string path = WriteCorruptFile(file, std::string("engine_") + c.base + "_" + c.corruption.name);

  RecordingEngine e(true);
  if (e.OpenFile(path, 0) != 1) {
    EXPECT_EQ(e.IsOpen(), 0);
    return;
  }
  if (c.corruption.name == "none") {
    EXPECT_TRUE(WaitUntil([&] { return e.Pictures().size() >= 20; }, 30s));
  }
  for (const auto& cmd : kCommands) {
    SCOPED_TRACE(cmd.name);
    const uint32_t applied = e.AppliedCommandCount();
    if (cmd.issue(e) == 1) {
      // A seek whose block is still being indexed is applied when it retries.
      EXPECT_TRUE(WaitUntil([&] { return e.AppliedCommandCount() != applied; }, 30s)) << "command not applied";
    }
    EXPECT_TRUE(WaitTicks(e, 2)) << "engine thread stopped ticking";
  }
  auto closed = std::async(std::launch::async, [&] { return e.Close(); });
  if (closed.wait_for(60s) != std::future_status::ready) {
    // Waiting on would hang the run, and so would the future's destructor.
    ADD_FAILURE() << "Close did not return";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  EXPECT_EQ(closed.get(), 1);
  EXPECT_EQ(e.IsOpen(), 0);

  for (const auto& pic : e.Pictures()) {
    ASSERT_TRUE(IsValidPictureSize(pic.width, pic.height)) << pic.width << "x" << pic.height;
    ASSERT_GE(pic.channel, 0);
    ASSERT_LT(pic.channel, kMaxChannels);
  }
  // A sound block handed on always holds PCM, and only a frame that is in the
  // file: whatever the damage, its time is one the recording has.
  std::set<std::pair<int, uint64_t>> audioTimes;
  for (const auto& r : ReadRecords(file))
    if (r.frame.kind == kKindAudio) audioTimes.insert({r.frame.channel, r.frame.timestampUs});
  for (const auto& s : e.Sounds()) {
    ASSERT_GT(s.bytes, 0);
    ASSERT_TRUE(audioTimes.count({s.channel, s.ts})) << s.channel << " " << s.ts;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CorruptPlayback, ::testing::ValuesIn(Cases(EngineCorruptions())), CaseName);

}  // namespace
