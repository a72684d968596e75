// A recording file played through the source interface with its own index
// builder and scan workers: readiness, reads across blocks and their result
// codes, key-frame steps, seeks, SetPosition, frame logs, closing while
// indexing, and a file cut short while open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "media/source/FrameLog.h"
#include "media/source/QmPVFParser.h"
#include "platform/DebugOutput.h"
#include "platform/WorkerMessageBox.h"
#include "support/PvfBuilder.h"
#include "support/TempDir.h"
#include "support/Wait.h"

using namespace media;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

FrameHeader HeaderAt(const uint8_t* frame) {
  FrameHeader h;
  std::memcpy(&h, frame, sizeof h);
  return h;
}

// One video frame of channel 0 per unit (frame n in unit n + 1; a key frame
// every 10, each key starting a new second), an audio frame of channel 0 in the
// same unit, and a sync data record beside every key frame. Units 1 .. units.
struct GridFile {
  static constexpr uint64_t kStart = kDefaultStartUs;
  static uint64_t TimeOf(int n) { return kStart + static_cast<uint64_t>(n) * 100000; }
  static uint32_t SecondsOf(int n) { return static_cast<uint32_t>(TimeOf(n) / 1000000); }

  static Bytes Build(int units, int firstKey = 0) {
    PvfBuilder b(MakeSourceHeader(4, 4, 501, 0x0003, 0x0001));
    for (int n = 0; n < units; ++n) {
      b.SkipToUnit(static_cast<uint32_t>(n + 1));
      const bool key = n >= firstKey && n % 10 == 0;
      FixtureFrame a;
      a.kind = kKindAudio;
      a.timestampUs = TimeOf(n);
      a.payload = Bytes(200, 0x77);
      b.Add(a);
      if (key) {
        FixtureFrame d;
        d.kind = kKindData;
        d.timestampUs = TimeOf(n);
        d.payload = Bytes{1, 2, 3};
        b.Add(d);
      }
      FixtureFrame v;
      v.key = key;
      v.timestampUs = TimeOf(n);
      v.width = 352;
      v.height = 240;
      v.payload = FakePayload(3000 + static_cast<size_t>(n));
      b.Add(v);
    }
    return b.Finish();
  }
};

class MessageBoxes {
 public:
  MessageBoxes() {
    platform::SetWorkerMessageBoxSink([this](const platform::WorkerMessage& m) {
      std::lock_guard lock(mutex_);
      messages_.push_back(m);
    });
  }
  ~MessageBoxes() { platform::SetWorkerMessageBoxSink({}); }
  std::vector<platform::WorkerMessage> Taken() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<platform::WorkerMessage> messages_;
};

class PvfSource : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetDebugOutputSink([](std::string_view) {}); }
  void TearDown() override { platform::SetDebugOutputSink({}); }

  std::string Write(const Bytes& bytes, const std::string& name = "rec.PVF") {
    const std::string path = dir_.File(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  // Opens with indexing and waits until every block is scanned.
  void OpenIndexed(CQmPVFParser& p, const std::string& path) {
    p.SetWaitForKeyFrame(1);
    ASSERT_EQ(p.Open(path, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return p.IsIndexComplete(); }));
  }
  TempDir dir_;
};

}  // namespace

TEST_F(PvfSource, BecomesReadyAndIndexesEveryBlockOnce) {
  const int units = 3 * 128 + 20;
  const std::string path = Write(GridFile::Build(units));
  CQmPVFParser p;
  ASSERT_EQ(p.Open(path, 1), 1);
  EXPECT_TRUE(WaitUntil([&] { return p.IsIndexReady() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return p.IsIndexComplete(); }));
  EXPECT_EQ(p.IndexedBlockCount(), 4u);  // units 1..404 and the end unit 405
  int frames = 0;
  for (uint32_t firstUnit : {1u, 129u, 257u, 385u}) {
    CQmFrameIdx* idx = p.FindChannelIndex(0, firstUnit);
    ASSERT_NE(idx, nullptr);
    frames += idx->VideoCount();
  }
  EXPECT_EQ(frames, units);
  EXPECT_EQ(p.FindChannelIndex(16, 1), nullptr);
  EXPECT_EQ(p.VideoPresentMask(), 0x1u);
  EXPECT_EQ(p.AudioPresentMask(), 0x1u);
  EXPECT_EQ(p.NewestKeyMs() % 1000, 0);
  EXPECT_NE(p.NewestKeyMs(), 0);
}

