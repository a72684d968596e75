// Recorder disks opened and indexed by their worker threads, then read
// through the source interface: every recorded frame once and in time order
// across the seam of a wrapped ring, the read cache, scans across long
// records and unreadable units, read errors, and damaged images.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

#include "media/source/FrameLog.h"
#include "media/source/QmDiskParser.h"
#include "platform/WorkerMessageBox.h"
#include "platform/DebugOutput.h"
#include "support/DiskImage.h"
#include "support/FakeDisk.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

using testsupport::DiskImageBuilder;
using testsupport::DiskSegment;
using testsupport::DiskStatusFields;
using testsupport::FixtureFrame;
using testsupport::LaidDiskRecord;

// A whole number of seconds, so kT0 / kSecond is exact and the tests can compare times in seconds
// without rounding.
constexpr uint64_t kT0 = 1'700'000'000ull * 1'000'000ull;
constexpr uint64_t kSecond = 1'000'000;

// The plan is built once, on the first call, and each caller gets its own copy. The damage test
// depends on that copy, because it alters its frames in place.
std::vector<FixtureFrame> StreamFrames() {
  static const std::vector<FixtureFrame> frames = testsupport::PlanFrames(testsupport::FourChannelPlan());
  return frames;
}

// A recorder's disk: the ring's last unit, the segments as the recorder wrote
// them (times rising in that order), and the status entry it wrote last.
struct Layout {
  const char* what;
  uint32_t last;
  std::vector<std::pair<uint32_t, int>> segments;  // start unit, seconds after kT0
  uint32_t statusOldest;
  uint32_t statusNewest;
  uint8_t wrapped;
  // The start and end the source must report, which can differ from the status entry. In the row
  // with the seam at unit 0 the entry says 200 and 400, yet the data runs from 0 to 700.
  uint32_t wantStart;
  uint32_t wantEnd;
};

// In the wrapped rows the expected end is the unit just before the expected start, counted round
// the ring: start 330 gives end 329, and start 0 gives the ring's last unit, 700. Tests pick rows
// by index, so a row added anywhere but at the end changes which layout they use.
const Layout kLayouts[] = {
    {"unwrapped from unit 0", 700, {{0, 0}, {130, 10}, {300, 20}}, 0, 302, 0, 0, 302},
    {"unwrapped, starting high", 700, {{333, 0}, {470, 10}, {600, 20}}, 333, 602, 0, 333, 602},
    // The previous pass ran over the ring's end into units 0 and 1; the recorder
    // went on past its status entry at 250 up to the unit before the seam.
    {"wrapped, both ends in one block", 700, {{330, 0}, {460, 10}, {600, 20}, {699, 30}, {100, 40}, {250, 50}, {320, 60}},
     330, 250, 1, 330, 329},
    {"wrapped, ends in two blocks", 700, {{385, 0}, {520, 10}, {699, 20}, {60, 30}, {200, 40}, {380, 50}}, 385, 200, 1,
     385, 384},
    {"wrapped, seam at unit 0", 700, {{0, 0}, {200, 10}, {400, 20}, {690, 30}}, 200, 400, 1, 0, 700},
    {"wrapped, newest in block 0", 700, {{50, 0}, {300, 10}, {699, 20}, {20, 30}}, 50, 20, 1, 50, 49},
    {"wrapped, newest in the last block", 700, {{695, 0}, {300, 10}, {500, 20}, {688, 30}}, 695, 500, 1, 695, 694},
    {"wrapped, oldest unit a multiple of 128", 1500, {{1280, 0}, {1400, 10}, {100, 20}, {1270, 30}}, 1280, 100, 1,
     1280, 1279},
    {"wrapped ring of one block", 100, {{60, 0}, {97, 10}, {10, 20}}, 60, 10, 1, 60, 59},
    {"nearly empty large ring", 100000, {{0, 0}}, 0, 2, 0, 0, 2},
};

struct BuiltDisk {
  std::string path;
  std::vector<LaidDiskRecord> laid;
};

// Lays the segments one after another, then replaces the builder's own status values with those of
// the row, so the status entry can lag behind the recorded data. When the image can't be written
// the path stays empty, which callers can test for.
BuiltDisk BuildLayout(const Layout& l, const std::string& path, const std::string& model = "504") {
  DiskImageBuilder d(l.last);
  d.SetModel(model);
  for (const auto& [unit, sec] : l.segments) d.LaySegments(StreamFrames(), {DiskSegment{unit, kT0 + sec * kSecond}});
  DiskStatusFields s = d.StatusForLaid();
  s.oldestUnit = l.statusOldest;
  s.newestUnit = l.statusNewest;
  s.wrapped = l.wrapped;
  d.AddStatus(s);
  BuiltDisk b;
  if (d.Write(path)) b.path = path;
  // The records are kept in the order they were laid. As the segment times rise in that order,
  // this is also the order in which reading must return them.
  b.laid = d.Laid();
  return b;
}

