// Opening recorder disks: superblock, status table, the probe past the last
// status entry, the source header, and the unit ranges of index blocks.
// Single-threaded: every source here opens without indexing.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "media/source/QmDiskParser.h"
#include "media/source/TimeZones.h"
#include "support/DiskImage.h"
#include "support/FakeDisk.h"
#include "support/TempDir.h"

namespace {

using testsupport::DiskImageBuilder;
using testsupport::DiskStatusFields;
using testsupport::FixtureFrame;

constexpr uint64_t kT0 = 1'700'000'000ull * 1'000'000ull;

// A status entry for a ring with the given ends.
DiskStatusFields Status(uint32_t last, uint32_t oldest, uint32_t newest, uint8_t wrapped, uint32_t sequence = 1) {
  DiskStatusFields s;
  s.sequence = sequence;
  s.ringLastUnit = last;
  s.oldestUnit = oldest;
  s.newestUnit = newest;
  s.oldestTime = 1000;
  s.newestTime = 2000;
  s.wrapped = wrapped;
  return s;
}

// A few video frames (one a second) at a unit, with a time-zone byte.
void LayVideo(DiskImageBuilder& d, uint32_t unit, uint64_t startUs, int seconds, int8_t zone = 32) {
  d.StartAt(unit);
  for (int i = 0; i < seconds; ++i) {
    FixtureFrame f;
    f.channel = 0;
    f.key = true;
    f.timestampUs = startUs + static_cast<uint64_t>(i) * 1000000;
    f.payload = testsupport::FakePayload(2000);
    f.width = 352;
    f.height = 240;
    f.timeZone = zone;
    d.Add(f);
  }
}

class DiskOpen : public ::testing::Test {
 protected:
  // Writes the image and opens it without indexing.
  int Open(const DiskImageBuilder& d) {
    path_ = dir_.File("disk" + std::to_string(++n_) + ".img");
    if (!d.Write(path_)) return -1;
    return disk_.Open(path_, 0);
  }
  testsupport::TempDir dir_;
  std::string path_;
  int n_ = 0;
  media::CQmDiskParser disk_;
};

TEST_F(DiskOpen, TheSuperblockIsTheLastSectorOrTheOneBeforeIt) {
  struct Case {
    bool beforeLast;
    bool damaged;
    int opens;
  } cases[] = {{false, false, 1}, {true, false, 1}, {true, true, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.beforeLast << c.damaged);
    DiskImageBuilder d(300);
    d.AddStatus(Status(300, 0, 10, 0));
    d.SuperblockBeforeLast(c.beforeLast);
    d.DamageSuperblock(c.damaged);
    EXPECT_EQ(Open(d), c.opens);
    EXPECT_EQ(disk_.IsOpen(), c.opens);
    disk_.Close();
  }
}

TEST_F(DiskOpen, TheModelDigitsGiveTypeChannelsMasksAndCodec) {
  struct Case {
    const char* model;
    int opens;
    int type;
    int channels;
    int mask;
    int codec;
  } cases[] = {
      {"508", 1, 508, 8, 0x00FF, media::kAudioCodecAac},  {"816", 1, 816, 16, 0xFFFF, media::kAudioCodecVoice},
      {"804", 1, 804, 4, 0x000F, media::kAudioCodecVoice}, {"501", 1, 501, 4, 0x000F, media::kAudioCodecAac},
      {" 508", 1, 508, 4, 0x000F, media::kAudioCodecAac},  {"708", 0, 0, 0, 0, 0},
      {"5089", 0, 0, 0, 0, 0},  // four digits without their NUL: read within the field only
      {"", 0, 0, 0, 0, 0},      {"-508", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    DiskImageBuilder d(300);
    d.SetModel(c.model);
    d.AddStatus(Status(300, 0, 10, 0));
    ASSERT_EQ(Open(d), c.opens);
    if (c.opens) {
      EXPECT_EQ(disk_.RecorderType(), c.type);
      EXPECT_EQ(disk_.VideoChannels(), c.channels);
      EXPECT_EQ(disk_.AudioChannels(), c.channels);
      EXPECT_EQ(disk_.VideoMask(), c.mask);
      EXPECT_EQ(disk_.AudioMask(), c.mask);
      EXPECT_EQ(disk_.AudioCodec(), c.codec);
    }
    disk_.Close();
  }
}

TEST_F(DiskOpen, TheQualifyingEntryWithTheHighestSequenceIsTheCurrentState) {
  struct Entry {
    uint32_t sequence;
    uint32_t marker;  // newestTime, to tell which one was taken
    int fault;        // 0 none, 1 bad CRC, 2 other disk, 3 unit past the ring, 4 ring past the drive, 5 empty ring
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    int32_t count;  // -1: the entries added
    uint32_t taken; // 0: the open fails
  } cases[] = {
      {"highest wins", {{3, 30, 0}, {7, 70, 0}, {5, 50, 0}}, -1, 70},
      {"equal: the later entry", {{7, 71, 0}, {7, 72, 0}, {2, 20, 0}}, -1, 72},
      {"unsigned compare", {{0xFFFFFFF0u, 99, 0}, {5, 50, 0}}, -1, 99},
      {"bad CRC ignored", {{9, 90, 1}, {4, 40, 0}}, -1, 40},
      {"other disk ignored", {{9, 90, 2}, {4, 40, 0}}, -1, 40},
      {"unit past the ring ignored", {{9, 90, 3}, {4, 40, 0}}, -1, 40},
      {"ring past the drive taken", {{9, 90, 4}, {4, 40, 0}}, -1, 90},
      {"empty ring ignored", {{9, 90, 5}, {4, 40, 0}}, -1, 40},
      {"count limits the entries", {{3, 30, 0}, {7, 70, 0}}, 1, 30},
      {"count past the table", {{3, 30, 0}, {7, 70, 0}}, 200, 70},
      {"no entry counted", {{3, 30, 0}}, 0, 0},
      {"negative count", {{3, 30, 0}}, -5, 0},
      {"none qualifies", {{3, 30, 1}, {4, 40, 2}}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImageBuilder d(300);
    for (const Entry& e : c.entries) {
      DiskStatusFields s = Status(300, 0, 10, 0, e.sequence);
      s.newestTime = e.marker;
      if (e.fault == 1) s.badCrc = true;
      if (e.fault == 2) s.diskId = d.DiskId() + 1;
      if (e.fault == 3) s.newestUnit = 301;
      if (e.fault == 4) s.ringLastUnit = 100000;
      if (e.fault == 5) s.ringLastUnit = 0, s.newestUnit = 0;
      d.AddStatus(s);
    }
    if (c.count != -1) d.SetStatusCount(c.count);
    ASSERT_EQ(Open(d), c.taken ? 1 : 0);
    if (c.taken) {
      EXPECT_EQ(disk_.CurrentStatus().newestTime, c.taken);
      EXPECT_EQ(disk_.EndTime(), c.taken);
    }
    disk_.Close();
  }
}

TEST_F(DiskOpen, AStatusTableOffTheDriveFailsTheOpen) {
  for (uint64_t sector : {uint64_t{1} << 40, uint64_t{1} << 60, UINT64_MAX, uint64_t{0}}) {
    SCOPED_TRACE(sector);
    DiskImageBuilder d(300);
    d.AddStatus(Status(300, 0, 10, 0));
    d.SetStatusSector(sector);
    // Sector 0 holds the ring's first unit: no entry there qualifies.
    EXPECT_EQ(Open(d), 0);
  }
  DiskImageBuilder d(300);
  d.AddStatus(Status(300, 0, 10, 0));
  d.SetStatusSector(d.ImageSize() / 512 - 64);  // the table would run over the drive's end
  EXPECT_EQ(Open(d), 0);
}

TEST_F(DiskOpen, SizeAndUnitCountComeFromTheRingsLastUnit) {
  EXPECT_EQ(disk_.GetSourceSize(), 0u);
  DiskImageBuilder d(1234);
  d.AddStatus(Status(1234, 5, 600, 0));
  ASSERT_EQ(Open(d), 1);
  EXPECT_EQ(disk_.GetSourceSize(), 1234u * 65536);
  EXPECT_EQ(disk_.SourceSize(), 1234u * 65536);
  EXPECT_EQ(disk_.UnitCount(), 1234u);
  disk_.Close();
  EXPECT_EQ(disk_.GetSourceSize(), 0u);
  EXPECT_EQ(disk_.IsOpen(), 0);
}

TEST_F(DiskOpen, TheZoneOfTheFirstVideoFrameInWholeHoursNamesTheTableRow) {
  struct Case {
    int8_t zone;  // quarter hours
    int hours;
    int row;
  } cases[] = {{32, 8, 66}, {34, 8, 66}, {-20, -5, 13}, {22, 5, 56}, {56, 14, 0}, {-14, -3, 21}, {0, 0, 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.zone));
    DiskImageBuilder d(300);
    LayVideo(d, 20, kT0, 3, c.zone);
    d.AddStatus(Status(300, 20, 20, 0));
    ASSERT_EQ(Open(d), 1);
    EXPECT_EQ(disk_.LastProbe().zoneHours, c.hours);
    EXPECT_EQ(disk_.TimeZoneIndex(), c.row);
    EXPECT_EQ(disk_.TimeZoneIndex(), media::TimeZoneIndexForBias(-c.hours * 3600));
    disk_.Close();
  }
  // No video frame in the whole window: zone 0, the London row.
  DiskImageBuilder d(300);
  d.AddStatus(Status(300, 20, 20, 0));
  ASSERT_EQ(Open(d), 1);
  EXPECT_EQ(disk_.TimeZoneIndex(), 28);
}

TEST_F(DiskOpen, AnUnwrappedRingKeepsTheStatusEntrysEnds) {
  DiskImageBuilder d(300);
  LayVideo(d, 40, kT0, 3);
  LayVideo(d, 90, kT0 + 100'000'000, 3);  // recorded after the status entry
  DiskStatusFields s = Status(300, 40, 40, 0);
  s.oldestTime = 11;
  s.newestTime = 22;
  d.AddStatus(s);
  ASSERT_EQ(Open(d), 1);
  EXPECT_EQ(disk_.StartUnit(), 40u);
  EXPECT_EQ(disk_.EndUnit(), 40u);
  EXPECT_EQ(disk_.StartTime(), 11u);
  EXPECT_EQ(disk_.EndTime(), 22u);
}

TEST_F(DiskOpen, TheProbeFindsTheSeamPastTheLastStatusEntry) {
  const uint32_t t0 = static_cast<uint32_t>(kT0 / 1000000);
  struct Case {
    const char* what;
    uint32_t last;
    uint32_t statusNewest;
    std::vector<std::pair<uint32_t, uint32_t>> newer;  // unit, seconds after t0 (in writing order)
    uint32_t oldUnit;                                  // where the previous pass's data begins
    uint32_t wantStart, wantEnd;
    uint32_t wantStartTime, wantEndTime;
  } cases[] = {
      // The recorder went on to unit 1,500 after its status entry at 1,000.
      {"past the entry", 100000, 1000, {{1000, 5000}, {1498, 6000}}, 1501, 1501, 1500, t0, t0 + 6002},
      // The seam at unit 0: the ring is in order from 0 to its last unit.
      {"seam at unit 0", 700, 650, {{650, 5000}, {698, 6000}}, 0, 0, 700, t0, t0 + 6002},
      // The seam at unit 1: the newest part ends at unit 0.
      {"seam at unit 1", 700, 650, {{650, 5000}, {700, 6000}}, 1, 1, 0, t0, t0 + 6002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImageBuilder d(c.last);
    LayVideo(d, c.oldUnit, kT0, 3);
    LayVideo(d, c.oldUnit + 3, kT0 + 3'000'000, 3);
    for (const auto& [unit, sec] : c.newer) LayVideo(d, unit, kT0 + uint64_t{sec} * 1000000, 3);
    DiskStatusFields s = Status(c.last, 300, c.statusNewest, 1);
    d.AddStatus(s);
    ASSERT_EQ(Open(d), 1);
    EXPECT_TRUE(disk_.LastProbe().seamFound);
    EXPECT_EQ(disk_.StartUnit(), c.wantStart);
    EXPECT_EQ(disk_.EndUnit(), c.wantEnd);
    EXPECT_EQ(disk_.StartTime(), c.wantStartTime);
    EXPECT_EQ(disk_.EndTime(), c.wantEndTime);
    disk_.Close();
  }
}

TEST_F(DiskOpen, AWrappedRingWithoutASeamInTheWindowKeepsTheStatusEntrysEnds) {
  DiskImageBuilder d(10000);
  LayVideo(d, 100, kT0, 3);
  LayVideo(d, 6000, kT0 - 50'000'000, 3);  // older data, but beyond the window
  DiskStatusFields s = Status(10000, 7000, 100, 1);
  d.AddStatus(s);
  ASSERT_EQ(Open(d), 1);
  EXPECT_FALSE(disk_.LastProbe().seamFound);
  EXPECT_EQ(disk_.StartUnit(), 7000u);
  EXPECT_EQ(disk_.EndUnit(), 100u);
  EXPECT_EQ(disk_.StartTime(), 1000u);
  EXPECT_EQ(disk_.EndTime(), 2000u);
  EXPECT_EQ(disk_.TimeZoneIndex(), 66);
}

TEST_F(DiskOpen, TheProbeWindowRunsOverTheRingsEndAndNoFurther) {
  struct Case {
    uint32_t last;
    uint32_t newest;
    std::set<uint64_t> edges;     // units that must be read
    std::set<uint64_t> notRead;   // units that must not
  } cases[] = {
      {10000, 9900, {9900, 10000, 0, 4700}, {9899, 4701}},
      {100000, 1000, {1000, 5800}, {999, 5801, 0}},
      // A ring smaller than the window is read once round, up to the unit before the write position.
      {2000, 1500, {1500, 2000, 0, 1499}, {2001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newest);
    DiskImageBuilder d(c.last);
    d.AddStatus(Status(c.last, c.newest + 1 > c.last ? 0 : c.newest + 1, c.newest, 1));
    auto fake = testsupport::FakeDisk::Make();
    disk_.SetDeviceOpener(fake->Opener());
    ASSERT_EQ(Open(d), 1);
    std::set<uint64_t> read;
    for (const auto& r : fake->Reads()) {
      if (r.length == 65536 && r.offset % 65536 == 0 && r.offset / 65536 <= c.last) read.insert(r.offset / 65536);
    }
    for (uint64_t u : c.edges) EXPECT_TRUE(read.count(u)) << u;
    for (uint64_t u : c.notRead) EXPECT_FALSE(read.count(u)) << u;
    EXPECT_LE(read.size(), 4802u);
    disk_.Close();
    disk_.SetDeviceOpener(nullptr);
  }
}

TEST_F(DiskOpen, ADeviceThatCannotBeOpenedFailsWithAPlainReason) {
  DiskImageBuilder d(300);
  d.AddStatus(Status(300, 0, 10, 0));
  ASSERT_TRUE(d.Write(dir_.File("perm.img")));
  for (int nth : {0, 3}) {  // the source handle, or the reader handle after three good ones
    SCOPED_TRACE(nth);
    auto fake = testsupport::FakeDisk::Make();
    fake->FailOpen(nth, EACCES);
    disk_.SetDeviceOpener(fake->Opener());
    EXPECT_EQ(disk_.Open(dir_.File("perm.img"), 1), 0);
    EXPECT_EQ(disk_.IsOpen(), 0);
    const std::string why = disk_.LastOpenError();
    EXPECT_NE(why.find("permission"), std::string::npos) << why;
    EXPECT_EQ(why.find("root"), std::string::npos) << why;
  }
  disk_.SetDeviceOpener(nullptr);
  EXPECT_EQ(disk_.Open(dir_.File("perm.img"), 0), 1);
  EXPECT_TRUE(disk_.LastOpenError().empty());
  disk_.Close();
  EXPECT_EQ(disk_.Open(dir_.File("missing.img"), 0), 0);
  EXPECT_NE(disk_.LastOpenError().find("no such disk"), std::string::npos);
}

// ---- block ranges ------------------------------------------------------------

struct Range {
  uint32_t first;
  uint32_t last;
};

class DiskBlocks : public DiskOpen {
 protected:
  // A source with these ends and no data (the probe finds nothing, so the
  // status entry's ends stand).
  void OpenEnds(uint32_t last, uint32_t s, uint32_t e) {
    DiskImageBuilder d(last);
    d.AddStatus(Status(last, s, e, e < s ? 1 : 0));
    ASSERT_EQ(Open(d), 1);
    ASSERT_EQ(disk_.StartUnit(), s);
    ASSERT_EQ(disk_.EndUnit(), e);
  }
  Range Block(int32_t b) {
    Range r{};
    disk_.BlockRange(&r.first, &r.last, b);
    return r;
  }
  int32_t Tail() { return media::UnitToBlock(disk_.UnitCount()) + 2; }
};

TEST_F(DiskBlocks, RangesOfWrappedAndUnwrappedRings) {
  struct Case {
    uint32_t last, s, e;
    int32_t block;  // -100: the tail key
    Range want;
  } cases[] = {
      {10000, 5000, 4999, 39, {5000, 5120}},  {10000, 5000, 4999, -100, {4993, 4999}},
      {10000, 5000, 4999, 40, {5121, 5248}},  {10000, 5000, 4999, 78, {9985, 10000}},
      {10000, 5000, 4999, 79, {0, 128}},      {10000, 5000, 4999, 0, {0, 128}},
      {10000, 5000, 4999, -3, {0, 128}},      {10000, 0, 9000, 0, {0, 128}},
      {10000, 0, 9000, 1, {129, 256}},
      // An unwrapped ring that starts high: no unit lost, no empty range.
      {10000, 1000, 10000, 7, {1000, 1024}},  {10000, 1000, 10000, 8, {1025, 1152}},
      {10000, 1000, 10000, 78, {9985, 10000}}, {10000, 1000, 10000, 3, {1000, 1024}},
      // Partly filled: past the data falls back to the first data block.
      {10000, 0, 200, 5, {0, 128}},           {10000, 0, 200, 1, {129, 200}},
      // The oldest unit a multiple of 128: the two parts do not overlap.
      {10000, 1280, 1279, 9, {1280, 1280}},   {10000, 1280, 1279, -100, {1153, 1279}},
      {10000, 1280, 1279, 10, {1281, 1408}},
      // The newest unit in the last block: the tail ends at it, not at the ring's end.
      {1000, 990, 989, 7, {990, 1000}},       {1000, 990, 989, -100, {897, 989}},
      // The newest unit in block 0: the tail keeps unit 0.
      {1000, 50, 49, 0, {50, 128}},           {1000, 50, 49, -100, {0, 49}},
      // Oldest and newest units in different blocks, nothing recorded between.
      {1000, 300, 100, 0, {0, 100}},          {1000, 300, 100, 1, {300, 384}},
      {1000, 300, 100, 2, {300, 384}},        {1000, 300, 100, 3, {385, 512}},
      {1000, 385, 384, 2, {257, 384}},        {1000, 385, 384, 3, {385, 512}},
  };
  const Case* opened = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.last << " " << c.s << " " << c.e << " block " << c.block);
    if (!opened || opened->last != c.last || opened->s != c.s || opened->e != c.e) {
      disk_.Close();
      OpenEnds(c.last, c.s, c.e);
      opened = &c;
    }
    const Range r = Block(c.block == -100 ? Tail() : c.block);
    EXPECT_EQ(r.first, c.want.first);
    EXPECT_EQ(r.last, c.want.last);
  }
}

TEST_F(DiskBlocks, TheBlocksOfTheDataCoverEveryRecordedUnitOnce) {
  struct Case {
    uint32_t last, s, e;
  } cases[] = {
      {1000, 0, 1000},  {1000, 0, 5},     {1000, 600, 601}, {1000, 1000, 1000}, {1000, 500, 499},
      {1000, 1, 0},     {1000, 129, 128}, {1000, 128, 127}, {1000, 1000, 999},  {1000, 300, 100},
      {1000, 900, 0},   {1000, 1000, 0},  {127, 60, 59},    {128, 128, 0},      {129, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.last << " " << c.s << " " << c.e);
    OpenEnds(c.last, c.s, c.e);
    std::vector<int> seen(c.last + 1, 0);
    std::set<int32_t> keys;
    const int32_t lastBlock = media::UnitToBlock(c.last);
    std::vector<int32_t> blocks;
    for (int32_t b = 0; b <= lastBlock; ++b) blocks.push_back(b);
    if (disk_.HasSplitBlock()) blocks.push_back(Tail());
    for (int32_t b : blocks) {
      const Range r = Block(b);
      ASSERT_LE(r.first, r.last);
      ASSERT_LE(r.last, c.last);
      const int32_t key = b == Tail() ? b : media::UnitToBlock(r.first);
      if (!keys.insert(key).second) continue;  // a fallback to a block entered already
      EXPECT_EQ(media::UnitToBlock(r.last), media::UnitToBlock(r.first));
      for (uint32_t u = r.first; u <= r.last; ++u) ++seen[u];
    }
    EXPECT_EQ(keys.size(), disk_.DataBlockCount());
    for (uint32_t u = 0; u <= c.last; ++u) {
      const bool recorded = c.e >= c.s ? (u >= c.s && u <= c.e) : (u >= c.s || u <= c.e);
      EXPECT_EQ(seen[u], recorded ? 1 : 0) << u;
    }
    disk_.Close();
  }
}

}  // namespace