// Ready and complete are looked at the moment they turn true, over many opens:
// the blocks they count must hold their frames already, and a read at once
// must find the first frame.
TEST_F(PvfSource, ReadyAndCompleteCountOnlyBlocksWhoseScanHasEnded) {
  const int units = 3 * 128 + 20;
  const std::string path = Write(GridFile::Build(units));
  struct Block {
    uint32_t firstUnit;
    int frames;
  };
  const Block blocks[] = {{1, 128}, {129, 128}, {257, 128}, {385, 20}};
  // Scanned blocks are seen with all their frames; blocks still being scanned
  // are not seen at all. Returns how many are seen.
  auto seenBlocks = [&](CQmPVFParser& p) {
    int seen = 0;
    for (const Block& b : blocks) {
      CQmFrameIdx* idx = p.FindChannelIndex(0, b.firstUnit);
      if (idx == nullptr) continue;
      EXPECT_EQ(idx->VideoCount(), b.frames) << "block at unit " << b.firstUnit;
      ++seen;
    }
    return seen;
  };
  for (int run = 0; run < 20 && !HasFailure(); ++run) {
    CQmPVFParser p;
    p.SetWaitForKeyFrame(1);
    ASSERT_EQ(p.Open(path, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return p.IsIndexReady() == 1; }));
    EXPECT_GE(seenBlocks(p), 3) << "run " << run;
    // The block being read may be one of those still scanned: the read then
    // waits for it instead of stepping over its frames.
    auto readFirst = [&] {
      const uint8_t* frame = nullptr;
      const int r = p.ReadNext(0, kKindVideo, &frame);
      if (r == 1) {
        EXPECT_NE(frame, nullptr);
        if (frame) {
          EXPECT_EQ(HeaderAt(frame).timestamp, GridFile::TimeOf(0)) << "run " << run;
          p.ReleaseData(frame);
        }
      }
      return r;
    };
    int r = readFirst();
    EXPECT_TRUE(r == 1 || r == kReadNotYet) << r << " in run " << run;
    ASSERT_TRUE(WaitUntil([&] { return p.IsIndexComplete(); }));
    EXPECT_EQ(seenBlocks(p), 4) << "run " << run;
    if (r != 1) {
      EXPECT_EQ(readFirst(), 1) << "run " << run;
    }
    EXPECT_EQ(p.ScannedBlockCount(), 4u);
    p.Close();
  }
}

TEST_F(PvfSource, WithoutIndexingNothingIsReady) {
  CQmPVFParser p;
  ASSERT_EQ(p.Open(Write(GridFile::Build(20)), 0), 1);
  EXPECT_EQ(p.IsIndexReady(), 0);
  const uint8_t* frame = nullptr;
  // No block in the map; a source of one block has no neighbour either.
  EXPECT_EQ(p.ReadNext(0, kKindVideo, &frame), kReadNoFurther);
  EXPECT_EQ(p.SetPosition(10), 0);
}