struct ReadFrame {
  media::FrameHeader header;
  testsupport::Bytes payload;
};

// Every video frame of a channel from the start with ReadNext, until the end.
std::vector<ReadFrame> ReadAllVideo(media::CQmFileParser& src, int channel, bool* reachedEnd) {
  std::vector<ReadFrame> out;
  *reachedEnd = false;
  // A result that is neither a frame nor the end just leads to another try. The limit turns a
  // source that never reports its end into a failed check on reachedEnd instead of a test that
  // hangs.
  for (int guard = 0; guard < 200000; ++guard) {
    const uint8_t* p = nullptr;
    const int r = src.ReadNext(channel, media::kKindVideo, &p);
    if (r == media::kReadOk && p) {
      ReadFrame f;
      std::memcpy(&f.header, p, sizeof f.header);
      // The payload is copied out before ReleaseData, since the pointer belongs to the source and
      // must not be used once it has been given back.
      f.payload.assign(p + media::kFrameHeaderSize, p + media::kFrameHeaderSize + f.header.payloadLength);
      out.push_back(std::move(f));
      src.ReleaseData(p);
    } else if (r == media::kReadNoFurther) {
      *reachedEnd = true;
      break;
    }
  }
  return out;
}

// The pointers refer to records inside b.laid, so the BuiltDisk must outlive the result and must
// not be changed while it is in use.
std::vector<const FixtureFrame*> LaidVideo(const BuiltDisk& b, int channel, bool keysOnly = false) {
  std::vector<const FixtureFrame*> out;
  for (const auto& r : b.laid) {
    if (r.frame.kind == media::kKindVideo && r.frame.channel == channel && (!keysOnly || r.frame.key))
      out.push_back(&r.frame);
  }
  return out;
}

// Waits for the complete index as well as for readiness, because the tests that follow compare
// against everything that was laid. The second argument of Open asks for indexing; with 0 the
// index would not become ready and this would time out.
bool OpenIndexed(media::CQmDiskParser& disk, const std::string& path) {
  if (disk.Open(path, 1) != 1) return false;
  return testsupport::WaitUntil([&] { return disk.IsIndexReady() == 1 && disk.IsIndexComplete(); });
}

class DiskSource : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, so the disk object is gone before the
  // directory that holds its image.
  media::CQmDiskParser disk_;
};

TEST_F(DiskSource, EveryRecordedFrameIsReadOnceInTimeOrderWhateverTheLayout) {
  int n = 0;
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.what);
    const BuiltDisk b = BuildLayout(l, dir_.File("layout" + std::to_string(++n) + ".img"));
    ASSERT_FALSE(b.path.empty());
    ASSERT_TRUE(OpenIndexed(disk_, b.path));
    EXPECT_EQ(disk_.StartUnit(), l.wantStart);
    EXPECT_EQ(disk_.EndUnit(), l.wantEnd);
    EXPECT_EQ(disk_.TimeZoneIndex(), 66);  // the streams are laid at UTC + 8 h
    for (int ch = 0; ch < 4; ++ch) {
      SCOPED_TRACE(ch);
      bool end = false;
      const auto got = ReadAllVideo(disk_, ch, &end);
      const auto want = LaidVideo(b, ch);
      EXPECT_TRUE(end) << "reading must reach the end of the data";
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].header.timestamp, want[i]->timestampUs) << i;
        ASSERT_EQ(got[i].payload, want[i]->payload) << i;
      }
      // Back from the end, key frame by key frame, to the oldest.
      std::vector<uint64_t> back;
      for (int guard = 0; guard < 100000; ++guard) {
        // Starts from where the forward reads stopped, at the end of the data, so no seek is
        // needed first. It has to run after ReadAllVideo on the same channel.
        const uint8_t* p = nullptr;
        const int r = disk_.ReadPrevKeyFrame(ch, 1, &p);
        if (r == media::kReadOk && p) {
          media::FrameHeader h;
          std::memcpy(&h, p, sizeof h);
          // A key frame returned twice in a row is counted once; a frame that is skipped or out of
          // order still shows up in the comparison below.
          if (back.empty() || back.back() != h.timestamp) back.push_back(h.timestamp);
          disk_.ReleaseData(p);
        } else if (r == media::kReadNoFurther) {
          break;
        }
      }
      const auto keys = LaidVideo(b, ch, true);
      ASSERT_EQ(back.size(), keys.size());
      // The list was gathered newest first, so it is compared with the laid keys from the back:
      // with three keys, back[0] must match keys[2].
      for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(back[i], keys[keys.size() - 1 - i]->timestampUs) << i;
    }
    EXPECT_EQ(disk_.OutstandingBuffers(), 0u);
    disk_.Close();
  }
}

