// Export of a unit range of the recording being played: the exported file
// holds exactly the frames that the range, channel, time and stream-start
// rules keep, whole and in order, from the first video key frame on, behind
// the header the writer finishes; failures end as failures while playback
// goes on; the probe starts an export and reports its progress and end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "media/base/EngineTypes.h"
#include "media/source/QmPVFParser.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using namespace media;
using namespace testsupport;

namespace {

TempDir& Dir() {
  static TempDir dir;
  return dir;
}

// The exported channels and the source's masks, as the rules read them.
struct Rules {
  int syncChannel = 0;
  uint16_t videoMask = 0;
  uint16_t audioMask = 0;
  int channelCount = 0;
  uint64_t totalUnits = 0;
  bool noAudio = false;
};

// The seconds of the sync channel's first video key frame at or after a unit.
// The index's search may take any key of a unit that holds several, so the
// tests use units that hold at most one.
uint32_t KeySecondsAt(const std::vector<LaidRecord>& records, int channel, uint64_t unit) {
  int inUnit = 0;
  uint32_t found = 0;
  for (const LaidRecord& r : records) {
    if (r.frame.kind != kKindVideo || !r.frame.key || r.frame.channel != channel || r.place.unit < unit) continue;
    if (!found) found = static_cast<uint32_t>(r.frame.timestampUs / 1000000);
    if (r.place.unit == unit) ++inUnit;
  }
  EXPECT_LE(inUnit, 1) << "unit " << unit << " holds several key frames";
  return found;
}

// The first unit at or after `unit` that holds at most one key frame of the channel.
uint64_t SingleKeyUnit(const std::vector<LaidRecord>& records, int channel, uint64_t unit) {
  for (;; ++unit) {
    int n = 0;
    bool any = false;
    for (const LaidRecord& r : records) {
      any |= r.place.unit >= unit;
      n += r.frame.kind == kKindVideo && r.frame.key && r.frame.channel == channel && r.place.unit == unit;
    }
    if (n <= 1 || !any) return unit;
  }
}

// The records an export of [first, last) must write, derived from the source
// records alone.
std::vector<Bytes> ExpectedExport(const std::vector<LaidRecord>& records, uint64_t first, uint64_t last,
                                  const Rules& rules) {
  const int64_t startTime = KeySecondsAt(records, rules.syncChannel, first);
  const int64_t endTime = KeySecondsAt(records, rules.syncChannel, last);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (first < last)
    ranges = {{first, last}};
  else
    ranges = {{first, rules.totalUnits}, {0, last}};
  bool started[3][16] = {};
  bool key = false;
  std::vector<Bytes> out;
  for (const auto& [begin, end] : ranges) {
    for (const LaidRecord& r : records) {
      if (r.place.unit < begin || r.place.unit >= end) continue;
      const FixtureFrame& f = r.frame;
      const int c = f.channel;
      const int64_t second = static_cast<int64_t>(f.timestampUs / 1000000);
      if (f.kind == kKindVideo && rules.videoMask != 0 && !(rules.videoMask & (1u << c))) continue;
      if (f.kind == kKindAudio && rules.audioMask != 0 && !(rules.audioMask & (1u << c))) continue;
      if (f.kind == kKindData && c != 0) continue;
      if (second < startTime || (endTime != 0 && second > endTime)) continue;
      if (!started[f.kind][c]) {
        if (static_cast<int64_t>(r.place.unit) > 5 * rules.channelCount || second <= startTime)
          started[f.kind][c] = true;
        else
          continue;
      }
      if (f.kind == kKindAudio && rules.noAudio) continue;
      if (f.kind == kKindVideo && f.key) key = true;
      if (!key) continue;  // the file begins with a video key frame
      out.push_back(MakeRecord(f));
    }
  }
  return out;
}

std::vector<Bytes> RecordsOf(const Bytes& file) {
  std::vector<Bytes> out;
  for (const LaidRecord& r : ReadRecords(file)) out.push_back(MakeRecord(r.frame));
  return out;
}

SourceHeader HeaderOf(const Bytes& file) {
  SourceHeader h{};
  if (file.size() >= sizeof h) std::memcpy(&h, file.data(), sizeof h);
  return h;
}

std::vector<int> Percents(const RecordingEngine& e) {
  std::vector<int> out;
  for (const RecordingEngine::Message& m : e.Messages()) {
    if (m.code != ENGINE_MSG_RECORD_PROGRESS) continue;
    RecordProgress p;
    std::memcpy(&p, m.payload.data(), sizeof p);
    out.push_back(p.percent);
  }
  return out;
}

// The last progress report of the export, once it came (-2: none yet).
int LastProgress(const RecordingEngine& e) {
  const std::vector<int> p = Percents(e);
  return p.empty() ? -2 : p.back();
}

bool WaitEnd(const RecordingEngine& e) {
  return RecordingEngine::WaitUntil([&] {
    const int p = LastProgress(e);
    return p == 100 || p == -1;
  }, 60000);
}

void OpenIndexed(RecordingEngine& e, const std::string& path) {
  ASSERT_EQ(e.OpenFile(path, 0), 1);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.ActiveSource() && e.ActiveSource()->IsIndexComplete(); }));
}