TEST_F(PvfSource, ReadNextWalksTheBlocksToTheEnd) {
  const int units = 2 * 128 + 30;
  CQmPVFParser p;
  OpenIndexed(p, Write(GridFile::Build(units, /*firstKey=*/10)));
  const uint8_t* frame = nullptr;
  EXPECT_EQ(p.ReadNext(4, kKindVideo, &frame), kReadNothing);  // channel outside the count
  EXPECT_EQ(p.ReadNext(0, 7, &frame), kReadNothing);
  std::vector<int> codes;
  std::vector<uint32_t> seconds;
  int skipped = 0;
  for (int guard = 0; guard < 10000; ++guard) {
    frame = nullptr;
    const int r = p.ReadNext(0, kKindVideo, &frame);
    if (r == kReadOk) {
      seconds.push_back(HeaderAt(frame).seconds);
      EXPECT_EQ(p.CurrentUnit(), 0);  // reads do not move the playback unit
      p.ReleaseData(frame);
    } else if (r == kReadNothing) {
      ++skipped;
    } else {
      codes.push_back(r);
      if (r == kReadNoFurther) break;
    }
  }
  // Frames 0..9 come before the first key frame: skipped while waiting.
  EXPECT_EQ(skipped, 10);
  EXPECT_EQ(seconds.size(), static_cast<size_t>(units - 10));
  EXPECT_EQ(seconds.front(), GridFile::SecondsOf(10));
  EXPECT_EQ(seconds.back(), GridFile::SecondsOf(units - 1));
  // Into block 1, block 2, then the end.
  EXPECT_EQ(codes, (std::vector<int>{kReadMovedBlock, kReadMovedBlock, kReadNoFurther}));
  EXPECT_EQ(p.VideoPresentMask() & 1u, 0u);  // the last read failed with a code
  EXPECT_EQ(p.OutstandingBuffers(), 0u);
}

TEST_F(PvfSource, ChannelWithoutFramesMovesThroughTheBlocksToTheEnd) {
  CQmPVFParser p;
  OpenIndexed(p, Write(GridFile::Build(2 * 128 + 5)));
  const uint8_t* frame = nullptr;
  std::vector<int> codes;
  for (int i = 0; i < 10; ++i) {
    const int r = p.ReadNext(1, kKindVideo, &frame);
    codes.push_back(r);
    if (r == kReadNoFurther) break;
  }
  EXPECT_EQ(codes, (std::vector<int>{kReadMovedBlock, kReadMovedBlock, kReadNoFurther}));
}

TEST_F(PvfSource, AudioAtTheEndOfABlockRealignsToTheSyncTime) {
  CQmPVFParser p;
  OpenIndexed(p, Write(GridFile::Build(128 + 40)));
  p.SetSyncChannel(0);
  const uint8_t* frame = nullptr;
  // Play video into block 1 so the sync time is there.
  for (int i = 0; i < 128 + 15; ++i) {
    const int r = p.ReadNext(0, kKindVideo, &frame);
    if (r == kReadOk) p.ReleaseData(frame);
  }
  EXPECT_EQ(p.SyncSeconds(), GridFile::SecondsOf(128 + 13));
  // Audio of block 0 runs out and re-aligns: 1 with no frame.
  int realigned = 0;
  for (int i = 0; i < 129 && realigned == 0; ++i) {
    frame = nullptr;
    const int r = p.ReadNext(0, kKindAudio, &frame);
    ASSERT_EQ(r, kReadOk);
    if (frame == nullptr) {
      ++realigned;
    } else {
      p.ReleaseData(frame);
    }
  }
  ASSERT_EQ(realigned, 1);
  frame = nullptr;
  ASSERT_EQ(p.ReadNext(0, kKindAudio, &frame), kReadOk);
  ASSERT_NE(frame, nullptr);
  const uint32_t s = HeaderAt(frame).seconds;
  EXPECT_LE(s > p.SyncSeconds() ? s - p.SyncSeconds() : p.SyncSeconds() - s, 1u);
  p.ReleaseData(frame);
  // Data follows the sync time through its sync records.
  EXPECT_EQ(p.SeekData(0), 1);
  frame = nullptr;
  ASSERT_EQ(p.ReadNext(0, kKindData, &frame), kReadOk);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame[kFrameHeaderSize], 1);
  p.ReleaseData(frame);
  EXPECT_EQ(p.SeekAudio(0), 1);
  p.SetSyncChannel(-1);
  EXPECT_EQ(p.SeekAudio(0), 0);
}