TEST_F(DiskSource, ADiskWithLittleDataIsReadyOnceItsDataBlocksAreIn) {
  // The ring of one block (units 0 to 100) and the large ring with data in units 0 to 2 only.
  // Readiness must not depend on a number of blocks that such disks can't supply.
  for (const Layout& l : {kLayouts[8], kLayouts[9]}) {
    SCOPED_TRACE(l.what);
    const BuiltDisk b = BuildLayout(l, dir_.File("small.img"));
    ASSERT_EQ(disk_.Open(b.path, 1), 1);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return disk_.IsIndexReady() == 1; }));
    disk_.Close();
    // Without indexing nothing becomes ready.
    ASSERT_EQ(disk_.Open(b.path, 0), 1);
    EXPECT_EQ(disk_.IsIndexReady(), 0);
    disk_.Close();
  }
}

TEST_F(DiskSource, PositionsOutsideTheDataMoveToItsNearestEnd) {
  const BuiltDisk b = BuildLayout(kLayouts[3], dir_.File("gap.img"));  // data 385..700 and 0..384
  ASSERT_TRUE(OpenIndexed(disk_, b.path));
  struct Case {
    uint32_t unit;
    // On this wrapped disk 500 and 5 lie in the data on either side of the ring's end and stay as
    // they are. 100000 is beyond the ring and becomes the newest unit, 384.
    int32_t want;
  } cases[] = {{500, 500}, {5, 5}, {100000, 384}};
  for (const Case& c : cases) {
    // The move is repeated until it is accepted, so a refusal that passes does not fail the test;
    // only then is the resulting unit checked.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return disk_.SetPosition(c.unit) == 1; })) << c.unit;
    EXPECT_EQ(disk_.CurrentUnit(), c.want) << c.unit;
  }
  disk_.Close();
  const BuiltDisk u = BuildLayout(kLayouts[1], dir_.File("partly.img"));  // data 333..602
  ASSERT_TRUE(OpenIndexed(disk_, u.path));
  // Without a wrap there are gaps on both sides of the data: 650 goes back to the end, 602, and 10
  // goes forward to the start, 333.
  for (const Case& c : {Case{650, 602}, Case{10, 333}, Case{400, 400}}) {
    EXPECT_TRUE(testsupport::WaitUntil([&] { return disk_.SetPosition(c.unit) == 1; })) << c.unit;
    EXPECT_EQ(disk_.CurrentUnit(), c.want) << c.unit;
  }
}

TEST_F(DiskSource, TheUnitForATimeIsWhereThatTimesRecordingsBegin) {
  const BuiltDisk b = BuildLayout(kLayouts[2], dir_.File("time.img"));
  ASSERT_TRUE(OpenIndexed(disk_, b.path));
  const uint32_t t0 = static_cast<uint32_t>(kT0 / kSecond);
  // Positions in ring order from the oldest unit, 330.
  auto pos = [](uint32_t u) { return (u + 701 - 330) % 701; };
  // The ring has 701 units, so pos maps 330 to 0, 700 to 370, 0 to 371 and 329 to 700. Plain unit
  // numbers would not do: the range 699 to 0 is empty as numbers but covers positions 369 to 371.
  struct Case {
    uint32_t seconds;
    uint32_t from, to;  // the answer lies between these units, in ring order: at or before the
                        // time's first frame and after the frames before it
  } cases[] = {
      {t0 - 100, 330, 330}, {t0, 330, 330},       {t0 + 10, 332, 460}, {t0 + 31, 699, 0},
      {t0 + 50, 102, 250},  {t0 + 61, 320, 321}, {t0 + 1000, 322, 329},
  };
  for (const Case& c : cases) {
    const uint32_t u = disk_.UnitForTime(c.seconds);
    EXPECT_GE(pos(u), pos(c.from)) << c.seconds - t0 << " -> " << u;
    EXPECT_LE(pos(u), pos(c.to)) << c.seconds - t0 << " -> " << u;
  }
}