// Large fake pictures on two channels with sound between: most records run
// across unit edges, several across chunk edges, and one of about nine units
// across the edge of the first index block.
struct CrossingFixture {
  std::string path;
  std::vector<LaidRecord> records;
};

CrossingFixture MakeCrossing() {
  CrossingFixture out;
  out.path = Dir().File("crossing.pvf");
  PvfBuilder b(MakeSourceHeader(2, 1, 501, 0x0003, 0x0001));
  auto add = [&](const FixtureFrame& f) { out.records.push_back(LaidRecord{f, b.Add(f)}); };
  bool big = false;
  for (int i = 0; i < 150; ++i) {
    const uint64_t ts = kDefaultStartUs + static_cast<uint64_t>(i) * 200000;
    for (int c = 0; c < 2; ++c) {
      FixtureFrame f;
      f.channel = c;
      f.key = i % 5 == 0;
      f.timestampUs = ts;
      f.width = 352;
      f.height = 240;
      size_t size = 30000 + static_cast<size_t>((i * 37 + c * 11) % 70) * 1000;
      // Longer than a chunk, from a few units before the first block's end
      // into the next block.
      if (!big && b.Position() > 122 * kUnit) {
        size = 600000;
        big = true;
      }
      f.payload = FakePayload(size, static_cast<uint8_t>(i + c));
      add(f);
    }
    FixtureFrame a;
    a.kind = kKindAudio;
    a.timestampUs = ts + 1;
    a.payload = FakePayload(500, 0x3C);
    add(a);
  }
  if (!b.WriteFile(out.path)) out.records.clear();
  return out;
}

class Export : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    four_ = new EngineRecording(WriteEngineRecording(Dir().File("export_four.pvf"), FourChannelPlan(20)));
    crossing_ = new CrossingFixture(MakeCrossing());
  }
  static void TearDownTestSuite() {
    delete four_;
    delete crossing_;
  }
  static EngineRecording* four_;
  static CrossingFixture* crossing_;
};
EngineRecording* Export::four_ = nullptr;
CrossingFixture* Export::crossing_ = nullptr;

}  // namespace