TEST_F(PvfSource, KeyFrameStepsForwardsAndBackwards) {
  const int units = 2 * 128 + 50;  // keys at frames 0, 10, ..., 300
  CQmPVFParser p;
  OpenIndexed(p, Write(GridFile::Build(units)));
  const uint8_t* frame = nullptr;
  std::vector<uint32_t> forward;
  std::vector<int> codes;
  for (int guard = 0; guard < 200; ++guard) {
    const int r = p.ReadNextKeyFrame(0, 1, &frame);
    if (r == kReadOk) {
      const FrameHeader h = HeaderAt(frame);
      EXPECT_TRUE(h.flags & kFlagKey);
      forward.push_back(h.seconds);
      p.ReleaseData(frame);
    } else {
      codes.push_back(r);
      if (r == kReadNoFurther) break;
    }
  }
  ASSERT_EQ(forward.size(), 31u);
  for (size_t i = 0; i < forward.size(); ++i) EXPECT_EQ(forward[i], GridFile::SecondsOf(static_cast<int>(i) * 10));
  EXPECT_EQ(codes.back(), kReadNoFurther);

  std::vector<uint32_t> backward;
  codes.clear();
  for (int guard = 0; guard < 200; ++guard) {
    const int r = p.ReadPrevKeyFrame(0, 1, &frame);
    if (r == kReadOk) {
      backward.push_back(HeaderAt(frame).seconds);
      p.ReleaseData(frame);
    } else {
      codes.push_back(r);
      if (r == kReadNoFurther) break;
    }
  }
  // Back from the last key frame to the first, block by block.
  ASSERT_FALSE(backward.empty());
  EXPECT_EQ(backward.back(), GridFile::SecondsOf(0));
  for (size_t i = 1; i < backward.size(); ++i) EXPECT_LT(backward[i], backward[i - 1]);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kReadMovedBlock), 2);  // into blocks 1 and 0
  EXPECT_EQ(codes.back(), kReadNoFurther);
}

TEST_F(PvfSource, KeyStepAfterReadNextLandsAtOrAfterThePosition) {
  CQmPVFParser p;
  OpenIndexed(p, Write(GridFile::Build(60)));
  const uint8_t* frame = nullptr;
  for (int i = 0; i < 13; ++i) {
    ASSERT_EQ(p.ReadNext(0, kKindVideo, &frame), kReadOk);
    p.ReleaseData(frame);
  }
  ASSERT_EQ(p.ReadNextKeyFrame(0, 1, &frame), kReadOk);
  EXPECT_EQ(HeaderAt(frame).seconds, GridFile::SecondsOf(20));
  p.ReleaseData(frame);
  ASSERT_EQ(p.ReadNextKeyFrame(0, 1, &frame), kReadOk);
  EXPECT_EQ(HeaderAt(frame).seconds, GridFile::SecondsOf(30));
  p.ReleaseData(frame);
}

TEST_F(PvfSource, SeeksByTimeAndByPosition) {
  const int units = 2 * 128 + 50;
  CQmPVFParser p;
  OpenIndexed(p, Write(GridFile::Build(units)));
  struct {
    const char* what;
    uint32_t target;
    int code;
    uint32_t seconds;
  } byTime[] = {
      {"an exact key second", GridFile::SecondsOf(150), kReadOk, GridFile::SecondsOf(150)},
      {"in a later block than the playback unit's", GridFile::SecondsOf(280), kReadOk, GridFile::SecondsOf(280)},
      // A key within one second ends the walk, though the next block has the exact second.
      {"one second past the end of a block", GridFile::SecondsOf(260), kReadOk, GridFile::SecondsOf(250)},
      {"10 s before the first key", GridFile::SecondsOf(0) - 10, kReadOk, GridFile::SecondsOf(0)},
      {"after the last frame", GridFile::SecondsOf(units) + 100, kReadNoFurther, 0},
  };
  for (const auto& c : byTime) {
    const uint8_t* frame = nullptr;
    const int r = p.SeekVideoByTime(0, c.target, &frame);
    EXPECT_EQ(r, c.code) << c.what;
    if (r == kReadOk) {
      EXPECT_EQ(HeaderAt(frame).seconds, c.seconds) << c.what;
      EXPECT_TRUE(HeaderAt(frame).flags & kFlagKey);
      p.ReleaseData(frame);
    }
  }
  struct {
    uint32_t unit;
    uint32_t keyFrame;  // frame number of the key frame read
  } byPosition[] = {{1, 0}, {2, 10}, {131, 130}, {200, 200}, {251, 250}};
  for (const auto& c : byPosition) {
    const uint8_t* frame = nullptr;
    ASSERT_EQ(p.SeekVideoByPosition(0, c.unit, 0, &frame), kReadOk) << c.unit;
    EXPECT_EQ(HeaderAt(frame).seconds, GridFile::SecondsOf(static_cast<int>(c.keyFrame))) << c.unit;
    p.ReleaseData(frame);
    // A key step leaves the video position on the key frame it read, so
    // reading on starts with that frame again, then goes on behind it.
    for (int next = 0; next < 2; ++next) {
      ASSERT_EQ(p.ReadNext(0, kKindVideo, &frame), kReadOk);
      EXPECT_EQ(HeaderAt(frame).timestamp, GridFile::TimeOf(static_cast<int>(c.keyFrame) + next));
      p.ReleaseData(frame);
    }
  }
  const uint8_t* frame = nullptr;
  EXPECT_EQ(p.SeekVideoByPosition(0, 5000, 0, &frame), kReadNothing);  // no block there
  EXPECT_EQ(p.SeekVideoByTime(9, 1, &frame), kReadNothing);
}