TEST_F(DiskSource, FrameLogsOfADiskListEveryVideoFrameInTimeOrderAndAreNamedAfterIt) {
  std::mutex mutex;
  std::vector<std::string> boxes;
  // The sink is called from a worker thread while the test polls the same vector, hence the mutex.
  // It holds references to locals, so it is removed again before they go out of scope.
  platform::SetWorkerMessageBoxSink([&](const platform::WorkerMessage& m) {
    std::lock_guard lock(mutex);
    boxes.push_back(m.text);
  });
  const std::string logs = dir_.File("logs");
  media::SetFrameLogFolder(logs);
  const BuiltDisk b = BuildLayout(kLayouts[2], dir_.File("recorder.img"));  // wrapped, split block
  disk_.SetFrameLogEnabled(1);
  ASSERT_EQ(disk_.Open(b.path, 1), 1);
  // The message is the sign that the export has finished. Closing the disk or reading the text
  // files before it arrives could catch them half written.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return !boxes.empty();
  }));
  disk_.Close();
  media::SetFrameLogFolder("");
  platform::SetWorkerMessageBoxSink({});
  EXPECT_EQ(boxes, std::vector<std::string>{"Export Log done."});
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    // The name is the image's stem plus a channel number that counts from 1, so channel 0 of
    // recorder.img is in recorder_ch1.txt.
    const testsupport::Bytes text = testsupport::ReadFileBytes(logs + "/recorder_ch" + std::to_string(ch + 1) + ".txt");
    ASSERT_FALSE(text.empty());
    // One line per video frame, with its second, in time order.
    std::vector<uint32_t> seconds;
    const std::string all(text.begin(), text.end());
    for (size_t at = all.find("Timestamp("); at != std::string::npos; at = all.find("Timestamp(", at + 1)) {
      // "Timestamp(" is 10 characters long, so the number starts at at + 10; stoul stops by itself
      // at the first character that is not a digit.
      seconds.push_back(static_cast<uint32_t>(std::stoul(all.substr(at + 10))));
    }
    const auto want = LaidVideo(b, ch);
    ASSERT_EQ(seconds.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(seconds[i], want[i]->timestampUs / kSecond) << i;
  }
}

// ---- the read cache ---------------------------------------------------------

FixtureFrame Key(uint64_t us, size_t bytes) {
  FixtureFrame f;
  f.channel = 0;
  f.key = true;
  f.timestampUs = us;
  // The payload is seeded with the low byte of the frame's second, so frames from neighbouring
  // seconds have different contents and a mix-up between groups can be noticed.
  f.payload = testsupport::FakePayload(bytes, static_cast<uint8_t>(us / kSecond));
  f.width = 352;
  f.height = 240;
  return f;
}

// One key frame in the third unit of each of `groups` groups of 8 units.
BuiltDisk OneFramePerGroup(const std::string& path, int groups, uint32_t bigUnit = 0, size_t bigBytes = 0) {
  DiskImageBuilder d(static_cast<uint32_t>(groups) * 8 + 40);
  for (int g = 0; g < groups; ++g) {
    d.StartAt(static_cast<uint32_t>(g) * 8 + 2);
    d.Add(Key(kT0 + static_cast<uint64_t>(g) * kSecond, 1000));
    // The big record is laid only if bigUnit is the last unit of one of the groups: with g = 1
    // that is 1 * 8 + 7 = 15. It is stamped half a second after the group's small frame, which
    // keeps the times rising up to the next group.
    if (bigBytes && static_cast<uint32_t>(g) * 8 + 7 == bigUnit) {
      d.StartAt(bigUnit);
      d.Add(Key(kT0 + static_cast<uint64_t>(g) * kSecond + 500000, bigBytes));
    }
  }
  DiskStatusFields s = d.StatusForLaid();
  s.newestUnit = d.Laid().back().place.unit;
  d.AddStatus(s);
  BuiltDisk b;
  if (d.Write(path)) b.path = path;
  b.laid = d.Laid();
  return b;
}

// Returns a frame that the caller must give back with ReleaseData, or nullptr at the end of the
// data, when the source reports nothing, or after 1000 tries. Other results are tried again.
const uint8_t* ReadNextFrame(media::CQmFileParser& src, int channel = 0) {
  for (int guard = 0; guard < 1000; ++guard) {
    const uint8_t* p = nullptr;
    const int r = src.ReadNext(channel, media::kKindVideo, &p);
    if (r == media::kReadOk && p) return p;
    if (r == media::kReadNoFurther || r == media::kReadNothing) return nullptr;
  }
  return nullptr;
}

uint64_t TimestampOf(const uint8_t* frame) {
  media::FrameHeader h;
  std::memcpy(&h, frame, sizeof h);
  return h.timestamp;
}