TEST_F(Export, TheFileHoldsExactlyTheFramesTheRulesKeepFromTheRange) {
  const uint64_t total = ReadFileBytes(four_->path).size() / kUnit;
  ASSERT_GT(total, 40u);
  struct Case {
    const char* name;
    uint64_t first;
    uint64_t last;
    int noAudio;
  } cases[] = {
      {"far into the source", 25, total - 5, 0},
      {"from the start", 1, 20, 0},
      {"without sound", 23, 35, 1},
      {"to the end", 30, total, 0},
      {"equal units", 24, 24, 0},
  };
  for (Case& c : cases) {
    const bool equal = c.first == c.last;
    c.first = SingleKeyUnit(four_->records, 0, c.first);
    c.last = equal ? c.first : SingleKeyUnit(four_->records, 0, c.last);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEngine e(false);
    OpenIndexed(e, four_->path);
    Rules rules;
    rules.syncChannel = 0;
    rules.videoMask = static_cast<uint16_t>(e.GetVideoChannelMask());
    rules.audioMask = static_cast<uint16_t>(e.GetAudioChannelMask());
    rules.channelCount = e.GetVideoChannelCount();
    rules.totalUnits = total;
    rules.noAudio = c.noAudio == 1;
    const std::vector<Bytes> expected = ExpectedExport(four_->records, c.first, c.last, rules);
    ASSERT_FALSE(expected.empty());
    const std::string out = Dir().File(std::string("export_") + std::to_string(c.first) + "_" + std::to_string(c.last) + ".pvf");
    ASSERT_EQ(e.StartExport(c.first, c.last, out.c_str(), 1, c.noAudio), 1);
    ASSERT_TRUE(WaitEnd(e));
    EXPECT_EQ(LastProgress(e), 100);
    const std::vector<int> p = Percents(e);
    for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]);

    const Bytes file = ReadFileBytes(out);
    const std::vector<Bytes> got = RecordsOf(file);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i;

    const SourceHeader h = HeaderOf(file);
    EXPECT_EQ(h.sizeBytes, file.size());
    EXPECT_EQ(h.startUnit, 1u);
    EXPECT_EQ(h.endUnit, file.size() / kUnit - 1);
    EXPECT_EQ(h.lastUnit, h.endUnit);
    EXPECT_EQ(h.recorderType, 501);
    EXPECT_EQ(h.videoChannels, 4);
    uint32_t firstKey = 0;
    uint32_t lastKey = 0;
    uint16_t videoSeen = 0;
    for (const LaidRecord& r : ReadRecords(file)) {
      if (r.frame.kind == kKindVideo) videoSeen |= static_cast<uint16_t>(1u << r.frame.channel);
      if (r.frame.kind != kKindVideo || !r.frame.key) continue;
      if (!firstKey) firstKey = static_cast<uint32_t>(r.frame.timestampUs / 1000000);
      lastKey = static_cast<uint32_t>(r.frame.timestampUs / 1000000);
    }
    EXPECT_EQ(h.startTime, firstKey);
    EXPECT_EQ(h.endTime, lastKey);
    // The masks name the channels the export wrote, at the least those in the file.
    EXPECT_EQ(h.videoMask & videoSeen, videoSeen);
    EXPECT_EQ(h.audioMask == 0, c.noAudio == 1 || rules.audioMask == 0);
  }
}