TEST_F(PvfSource, SetPositionMovesThePlaybackUnitAndIsSafeFromManyThreads) {
  const int units = 4 * 128;
  CQmPVFParser p;
  p.SetWaitForKeyFrame(1);
  ASSERT_EQ(p.Open(Write(GridFile::Build(units)), 1), 1);
  std::atomic<int> moved{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      const uint32_t unit = static_cast<uint32_t>(1 + t * 128 + 7);
      while (p.SetPosition(unit) != 1) std::this_thread::yield();
      moved.fetch_add(1);
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(moved.load(), 4);
  ASSERT_TRUE(WaitUntil([&] { return p.IsIndexComplete(); }));
  // Every block was scanned exactly once.
  for (uint32_t firstUnit = 1; firstUnit < static_cast<uint32_t>(units); firstUnit += 128) {
    EXPECT_EQ(p.FindChannelIndex(0, firstUnit)->VideoCount(), 128) << firstUnit;
  }
  EXPECT_EQ(p.SetPosition(300), 1);
  EXPECT_EQ(p.CurrentUnit(), 300);
  EXPECT_EQ(p.SetPosition(100000), 0);  // past every block of the source
}

TEST_F(PvfSource, CloseWhileIndexingAndOpenAgain) {
  const std::string a = Write(GridFile::Build(5 * 128), "a.PVF");
  const std::string b = Write(GridFile::Build(130), "b.PVF");
  CQmPVFParser p;
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(p.Open(a, 1), 1);
    p.SetPosition(3 * 128 + 5);
    p.SetPosition(4 * 128 + 5);
    EXPECT_EQ(p.Close(), 1);
    EXPECT_EQ(p.IndexedBlockCount(), 0u);
    EXPECT_EQ(p.IsOpen(), 0);
  }
  // Opened again without a Close in between: the first source goes whole.
  ASSERT_EQ(p.Open(a, 1), 1);
  OpenIndexed(p, b);
  EXPECT_EQ(p.IndexedBlockCount(), 2u);
  EXPECT_EQ(p.FindChannelIndex(0, 1)->VideoCount(), 128);
  EXPECT_EQ(p.FindChannelIndex(0, 129)->VideoCount(), 2);
}