// With its 32-byte header the record takes 100,032 bytes. Unit 15 has room for 65,536, so the last
// 34,496 bytes lie in group 2 and a load of group 1 alone can't hold it.
TEST_F(DiskSource, ARecordPastTheEndOfItsGroupIsReadAgainAsOneMegabyte) {
  // Group 1 is units 8..15; a 100,000-byte record at the start of unit 15.
  const BuiltDisk b = OneFramePerGroup(dir_.File("big.img"), 3, 15, 100000);
  auto fake = testsupport::FakeDisk::Make();
  disk_.SetDeviceOpener(fake->Opener());
  ASSERT_TRUE(OpenIndexed(disk_, b.path));
  // Drops the reads made while indexing, so that the search for the 1 MB read below sees only what
  // playing asked for.
  fake->ClearLog();
  const uint8_t* f0 = ReadNextFrame(disk_);  // group 0
  const uint8_t* f1 = ReadNextFrame(disk_);  // group 1: one 512 KB load
  ASSERT_TRUE(f0 && f1);
  EXPECT_EQ(disk_.CacheLoads(), 2u);
  const uint8_t* big = ReadNextFrame(disk_);  // runs past the group: 1 MB from the group's start
  ASSERT_TRUE(big);
  EXPECT_EQ(disk_.CacheLoads(), 3u);
  media::FrameHeader h;
  ASSERT_EQ(media::CheckFrameHeader(big, 100032, &h), media::FrameCheck::Ok);
  EXPECT_EQ(h.payloadLength, 100000u);
  // Laid order is group 0's frame, group 1's small frame, the big record, then group 2's frame, so
  // the big one has index 2.
  EXPECT_EQ(std::memcmp(big + 32, b.laid[2].frame.payload.data(), 100000), 0);
  bool oneMegabyte = false;
  // Group 1 starts at unit 8, byte 524,288, and 1,048,576 bytes are 16 units: the large load
  // starts at the group's start, not at the record's.
  for (const auto& r : fake->Reads()) oneMegabyte |= r.offset == 8 * 65536 && r.length == 1048576;
  EXPECT_TRUE(oneMegabyte);
  // Group 1's first slot serves its small frame again; no new load.
  disk_.ReleaseData(f1);
  const uint8_t* again = nullptr;
  ASSERT_EQ(disk_.SeekVideoByPosition(0, 9, 0, &again), media::kReadOk);
  EXPECT_EQ(TimestampOf(again), kT0 + kSecond);
  EXPECT_EQ(disk_.CacheLoads(), 3u);
  disk_.ReleaseData(again);
  disk_.ReleaseData(f0);
  disk_.ReleaseData(big);
  EXPECT_EQ(disk_.OutstandingBuffers(), 0u);
}

TEST_F(DiskSource, SixtyGroupsStayCachedRoundRobinAndHeldFramesOutliveTheirSlot) {
  const BuiltDisk b = OneFramePerGroup(dir_.File("groups.img"), 61);
  ASSERT_TRUE(OpenIndexed(disk_, b.path));
  const uint8_t* first = ReadNextFrame(disk_);  // held across every later load
  ASSERT_TRUE(first);
  // A copy of header and payload, taken while the slot still holds group 0. Comparing it after 60
  // more loads shows that a held buffer is not overwritten when its slot is reused.
  const testsupport::Bytes firstBytes(first, first + 32 + 1000);
  for (int g = 1; g < 61; ++g) {
    const uint8_t* f = ReadNextFrame(disk_);
    ASSERT_TRUE(f) << g;
    EXPECT_EQ(TimestampOf(f), kT0 + static_cast<uint64_t>(g) * kSecond);
    disk_.ReleaseData(f);
  }
  EXPECT_EQ(disk_.CacheLoads(), 61u);  // the 61st load took group 0's slot
  EXPECT_EQ(testsupport::Bytes(first, first + 32 + 1000), firstBytes);
  // Group 60 is still cached; group 0 is loaded once more.
  const uint8_t* p = nullptr;
  // Unit 481 is the second unit of group 60 (480 to 487); the seek goes on to the key frame in
  // unit 482. The load count must stay at 61.
  ASSERT_EQ(disk_.SeekVideoByPosition(0, 481, 0, &p), media::kReadOk);
  EXPECT_EQ(TimestampOf(p), kT0 + 60 * kSecond);
  disk_.ReleaseData(p);
  EXPECT_EQ(disk_.CacheLoads(), 61u);
  ASSERT_EQ(disk_.SeekVideoByPosition(0, 0, 0, &p), media::kReadOk);
  EXPECT_EQ(TimestampOf(p), kT0);
  EXPECT_EQ(disk_.CacheLoads(), 62u);
  disk_.ReleaseData(p);
  disk_.ReleaseData(first);
  EXPECT_EQ(disk_.OutstandingBuffers(), 0u);
}