TEST_F(Export, RecordsAcrossUnitsChunksAndBlocksStayWholeAndOpenInTheReader) {
  const uint64_t total = ReadFileBytes(crossing_->path).size() / kUnit;
  ASSERT_GT(total, 140u);
  bool crossesBlock = false;
  for (const LaidRecord& r : crossing_->records) {
    const uint64_t end = r.place.Absolute() + kFrameHeaderSize + r.frame.payload.size();
    crossesBlock |= r.place.unit <= 128 && end > 129 * kUnit && r.frame.payload.size() > 8 * kUnit;
  }
  ASSERT_TRUE(crossesBlock);
  RecordingEngine e(false);
  OpenIndexed(e, crossing_->path);
  Rules rules;
  rules.videoMask = 0x0003;
  rules.audioMask = 0x0001;
  rules.channelCount = e.GetVideoChannelCount();
  rules.totalUnits = total;
  const uint64_t first = 30;
  const uint64_t last = total - 2;
  const std::vector<Bytes> expected = ExpectedExport(crossing_->records, first, last, rules);
  const std::string out = Dir().File("crossing_export.pvf");
  ASSERT_EQ(e.StartExport(first, last, out.c_str(), 1, 0), 1);
  ASSERT_TRUE(WaitEnd(e));
  ASSERT_EQ(LastProgress(e), 100);
  const std::vector<Bytes> got = RecordsOf(ReadFileBytes(out));
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i;

  // Our reader indexes every exported picture, at the times of the source.
  CQmPVFParser reader;
  ASSERT_EQ(reader.Open(out, 1), 1);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return reader.IsIndexComplete(); }));
  std::vector<std::pair<uint32_t, uint32_t>> indexed[2];
  const uint64_t outUnits = ReadFileBytes(out).size() / kUnit;
  for (uint32_t u = 1; u < outUnits; u += kUnitsPerBlock) {
    for (int c = 0; c < 2; ++c) {
      CQmFrameIdx* idx = reader.FindChannelIndex(c, u);
      if (!idx) continue;
      for (int32_t i = 0; i < idx->VideoCount(); ++i) {
        FrameIndexEntry entry;
        ASSERT_EQ(idx->GetVideo(i, &entry), 1);
        indexed[c].push_back({entry.seconds, entry.microseconds});
      }
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> wanted[2];
  for (const Bytes& r : expected) {
    FrameHeader h;
    std::memcpy(&h, r.data(), sizeof h);
    if (FrameKind(h) == kKindVideo)
      wanted[h.channel].push_back({h.seconds, static_cast<uint32_t>(h.timestamp % 1000000)});
  }
  EXPECT_EQ(indexed[0], wanted[0]);
  EXPECT_EQ(indexed[1], wanted[1]);
}

TEST_F(Export, AWrappedRangeOfAFileKeepsNothingAndEndsAsFailure) {
  // The range wraps round the end of the file, and the time range runs from
  // the first unit's key frame back to the last unit's: nothing is later than
  // the one and earlier than the other.
  const uint64_t total = ReadFileBytes(four_->path).size() / kUnit;
  RecordingEngine e(false);
  OpenIndexed(e, four_->path);
  Rules rules;
  rules.videoMask = static_cast<uint16_t>(e.GetVideoChannelMask());
  rules.audioMask = static_cast<uint16_t>(e.GetAudioChannelMask());
  rules.channelCount = e.GetVideoChannelCount();
  rules.totalUnits = total;
  ASSERT_TRUE(ExpectedExport(four_->records, total - 10, 10, rules).empty());
  const std::string out = Dir().File("wrapped.pvf");
  ASSERT_EQ(e.StartExport(total - 10, 10, out.c_str(), 1, 0), 1);
  ASSERT_TRUE(WaitEnd(e));
  EXPECT_EQ(LastProgress(e), -1);
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(Export, RequestsThatCannotRunAreRefused) {
  RecordingEngine e(false);
  EXPECT_EQ(e.StartExport(1, 10, Dir().File("nosource.pvf").c_str(), 1, 0), 0);
  OpenIndexed(e, four_->path);
  EXPECT_EQ(e.StartExport(1, 10, std::string(600, 'x').c_str(), 1, 0), 0);
  EXPECT_FALSE(e.IsExporting());
  // A second export while one runs is refused and leaves the first alone.
  // The first is short: on a loaded machine it may have ended before the
  // second call, which is then taken, as it should be; the attempt is made
  // again once both have ended.
  const auto finished = [&] {
    const std::vector<int> p = Percents(e);
    return std::count(p.begin(), p.end(), 100);
  };
  bool refused = false;
  for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const auto before = finished();
    const std::string first = Dir().File("first" + std::to_string(attempt) + ".pvf");
    const std::string second = Dir().File("second" + std::to_string(attempt) + ".pvf");
    ASSERT_EQ(e.StartExport(1, 40, first.c_str(), 1, 0), 1);
    refused = e.StartExport(1, 10, second.c_str(), 1, 0) == 0;
    const auto ends = refused ? 1 : 2;
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return finished() >= before + ends; }, 60000));
    EXPECT_EQ(LastProgress(e), 100);
    if (refused) {
      EXPECT_NE(access(second.c_str(), F_OK), 0);
    }
  }
  EXPECT_TRUE(refused) << "every second export was taken";
  // Once it has ended, the next export may run.
  ASSERT_EQ(e.StartExport(1, 10, Dir().File("third.pvf").c_str(), 1, 0), 1);
  e.StopExport();
}

TEST_F(Export, StoppingEndsTheExportWithAFinishedFileAndNoFinalReport) {
  RecordingEngine e(false);
  OpenIndexed(e, four_->path);
  const uint64_t total = ReadFileBytes(four_->path).size() / kUnit;
  const std::string out = Dir().File("stopped.pvf");
  ASSERT_EQ(e.StartExport(25, total, out.c_str(), 1, 0), 1);
  ASSERT_EQ(e.StopExport(), 1);
  EXPECT_FALSE(e.IsExporting());
  for (int p : Percents(e)) EXPECT_LT(p, 100);
  EXPECT_NE(LastProgress(e), -1);
  const Bytes file = ReadFileBytes(out);
  if (!file.empty()) {
    EXPECT_EQ(HeaderOf(file).sizeBytes, file.size());
    EXPECT_EQ(file.size() % kUnit, 0u);
  }
}