// Frame buffers are reused once released: a frame read into a buffer that
// held a longer frame is exactly the file's record, frames held at the same
// time never share a buffer, and the kept buffers do not grow with playing.
TEST_F(PvfSource, ReleasedFrameBuffersServeLaterFramesExactly) {
  constexpr int kFrames = 60;
  PvfBuilder b(MakeSourceHeader(1, 1, 501, 0x0001, 0x0000));
  // Sizes that alternate across the buffers' steps, each frame with a fill of its own.
  auto sizeOf = [](int n) { return static_cast<size_t>(n % 3 == 0 ? 40000 : n % 3 == 1 ? 900 : 17000) + n; };
  for (int n = 0; n < kFrames; ++n) {
    b.SkipToUnit(static_cast<uint32_t>(n + 1));
    FixtureFrame v;
    v.key = true;
    v.timestampUs = GridFile::TimeOf(n);
    v.width = 352;
    v.height = 240;
    v.payload = FakePayload(sizeOf(n), static_cast<uint8_t>(n + 1));
    b.Add(v);
  }
  CQmPVFParser p;
  OpenIndexed(p, Write(b.Finish()));
  std::vector<const uint8_t*> held;
  int read = 0;
  size_t mostSpare = 0;
  for (int guard = 0; guard < 1000 && read < kFrames; ++guard) {
    const uint8_t* frame = nullptr;
    const int r = p.ReadNext(0, kKindVideo, &frame);
    if (r == kReadNoFurther) break;
    if (r != kReadOk) continue;
    const FrameHeader h = HeaderAt(frame);
    const Bytes want = FakePayload(sizeOf(read), static_cast<uint8_t>(read + 1));
    ASSERT_EQ(h.payloadLength, want.size()) << "frame " << read;
    EXPECT_EQ(std::memcmp(frame + sizeof h, want.data(), want.size()), 0) << "frame " << read;
    for (const uint8_t* other : held) EXPECT_NE(other, frame);
    held.push_back(frame);
    // Two frames held at a time, as a decoder and its consumer may.
    if (held.size() > 2) {
      p.ReleaseData(held.front());
      held.erase(held.begin());
    }
    mostSpare = std::max(mostSpare, p.SpareBuffers());
    ++read;
  }
  EXPECT_EQ(read, kFrames);
  for (const uint8_t* frame : held) p.ReleaseData(frame);
  EXPECT_EQ(p.OutstandingBuffers(), 0u);
  EXPECT_GT(mostSpare, 0u);
  EXPECT_LE(mostSpare, 3u);
  p.Close();
  EXPECT_EQ(p.SpareBuffers(), 0u);
}

TEST_F(PvfSource, FileCutShortWhileOpenNeverFaults) {
  const int units = 3 * 128;
  const std::string path = Write(GridFile::Build(units));
  {
    // Cut while the scans run.
    CQmPVFParser p;
    ASSERT_EQ(p.Open(path, 1), 1);
    ASSERT_TRUE(ResizeFile(path, 200 * kUnit + 100));
    ASSERT_TRUE(WaitUntil([&] { return p.IsIndexComplete(); }));
  }
  const std::string full = Write(GridFile::Build(units), "full.PVF");
  CQmPVFParser p;
  OpenIndexed(p, full);
  ASSERT_TRUE(ResizeFile(full, 100 * kUnit));
  const uint8_t* frame = nullptr;
  int read = 0;
  int failed = 0;
  for (int guard = 0; guard < 2000; ++guard) {
    const int r = p.ReadNext(0, kKindVideo, &frame);
    if (r == kReadOk) {
      ++read;
      EXPECT_TRUE(CheckFrameHeader(frame, HeaderAt(frame).frameLength, nullptr) == FrameCheck::Ok);
      p.ReleaseData(frame);
    } else if (r == kReadNothing) {
      ++failed;
    } else if (r == kReadNoFurther) {
      break;
    }
  }
  EXPECT_EQ(read, 99);  // units 1..99 remain
  EXPECT_EQ(failed, units - 99);
  EXPECT_EQ(p.ReadUnits(150, 152, &frame), 0);
}