TEST_F(DiskSource, AFailedLoadLeavesNoGroupBehindInItsSlot) {
  const BuiltDisk b = OneFramePerGroup(dir_.File("failload.img"), 62);
  auto fake = testsupport::FakeDisk::Make();
  disk_.SetDeviceOpener(fake->Opener());
  ASSERT_TRUE(OpenIndexed(disk_, b.path));
  for (int g = 0; g < 60; ++g) disk_.ReleaseData(ReadNextFrame(disk_));  // every slot full, victim back at slot 0
  fake->FailRange(60 * 8 * 65536, 61 * 8 * 65536, EIO);
  const uint8_t* p = nullptr;
  EXPECT_NE(disk_.ReadNext(0, media::kKindVideo, &p), media::kReadOk);  // group 60 fails to load into slot 0
  // The fault is lifted first, so the seek below can load group 0 from the drive, and the log is
  // emptied so that exactly this one read is counted.
  fake->ClearFaults();
  fake->ClearLog();
  // Group 0 was in slot 0: it must come from the drive again, not from the failed slot.
  ASSERT_EQ(disk_.SeekVideoByPosition(0, 0, 0, &p), media::kReadOk);
  EXPECT_EQ(TimestampOf(p), kT0);
  EXPECT_EQ(fake->ReadsTouching(0, 65536), 1u);
  disk_.ReleaseData(p);
}