TEST_F(Export, OutputsThatCannotBeWrittenEndAsFailureWhilePlaybackGoesOn) {
  const std::string copy = Dir().File("played_copy.pvf");
  ASSERT_TRUE(WriteFileBytes(copy, ReadFileBytes(four_->path)));
  const Bytes original = ReadFileBytes(copy);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing folder", Dir().File("missing/out.pvf")},
      {"full device", "/dev/full"},
      {"the file being played", copy},
  };
  RecordingEngine e(true);
  ASSERT_EQ(e.OpenFile(copy, 0), 1);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.ActiveSource()->IsIndexComplete(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.ClearRecords();
    ASSERT_EQ(e.StartExport(25, 40, c.path.c_str(), 1, 0), 1);
    ASSERT_TRUE(WaitEnd(e));
    EXPECT_EQ(LastProgress(e), -1);
    // Pictures are still being shown after the failure.
    const size_t before = e.Pictures().size();
    EXPECT_TRUE(RecordingEngine::WaitUntil([&] { return e.Pictures().size() > before + 10; }));
  }
  EXPECT_EQ(ReadFileBytes(copy), original);
  EXPECT_NE(access(Dir().File("missing").c_str(), F_OK), 0);
}

TEST_F(Export, TheProbeStartsAnExportAndReportsItsProgressAndEnd) {
  const std::string out = Dir().File("probe_export.pvf");
  TempDir scriptDir;
  const std::string script = scriptDir.File("script.txt");
  ASSERT_TRUE(WriteFileBytes(script, [&] {
    const std::string s = "at 300 export 25 45 " + out + "\nat 310 wait-export\nat 320 quit\n";
    return Bytes(s.begin(), s.end());
  }()));
  const std::string cmd = std::string(DVR_ENGINE_PROBE) + " '" + four_->path + "' < '" + script + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> exportLines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    std::istringstream in(buf);
    int64_t t;
    std::string kind;
    if (in >> t >> kind && kind == "export") {
      std::string rest;
      std::getline(in, rest);
      exportLines.push_back(rest.substr(rest.find_first_not_of(' ')));
    }
  }
  EXPECT_EQ(pclose(p), 0);
  ASSERT_GE(exportLines.size(), 3u);
  EXPECT_EQ(exportLines.front(), "start result=1");
  EXPECT_EQ(exportLines[exportLines.size() - 2], "percent=100");
  EXPECT_EQ(exportLines.back(), "end ok");
  EXPECT_FALSE(RecordsOf(ReadFileBytes(out)).empty());
}

TEST_F(Export, DamagedRecordsInTheRangeNeitherHangTheExportNorReachTheFile) {
  // A sealed header whose length is 0 (which would never advance), a frame of
  // channel 20, and a payload longer than its frame, among good frames.
  const EngineRecording damaged = WriteEngineRecording(
      Dir().File("export_damaged.pvf"), FourChannelPlan(12), true, [](std::vector<FixtureFrame>& frames) {
        int video = 0;
        for (FixtureFrame& f : frames) {
          if (f.kind != kKindVideo) continue;
          ++video;
          if (video == 2700) f.frameLength = 0;
          if (video == 2900) f.channel = 20;
          if (video == 3100) f.payloadLength = static_cast<uint32_t>(f.payload.size() + 100);
        }
      });
  ASSERT_FALSE(damaged.path.empty());
  // What a reader finds in the file, less what no reader may use.
  std::vector<LaidRecord> usable;
  for (const LaidRecord& r : ReadRecords(ReadFileBytes(damaged.path)))
    if (r.frame.channel < 16 && !r.frame.payloadLength) usable.push_back(r);
  const uint64_t total = ReadFileBytes(damaged.path).size() / kUnit;
  RecordingEngine e(false);
  OpenIndexed(e, damaged.path);
  Rules rules;
  rules.videoMask = static_cast<uint16_t>(e.GetVideoChannelMask());
  rules.audioMask = static_cast<uint16_t>(e.GetAudioChannelMask());
  rules.channelCount = e.GetVideoChannelCount();
  rules.totalUnits = total;
  const uint64_t first = SingleKeyUnit(usable, 0, 21);
  const uint64_t last = SingleKeyUnit(usable, 0, total - 3);
  int inRange = 0;
  for (const LaidRecord& r : damaged.records)
    if ((r.frame.frameLength || r.frame.channel >= 16 || r.frame.payloadLength) && r.place.unit >= first &&
        r.place.unit < last)
      ++inRange;
  ASSERT_EQ(inRange, 3);
  const std::vector<Bytes> expected = ExpectedExport(usable, first, last, rules);
  const std::string out = Dir().File("damaged_export.pvf");
  ASSERT_EQ(e.StartExport(first, last, out.c_str(), 1, 0), 1);
  ASSERT_TRUE(WaitEnd(e));
  ASSERT_EQ(LastProgress(e), 100);
  const std::vector<Bytes> got = RecordsOf(ReadFileBytes(out));
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i;
}