TEST_F(PvfSource, FrameLogsAreWrittenAndTheirEndIsToldOnce) {
  MessageBoxes boxes;
  const std::string logFolder = dir_.File("Log");
  SetFrameLogFolder(logFolder);
  RecordingPlan plan;
  plan.videoStreams = {"ch0_352x240.h264", "ch1_352x240.h264"};
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x0001;
  const std::string path = Write(BuildRecording(plan), "CAM01.PVF");
  {
    CQmPVFParser p;
    p.SetFrameLogEnabled(1);
    ASSERT_EQ(p.Open(path, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Taken().empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return p.IsIndexComplete(); }));
    p.Close();
  }
  const auto taken = boxes.Taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].text, "Export Log done.");
  EXPECT_EQ(taken[0].caption, "Export Log");

  // 75 pictures at 25 fps from a whole second: three windows of 25 frames.
  const std::string top = "//== Frame count / Slice type / Timestamp (GMT) ==// \r\n";
  std::string expected;
  const uint64_t first = plan.startUs / 1000000;
  for (int w = 0; w < 3; ++w) {
    expected += top;
    for (int n = 1; n <= 25; ++n) {
      char line[96];
      std::snprintf(line, sizeof line, "   (%2d),   %s,   Timestamp(%ld) \r\n", n, n == 1 ? "I frame" : "P frame",
                    static_cast<long>(first + static_cast<uint64_t>(w)));
      expected += line;
    }
    expected += "===== FPS:25 === Time:0.960000 Second =====\r\n\r\n\r\n";
  }
  for (const char* name : {"CAM01_ch1.txt", "CAM01_ch2.txt"}) {
    const Bytes text = ReadFileBytes(logFolder + "/" + name);
    EXPECT_EQ(std::string(text.begin(), text.end()), expected) << name;
  }
  EXPECT_TRUE(ReadFileBytes(logFolder + "/CAM01_ch3.txt").empty());  // no video on channel 2
  SetFrameLogFolder("");
}

TEST_F(PvfSource, ClosingWithLogsOpenClosesThemAndTellsOnce) {
  MessageBoxes boxes;
  SetFrameLogFolder(dir_.File("Log"));
  RecordingPlan plan;
  plan.videoStreams = {"ch0_352x240.h264"};
  const std::string path = Write(BuildRecording(plan), "CAM02.PVF");
  CQmPVFParser p;
  p.SetFrameLogEnabled(1);
  ASSERT_EQ(p.Open(path, 0), 1);  // no indexing: the logs stay open until Close
  p.Close();
  const auto taken = boxes.Taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].text, "Export Log done.");
  p.Close();
  EXPECT_EQ(boxes.Taken().size(), 1u);
  SetFrameLogFolder("");
}

TEST_F(PvfSource, AFileUnderOneUnitReportsItsEnd) {
  // Its data area starts and ends at unit 0: no frame in either direction.
  for (const size_t size : {size_t{140}, size_t{1000}}) {
    Bytes bytes = GridFile::Build(0);
    bytes.resize(size);
    CQmPVFParser p;
    OpenIndexed(p, Write(bytes));
    EXPECT_EQ(p.IsIndexReady(), 1) << size;
    const uint8_t* frame = nullptr;
    EXPECT_EQ(p.ReadNext(0, kKindVideo, &frame), kReadNoFurther) << size;
    EXPECT_EQ(p.ReadNextKeyFrame(0, 1, &frame), kReadNoFurther) << size;
    EXPECT_EQ(p.ReadPrevKeyFrame(0, 1, &frame), kReadNoFurther) << size;
    EXPECT_EQ(p.ReadNext(0, kKindVideo, &frame), kReadNoFurther) << size;
  }
}