TEST_F(DiskSource, UnitRangesAreReadWholeWithinTheRing) {
  const BuiltDisk b = OneFramePerGroup(dir_.File("ranges.img"), 4);
  ASSERT_TRUE(OpenIndexed(disk_, b.path));
  const testsupport::Bytes image = testsupport::ReadFileBytes(b.path);
  const uint64_t ringUnits = disk_.UnitCount() + 1;
  // The range excludes its last unit, and equal ends mean up to the end of the ring: with 73
  // units, 3..3 reads units 3 to 72. Equal ends at 73 leave nothing to read and are refused. The
  // pair next to UINT64_MAX is only one unit long, but its byte offset would overflow 64 bits.
  struct Case {
    uint64_t first, last;
    bool ok;
  } cases[] = {{0, 8, true},  {8, 16, true},  {ringUnits - 1, ringUnits, true}, {3, 3, true},
               {9, 8, false}, {0, ringUnits + 1, false}, {ringUnits, ringUnits, false}, {0, uint64_t{1} << 40, false},
               {UINT64_MAX - 1, UINT64_MAX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    const uint8_t* p = nullptr;
    ASSERT_EQ(disk_.ReadUnits(c.first, c.last, &p), c.ok ? 1 : 0);
    if (!c.ok) continue;
    const uint64_t last = c.last == c.first ? ringUnits : c.last;
    EXPECT_EQ(std::memcmp(p, image.data() + c.first * 65536, (last - c.first) * 65536), 0);
    EXPECT_EQ(disk_.OutstandingBuffers(), 1u);
    disk_.ReleaseData(p);
    EXPECT_EQ(disk_.OutstandingBuffers(), 0u);
  }
}

// ---- scans --------------------------------------------------------------------

TEST_F(DiskSource, ScansStepOverLongRecordsAndUnreadableUnits) {
  // A 200,000-byte record at the start of unit 5 ends at offset 3,392 of unit
  // 8, where the next record begins; one at unit 126 runs into block 1.
  for (bool failUnit6 : {false, true}) {
    SCOPED_TRACE(failUnit6);
    DiskImageBuilder d(400);
    d.StartAt(0);
    d.Add(Key(kT0, 1000));
    d.StartAt(5);
    d.Add(Key(kT0 + 1 * kSecond, 200000 - 32));
    ASSERT_EQ(d.Place().unit, 8u);
    ASSERT_EQ(d.Place().offset, 3392u);
    d.Add(Key(kT0 + 2 * kSecond, 1000));
    d.StartAt(126);
    // With its header the record fills units 126 to 128 and 32 bytes of unit 129, so the scan of
    // the next block has to find its first record behind the tail of this one.
    d.Add(Key(kT0 + 3 * kSecond, 3 * 65536));
    d.Add(Key(kT0 + 4 * kSecond, 1000));  // in unit 129, block 1, behind the long record
    // A data record whose header ends its unit exactly: its first payload byte
    // (1: a sync record) lies in the next unit.
    d.StartAt(200);
    d.PutAt(200, 0, {});
    // The filler takes 65,472 bytes with its header and the empty key frame after it 32 more,
    // which gives offset 65,504. The data record's 32-byte header then ends exactly at 65,536.
    FixtureFrame filler = Key(kT0 + 5 * kSecond, 65504 - 2 * 32);
    d.Add(filler);
    d.Add(Key(kT0 + 5 * kSecond + 1, 0));
    FixtureFrame data;
    data.kind = media::kKindData;
    data.timestampUs = kT0 + 6 * kSecond;
    data.payload = {1, 2, 3, 4};
    ASSERT_EQ(d.Place().offset, 65504u);
    d.Add(data);
    d.AddStatus(DiskStatusFields{1, {}, 400, 0, 201, 0, 0, 0});
    const std::string path = dir_.File("long.img");
    ASSERT_TRUE(d.Write(path));
    auto fake = testsupport::FakeDisk::Make();
    // Set before the disk is opened, so indexing meets the error too. Unit 6 lies in the middle of
    // the long record that starts in unit 5.
    if (failUnit6) fake->FailRange(6 * 65536, 7 * 65536, EIO);
    disk_.SetDeviceOpener(fake->Opener());
    ASSERT_TRUE(OpenIndexed(disk_, path));
    bool end = false;
    const auto got = ReadAllVideo(disk_, 0, &end);
    std::vector<uint64_t> times;
    for (const auto& f : got) times.push_back(f.header.timestamp);
    // The frame behind the long record is found either way; a group of 8 units
    // that cannot be read whole (units 0 to 7 with unit 6) is not played.
    std::vector<uint64_t> want{kT0 + 2 * kSecond, kT0 + 3 * kSecond, kT0 + 4 * kSecond, kT0 + 5 * kSecond,
                               kT0 + 5 * kSecond + 1};
    if (!failUnit6) want.insert(want.begin(), {kT0, kT0 + kSecond});
    EXPECT_EQ(times, want);
    media::CQmFrameIdx* idx = disk_.FindChannelIndex(0, 200);
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(idx->DataCount(), 1);
    // The sync count can only be right if the scan fetched the payload's first byte from unit 201,
    // after the header at the end of unit 200.
    EXPECT_EQ(idx->DataSyncCount(), 1);
    disk_.Close();
  }
}

// ---- read errors and damage ---------------------------------------------------------

struct Reported {
  std::mutex mutex;
  std::vector<uint32_t> codes;
};

int32_t Collect(void* user, int code, const void* payload) {
  auto* r = static_cast<Reported*>(user);
  std::lock_guard lock(r->mutex);
  // The payload is read as a number for read errors alone; for other codes nothing is assumed
  // about what it points to. The value is copied under the lock because the test may look at the
  // list from another thread.
  if (code == media::kSourceMessageReadError) r->codes.push_back(*static_cast<const uint32_t*>(payload));
  return 1;
}

TEST_F(DiskSource, ADriveThatVanishesMidPlayIsReportedOncePerOpen) {
  const BuiltDisk b = BuildLayout(kLayouts[2], dir_.File("vanish.img"));
  // ENODEV and ENXIO are both reported as 55 and ENOENT as 2, while EINVAL is not reported. 55
  // comes up in two separate opens, so reporting once must start afresh with each open.
  struct Case {
    int err;
    uint32_t code;  // 0: not reported
  } cases[] = {{ENODEV, 55}, {ENOENT, 2}, {ENXIO, 55}, {EINVAL, 0}};
  std::mutex logMutex;
  std::string log;
  platform::SetDebugOutputSink([&](std::string_view text) {
    std::lock_guard lock(logMutex);
    log += text;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    auto fake = testsupport::FakeDisk::Make();
    disk_.SetDeviceOpener(fake->Opener());
    ASSERT_TRUE(OpenIndexed(disk_, b.path));
    Reported reported;
    disk_.SetOwner(&reported, &Collect);
    int read = 0;
    for (int i = 0; i < 20; ++i) {
      const uint8_t* p = ReadNextFrame(disk_);
      if (p) disk_.ReleaseData(p), ++read;
    }
    EXPECT_EQ(read, 20);
    fake->VanishAfter(0, c.err);
    // Reads go on failing without a crash; the reader skips what it cannot read.
    for (int i = 0; i < 300; ++i) {
      const uint8_t* p = nullptr;
      disk_.ReadNext(i % 4, media::kKindVideo, &p);
      if (p) disk_.ReleaseData(p);
    }
    {
      std::lock_guard lock(reported.mutex);
      if (c.code) {
        // Comparing the whole list checks the count as well: 300 reads after the drive vanished
        // must leave exactly one report.
        EXPECT_EQ(reported.codes, std::vector<uint32_t>{c.code});
      } else {
        EXPECT_TRUE(reported.codes.empty());
      }
    }
    disk_.Close();
  }
  platform::SetDebugOutputSink({});
  EXPECT_NE(log.find("錯誤代碼：0x37\n"), std::string::npos);
  EXPECT_NE(log.find("錯誤代碼：0x2\n"), std::string::npos);
}

TEST_F(DiskSource, DamagedRecordsAreSkippedAndTheRestIsRead) {
  std::vector<FixtureFrame> frames = StreamFrames();
  int n = 0;
  for (auto& f : frames) {
    // Key frames stay intact and are not counted. Of every nine other video frames four are
    // damaged: a wrong check, a payload length 100 bytes too long, a channel outside the four, and
    // a record length so near 2^32 that adding a larger offset in 32 bits would wrap.
    if (f.kind != media::kKindVideo || f.key) continue;
    switch (++n % 9) {
      case 1: f.badCheck = true; break;
      case 3: f.payloadLength = static_cast<uint32_t>(f.payload.size() + 100); break;
      case 5: f.channel = 17; break;
      case 7: f.frameLength = 0xFFFFFFF0u; break;
      default: break;
    }
  }
  DiskImageBuilder d(700);
  d.SetModel("504");
  d.LaySegments(frames, {DiskSegment{400, kT0}, DiskSegment{699, kT0 + 10 * kSecond}, DiskSegment{50, kT0 + 20 * kSecond}});
  DiskStatusFields s = d.StatusForLaid();
  s.oldestUnit = 400;
  d.AddStatus(s);
  const std::string path = dir_.File("damaged.img");
  ASSERT_TRUE(d.Write(path));
  ASSERT_TRUE(OpenIndexed(disk_, path));
  for (int ch = 0; ch < 4; ++ch) {
    bool end = false;
    const auto got = ReadAllVideo(disk_, ch, &end);
    EXPECT_TRUE(end);
    EXPECT_FALSE(got.empty());
    // What is read is laid, sound, and in the order laid.
    size_t at = 0;
    for (const auto& g : got) {
      EXPECT_EQ(g.header.channel, ch);
      EXPECT_LE(g.header.payloadLength, g.header.frameLength - 32);
      // The position only moves forward through the laid records, so a frame that was never laid,
      // or that comes after a later one, runs to the end of the list and fails the check below.
      while (at < d.Laid().size() && !(d.Laid()[at].frame.timestampUs == g.header.timestamp &&
                                       d.Laid()[at].frame.channel == ch && d.Laid()[at].frame.kind == media::kKindVideo))
        ++at;
      ASSERT_LT(at, d.Laid().size()) << "a frame read that was not laid, or out of order";
      EXPECT_EQ(g.payload, d.Laid()[at].frame.payload);
    }
  }
}

TEST_F(DiskSource, AnImageCutShortDoesNotOpenAndOneCutWhilePlayingEndsTheReads) {
  const BuiltDisk b = BuildLayout(kLayouts[2], dir_.File("cut.img"));
  const auto size = static_cast<off_t>(testsupport::ReadFileBytes(b.path).size());
  ASSERT_TRUE(OpenIndexed(disk_, b.path));
  Reported reported;
  disk_.SetOwner(&reported, &Collect);
  // Leaves units 0 to 199 while the index still lists the later ones, so reads beyond the cut fail
  // in a source that is already open.
  ASSERT_EQ(::truncate(b.path.c_str(), 200 * 65536), 0);
  for (int i = 0; i < 500; ++i) {
    const uint8_t* p = nullptr;
    disk_.ReadNext(i % 4, media::kKindVideo, &p);
    if (p) {
      media::FrameHeader h;
      EXPECT_EQ(media::CheckFrameHeader(p, 32 + 1048576, &h) != media::FrameCheck::NotAFrame, true);
      disk_.ReleaseData(p);
    }
  }
  disk_.Close();
  // The file is only 200 units long by now, so the first size makes it longer again, and POSIX
  // fills the added part with zeros. The sizes after it cut the file shorter each time.
  for (off_t cut : {size - 512, size / 2, off_t{1000}, off_t{0}}) {
    ASSERT_EQ(::truncate(b.path.c_str(), cut), 0);
    EXPECT_EQ(disk_.Open(b.path, 1), 0) << cut;
    EXPECT_EQ(disk_.IsOpen(), 0);
  }
}

}  // namespace