TEST_F(PvfSource, FirstKeyStepAfterReadNextNeverGoesAgainstItsDirection) {
  // Keys at frames 0, 10, ..., 300; block 0 holds frames 0..127 (last key 120),
  // block 2 frames 256..305 (last key 300).
  const std::string path = Write(GridFile::Build(2 * 128 + 50));
  struct Step {
    int code;
    int frame;  // frame number read, for kReadOk
  };
  struct {
    const char* what;
    int framesRead;  // by ReadNext from the start
    int count;
    std::vector<Step> steps;
  } cases[] = {
      {"forwards from behind the block's last key: into the next block", 126, 1,
       {{kReadMovedBlock, 0}, {kReadOk, 130}, {kReadOk, 140}}},
      {"forwards from a key frame reads that key frame", 120, 1,
       {{kReadOk, 120}, {kReadMovedBlock, 0}, {kReadOk, 130}}},
      {"forwards from between two keys", 113, 1, {{kReadOk, 120}}},
      {"forwards from behind the last key of the data: the end", 304, 1, {{kReadNoFurther, 0}}},
      {"backwards from behind the block's last key reads it", 126, -1, {{kReadOk, 120}, {kReadOk, 110}}},
  };
  for (const auto& c : cases) {
    CQmPVFParser p;
    OpenIndexed(p, path);
    const uint8_t* frame = nullptr;
    for (int read = 0; read < c.framesRead;) {
      const int r = p.ReadNext(0, kKindVideo, &frame);
      ASSERT_TRUE(r == kReadOk || r == kReadMovedBlock) << c.what << " " << r;
      if (r == kReadOk) {
        ++read;
        p.ReleaseData(frame);
      }
    }
    for (const Step& s : c.steps) {
      frame = nullptr;
      const int r = c.count > 0 ? p.ReadNextKeyFrame(0, c.count, &frame) : p.ReadPrevKeyFrame(0, -c.count, &frame);
      ASSERT_EQ(r, s.code) << c.what;
      if (r == kReadOk) {
        EXPECT_EQ(HeaderAt(frame).timestamp, GridFile::TimeOf(s.frame)) << c.what;
        p.ReleaseData(frame);
      }
    }
  }
}

TEST_F(PvfSource, FrameLogsOfASourceOfWholeBlocksCloseWhenIndexed) {
  MessageBoxes boxes;
  SetFrameLogFolder(dir_.File("Log"));
  // Units 0..255: two blocks exactly, the second ending at the end unit.
  const Bytes bytes = GridFile::Build(255);
  ASSERT_EQ(bytes.size(), 256 * kUnit);
  CQmPVFParser p;
  p.SetFrameLogEnabled(1);
  ASSERT_EQ(p.Open(Write(bytes, "WHOLE.PVF"), 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return !boxes.Taken().empty(); }));
  EXPECT_EQ(p.IndexedBlockCount(), 2u);
  p.Close();
  EXPECT_EQ(boxes.Taken().size(), 1u);
  const Bytes text = ReadFileBytes(dir_.File("Log") + "/WHOLE_ch1.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), 'I'), 26);  // every key frame of channel 0, once
  SetFrameLogFolder("");
}

TEST_F(PvfSource, AudioAndDataCursorsWithoutFramesOfTheirKindParkAndRealign) {
  // Video only: neither kind has a frame to align to.
  PvfBuilder b(MakeSourceHeader(4, 4, 501, 0x0001, 0x0001));
  for (int n = 0; n < 20; ++n) {
    FixtureFrame v;
    v.key = n % 10 == 0;
    v.timestampUs = GridFile::TimeOf(n);
    v.payload = FakePayload(2000);
    b.Add(v);
  }
  CQmPVFParser p;
  OpenIndexed(p, Write(b.Finish()));
  p.SetSyncChannel(0);
  const uint8_t* frame = nullptr;
  ASSERT_EQ(p.ReadNext(0, kKindVideo, &frame), kReadOk);
  p.ReleaseData(frame);
  ASSERT_EQ(p.SyncSeconds(), GridFile::SecondsOf(0));
  struct {
    int kind;
    int (CQmPVFParser::*seek)(int);
  } kinds[] = {{kKindAudio, &CQmPVFParser::SeekAudio}, {kKindData, &CQmPVFParser::SeekData}};
  for (const auto& k : kinds) {
    EXPECT_EQ((p.*k.seek)(0), 1) << k.kind;
    for (int i = 0; i < 3; ++i) {
      frame = nullptr;
      EXPECT_EQ(p.ReadNext(0, k.kind, &frame), kReadOk) << k.kind;
      EXPECT_EQ(frame, nullptr) << k.kind;
    }
    EXPECT_EQ((p.*k.seek)(4), 0) << k.kind;  // channel outside the count
  }
  EXPECT_EQ(p.OutstandingBuffers(), 0u);
}
