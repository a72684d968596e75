// Recording files: which files open, what the scan of their units indexes, and
// how frames and unit ranges are read. Indexing threads are not started here:
// the scans are called directly, one block range at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "media/source/QmPVFParser.h"
#include "platform/DebugOutput.h"
#include "support/PvfBuilder.h"
#include "support/TempDir.h"

using namespace media;
using namespace testsupport;

namespace {

// Truncation lets a test write the same name again: the fixture's default rec.PVF is replaced for
// each case of a table, so no bytes of a longer earlier recording stay behind.
bool WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The default masks activate channels 0 to 3, matching the channel count of 4, and type 501 is the
// lowest type the tests expect to open.
SourceHeader Header(uint16_t videoMask = 0x000F, uint16_t audioMask = 0x000F, uint16_t type = 501) {
  return MakeSourceHeader(4, 4, type, videoMask, audioMask);
}

// The payload seed depends on the channel, 0x10 for channel 0, so a test can tell whose bytes it
// reads back. Frames share the start time unless a caller passes another one.
FixtureFrame Video(int channel, bool key, size_t payload, uint64_t us = kDefaultStartUs) {
  FixtureFrame f;
  f.channel = channel;
  f.key = key;
  f.payload = FakePayload(payload, static_cast<uint8_t>(0x10 + channel));
  f.timestampUs = us;
  f.width = 352;
  f.height = 240;
  return f;
}

FixtureFrame Audio(int channel, uint64_t us = kDefaultStartUs) {
  FixtureFrame f;
  f.channel = channel;
  f.kind = kKindAudio;
  f.payload = Bytes(300, 0x33);
  f.timestampUs = us;
  return f;
}

// With the default payload a record takes 48 bytes, 32 of header and 16 of payload; the layout
// sums of the data test rely on this. The first payload byte decides whether the scan counts the
// record as a sync record.
FixtureFrame Data(uint8_t firstByte, size_t payload = 16) {
  FixtureFrame f;
  f.kind = kKindData;
  f.payload = Bytes(payload, 0x44);
  // An empty payload is a valid request and has no first byte to set.
  if (!f.payload.empty()) f.payload[0] = firstByte;
  return f;
}

// Counts debugger-output lines while alive.
class DebugCapture {
 public:
  // The sink is global and keeps a pointer to this object, so two captures must not be alive
  // together: the later one would take over the lines of the first.
  DebugCapture() {
    platform::SetDebugOutputSink([this](std::string_view text) {
      std::lock_guard lock(mutex_);
      texts_.emplace_back(text);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is gone before the
  // mutex and the list it uses.
  ~DebugCapture() { platform::SetDebugOutputSink({}); }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return texts_.size();
  }
  std::string Last() {
    std::lock_guard lock(mutex_);
    return texts_.empty() ? std::string() : texts_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The result starts at -1, a value apart from the 0 and 1 that the tests expect from a scan.
struct Scanned {
  std::array<CQmFrameIdx, kMaxChannels> idx;
  int result = -1;
};

// Scans [first, last] of an opened source into fresh indexes.
std::unique_ptr<Scanned> Scan(CQmPVFParser& p, uint32_t first, uint32_t last) {
  // A new set of indexes per call keeps the counts of two scans of one source apart, as when a
  // test scans block 1 and then block 0.
  auto s = std::make_unique<Scanned>();
  s->result = p.ScanUnits(first, last, s->idx);
  return s;
}

std::vector<FrameIndexEntry> VideoEntries(CQmFrameIdx& idx) {
  std::vector<FrameIndexEntry> out;
  FrameIndexEntry e;
  // The index has no end marker here: the walk stops at the first position for which GetVideo
  // gives something other than 1, and keeps the entries in index order.
  for (int i = 0; idx.GetVideo(i, &e) == 1; ++i) out.push_back(e);
  return out;
}

}  // namespace

class PvfFile : public ::testing::Test {
 protected:
  // A fatal gtest assertion cannot be used in a function that returns a value, so a failed write
  // is recorded and the path is still returned.
  std::string Write(const Bytes& bytes, const std::string& name = "rec.PVF") {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(WriteBytes(path, bytes));
    return path;
  }
  TempDir dir_;
  DebugCapture debug_;
};

// The table takes both sides of each limit: 140 bytes open and 139 do not, types 501 to 600 mean
// AAC, 801 to 1000 mean voice, and the types just outside both ranges are refused.
TEST_F(PvfFile, WhichFilesOpen) {
  auto withType = [](uint16_t type) {
    PvfBuilder b(Header(0x000F, 0x000F, type));
    return b.Finish();
  };
  Bytes header140 = withType(501);
  header140.resize(140);
  Bytes header139 = header140;
  header139.resize(139);
  struct {
    const char* what;
    Bytes bytes;
    int opens;
    int codec;
  } cases[] = {
      {"header only, 140 bytes", header140, 1, kAudioCodecAac},
      {"139 bytes", header139, 0, 0},
      {"empty file", Bytes{}, 0, 0},
      {"type 500", withType(500), 0, 0},
      {"type 501", withType(501), 1, kAudioCodecAac},
      {"type 600", withType(600), 1, kAudioCodecAac},
      {"type 601", withType(601), 0, 0},
      {"type 800", withType(800), 0, 0},
      {"type 801", withType(801), 1, kAudioCodecVoice},
      {"type 1000", withType(1000), 1, kAudioCodecVoice},
      {"type 1001", withType(1001), 0, 0},
  };
  for (auto& c : cases) {
    CQmPVFParser p;
    const std::string path = Write(c.bytes);
    EXPECT_EQ(p.Open(path, 0), c.opens) << c.what;
    EXPECT_EQ(p.IsOpen(), c.opens) << c.what;
    if (c.opens) {
      EXPECT_EQ(p.AudioCodec(), c.codec) << c.what;
      EXPECT_EQ(p.GetPath(), path);
    } else {
      EXPECT_EQ(p.GetPath(), "") << c.what;
      EXPECT_EQ(p.AudioCodec(), kAudioCodecVoice) << c.what;  // closed and reset
    }
  }
  CQmPVFParser p;
  // A missing file must fail and leave a debug line with the error text and the code in hex; 2 is
  // the system's number for no such file.
  EXPECT_EQ(p.Open(dir_.File("missing.PVF"), 0), 0);
  EXPECT_NE(debug_.Last().find("錯誤訊息："), std::string::npos);
  EXPECT_NE(debug_.Last().find("錯誤代碼：0x2\n"), std::string::npos);
}

TEST_F(PvfFile, HeaderOnlyFileHasNoUnitsAndIndexesNothing) {
  PvfBuilder b(Header());
  Bytes bytes = b.Finish();
  // 140 bytes hold no complete 64 KB unit, so start, end and count are all 0.
  bytes.resize(140);
  CQmPVFParser p;
  ASSERT_EQ(p.Open(Write(bytes), 0), 1);
  EXPECT_EQ(p.UnitCount(), 0u);
  EXPECT_EQ(p.StartUnit(), 0u);
  EXPECT_EQ(p.EndUnit(), 0u);
  // A first unit above the last is an empty range. The result is still 1: it says that the scan
  // could run, not that it found a frame.
  auto s = Scan(p, 1, 0);
  EXPECT_EQ(s->result, 1);
  EXPECT_EQ(s->idx[0].VideoCount(), 0);
}

TEST_F(PvfFile, PathBoundCountsUtf16Units) {
  // Folders of "é" (two bytes in UTF-8, one unit in UTF-16), then a file whose
  // name pads the path to exactly 511 or 512 units.
  std::string folder = dir_.path();
  for (int i = 0; i < 3; ++i) {
    std::string name;
    // One hundred of these letters make 200 bytes, which stays below the usual limit of 255 bytes
    // for one file name.
    for (int k = 0; k < 100; ++k) name += "\xC3\xA9";
    folder += "/" + name;
  }
  std::filesystem::create_directories(folder);
  // Each folder adds 101 units, a slash and 100 letters, but 201 bytes. The path of 511 units is
  // therefore 811 bytes long, and a limit counted in bytes would refuse it.
  const size_t folderUnits = dir_.path().size() + 3 * 101;  // the temp path is ASCII
  PvfBuilder b(Header());
  const Bytes bytes = b.Finish();
  for (size_t units : {511u, 512u}) {
    // The 1 is the slash and the 4 is the extension. With a temp path of 20 characters the folders
    // end at 323 units, leaving 183 letters for 511. The temp path may have at most 203
    // characters, or this unsigned subtraction wraps.
    const size_t nameLength = units - folderUnits - 1 - 4;
    const std::string path = folder + "/" + std::string(nameLength, 'a') + ".PVF";
    ASSERT_TRUE(WriteBytes(path, bytes));
    CQmPVFParser p;
    EXPECT_EQ(p.Open(path, 0), units == 511 ? 1 : 0) << units;
  }
}

TEST_F(PvfFile, ChannelCountsAreRaisedByTheMaskAndCappedAt16) {
  struct {
    uint8_t videoChannels;
    uint16_t mask;
    // Bit 4 lifts a count of 4 to 8 and bit 8 lifts it to 16, while a low mask does not reduce a
    // count of 16. The audio mask is 0 in each case, yet the audio count must rise as well, so it
    // follows the video mask.
    int expected;
  } cases[] = {{4, 0x0100, 16}, {4, 0x0010, 8}, {4, 0x000F, 4}, {16, 0x0001, 16}, {200, 0x0001, 16}};
  for (const auto& c : cases) {
    PvfBuilder b(MakeSourceHeader(c.videoChannels, c.videoChannels, 501, c.mask, 0));
    CQmPVFParser p;
    ASSERT_EQ(p.Open(Write(b.Finish()), 0), 1);
    EXPECT_EQ(p.VideoChannels(), c.expected) << int(c.videoChannels) << " " << c.mask;
    EXPECT_EQ(p.AudioChannels(), c.expected);
  }
}

TEST_F(PvfFile, FileOfExactlyTenUnits) {
  PvfBuilder b(Header());
  for (uint32_t u = 1; u < 10; ++u) {
    b.SkipToUnit(u);
    b.Add(Video(0, u == 1, 1000, kDefaultStartUs + u * 40000));
  }
  // Padding up to unit 10 makes units 0 to 9 complete. Unit 0 holds the file header, which leaves
  // nine units with one frame each.
  b.SkipToUnit(10);
  const Bytes bytes = b.Finish();
  ASSERT_EQ(bytes.size(), 10 * kUnit);
  CQmPVFParser p;
  ASSERT_EQ(p.Open(Write(bytes), 0), 1);
  EXPECT_EQ(p.StartUnit(), 0u);
  EXPECT_EQ(p.EndUnit(), 10u);
  EXPECT_EQ(p.UnitCount(), 10u);
  uint32_t first = 0, last = 0;
  // Block 0 would cover units 1 to 128 and is cut at the end unit. The last unit is inclusive, so
  // the range 1 to 10 contains the end unit itself, one past the data.
  p.BlockRange(&first, &last, 0);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 10u);
  // Opening may already have written debug lines, so only the growth during the scan is compared.
  const size_t before = debug_.Count();
  auto s = Scan(p, first, last);
  EXPECT_EQ(s->idx[0].VideoCount(), 9);
  // Unit 10 lies past the end of the file: it is reported and skipped.
  EXPECT_EQ(debug_.Count(), before + 1);
}

TEST_F(PvfFile, ScanTable) {
  // Each case lays one recording; the scan of units 1..8 must index exactly
  // the frames named.
  struct Case {
    const char* what;
    std::function<void(PvfBuilder&)> lay;
    std::array<int, 4> video;  // video entries of channels 0..3
    int audio0;                // audio entries of channel 0
    uint16_t videoMask = 0x000F;
    uint16_t audioMask = 0x000F;
    // When false, the file ends right behind the last record instead of being padded to a full
    // unit.
    bool wholeUnits = true;
  };
  const Case cases[] = {
      {"four channels", [](PvfBuilder& b) {
         for (int c = 0; c < 4; ++c) b.Add(Video(c, true, 500));
         b.Add(Audio(0));
       }, {1, 1, 1, 1}, 1},
      {"video mask 0x0003 skips channel 2", [](PvfBuilder& b) {
         for (int c = 0; c < 3; ++c) b.Add(Video(c, true, 500));
       }, {1, 1, 0, 0}, 0, 0x0003},
      {"audio mask 0 indexes audio of every channel", [](PvfBuilder& b) {
         // Mask 0 means no filter for audio, unlike a nonzero mask, which lets through just the
         // channels of its bits. The entry of channel 9 is checked separately below.
         b.Add(Audio(0));
         b.Add(Audio(9));
         b.Add(Video(0, true, 500));
       }, {1, 0, 0, 0}, 1, 0x000F, 0},
      {"audio mask skips channels outside it", [](PvfBuilder& b) {
         b.Add(Audio(0));
         b.Add(Audio(0));
       }, {0, 0, 0, 0}, 0, 0x000F, 0x0002},
      {"bad check byte in mid-unit ends that unit only", [](PvfBuilder& b) {
         // A header that fails its check gives no length to step by, so the rest of unit 1 is
         // lost, including channel 2. Unit 2 has its own start, and channel 3 is found there.
         b.Add(Video(0, true, 500));
         FixtureFrame bad = Video(1, true, 500);
         bad.badCheck = true;
         b.Add(bad);
         b.Add(Video(2, true, 500));  // after the bad header: filler
         b.SkipToUnit(2);
         b.Add(Video(3, true, 500));
       }, {1, 0, 0, 1}, 0},
      {"bad marker ends the unit", [](PvfBuilder& b) {
         FixtureFrame bad = Video(0, true, 500);
         bad.badMarker = true;
         b.Add(bad);
         b.Add(Video(1, true, 500));
       }, {0, 0, 0, 0}, 0},
      {"payloadLength beyond frameLength - 32 is skipped", [](PvfBuilder& b) {
         FixtureFrame bad = Video(0, true, 500);
         // The record is 532 bytes long, so its payload can be at most 500. The record length
         // itself is still usable, which is why the scan steps over this frame and finds channel 1
         // behind it.
         bad.payloadLength = 501;
         b.Add(bad);
         b.Add(Video(1, true, 500));
       }, {0, 1, 0, 0}, 0},
      {"payloadLength of exactly frameLength - 32 is kept", [](PvfBuilder& b) {
         b.Add(Video(0, true, 500));
       }, {1, 0, 0, 0}, 0},
      {"channel 17 is skipped", [](PvfBuilder& b) {
         // Channel 17 is above the highest index, 15. If it were cut to four bits it would land on
         // channel 1, whose expected count of 0 would catch that.
         b.Add(Video(17, true, 500));
         b.Add(Video(2, true, 500));
       }, {0, 0, 1, 0}, 0},
      {"frameLength 0 with a valid check ends the unit", [](PvfBuilder& b) {
         FixtureFrame zero = Video(0, true, 500);
         // A length of 0 would keep the scan on the same header for ever, so it has to end the
         // unit even though the check byte is right.
         zero.frameLength = 0;
         b.Add(zero);
         b.Add(Video(1, true, 500));
         b.SkipToUnit(2);
         b.Add(Video(2, true, 500));
       }, {0, 0, 1, 0}, 0},
      {"frameLength beyond the end of the file ends the unit", [](PvfBuilder& b) {
         b.Add(Video(0, true, 500));
         FixtureFrame huge = Video(1, true, 500);
         huge.frameLength = 0x7FFFFFFF;
         b.AddRecord(MakeRecord(huge));  // written without its claimed length
       }, {1, 0, 0, 0}, 0},
      {"a length that would wrap 32 bits ends the unit", [](PvfBuilder& b) {
         FixtureFrame a = Video(0, true, 32);
         b.Add(a);
         FixtureFrame wrap = Video(1, true, 100);
         // The first record takes 64 bytes, so this one starts at offset 64. Its length is 2^32 -
         // 64, and in 32 bits the sum is 0, which would send the scan back to the first record.
         wrap.frameLength = 0xFFFFFFC0u;
         b.AddRecord(MakeRecord(wrap));
       }, {1, 0, 0, 0}, 0},
      {"a partial last unit is not indexed", [](PvfBuilder& b) {
         b.Add(Video(0, true, 500));
         b.SkipToUnit(2);
         b.Add(Video(1, true, 500));
       }, {1, 0, 0, 0}, 0, 0x000F, 0x000F, false},
  };
  for (const auto& c : cases) {
    PvfBuilder b(Header(c.videoMask, c.audioMask));
    c.lay(b);
    CQmPVFParser p;
    ASSERT_EQ(p.Open(Write(b.Finish(c.wholeUnits)), 0), 1) << c.what;
    // Most of these recordings are shorter than eight units; the range may run past the end
    // because such units are skipped.
    auto s = Scan(p, 1, 8);
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(s->idx[ch].VideoCount(), c.video[ch]) << c.what << " channel " << ch;
    EXPECT_EQ(s->idx[0].AudioCount(), c.audio0) << c.what;
    // This check is tied to words in the case's description, so rewording that text drops the
    // check without a failure.
    if (std::string(c.what).find("every channel") != std::string::npos) {
      EXPECT_EQ(s->idx[9].AudioCount(), 1);
    }
    for (int ch = 4; ch < 16; ++ch) EXPECT_EQ(s->idx[ch].VideoCount(), 0) << c.what;
  }
}

TEST_F(PvfFile, NoActiveVideoChannelIndexesNothing) {
  PvfBuilder b(Header(0, 0));
  b.Add(Video(0, true, 500));
  b.Add(Audio(0));
  CQmPVFParser p;
  ASSERT_EQ(p.Open(Write(b.Finish()), 0), 1);
  auto s = Scan(p, 1, 8);
  // Without an active video channel the scan refuses with 0 and leaves out audio too, although an
  // audio mask of 0 otherwise admits every channel.
  EXPECT_EQ(s->result, 0);
  EXPECT_EQ(s->idx[0].VideoCount(), 0);
  EXPECT_EQ(s->idx[0].AudioCount(), 0);
}

TEST_F(PvfFile, LongFrameIsReadWholeAndTheNextUnitScanStartsBehindIt) {
  PvfBuilder b(Header());
  b.Add(Video(1, false, 100));  // unit 1
  b.SkipToUnit(3);
  // The record fills unit 3 and 34464 bytes of unit 4, as 100000 - 65536 = 34464. A scan of unit 4
  // from offset 0 would meet payload bytes, so it must begin at the next record.
  const RecordPlace big = b.Add(Video(0, true, 100000 - 32));
  const RecordPlace after = b.Add(Video(0, false, 200));
  const RecordPlace next = b.Add(Video(2, true, 300));
  ASSERT_EQ(big.unit, 3u);
  ASSERT_EQ(big.offset, 0u);
  ASSERT_EQ(after.unit, 4u);
  ASSERT_EQ(after.offset, 34464u);
  ASSERT_EQ(next.offset, 34464u + 232u);
  CQmPVFParser p;
  ASSERT_EQ(p.Open(Write(b.Finish()), 0), 1);
  auto s = Scan(p, 1, 8);
  const auto v0 = VideoEntries(s->idx[0]);
  ASSERT_EQ(v0.size(), 2u);
  EXPECT_EQ(v0[0].unit, 3u);
  EXPECT_EQ(v0[0].frameLength, 100000u);
  EXPECT_EQ(v0[1].unit, 4u);
  EXPECT_EQ(v0[1].offset, 34464u);
  EXPECT_EQ(s->idx[2].VideoCount(), 1);

  const uint8_t* frame = nullptr;
  ASSERT_EQ(p.MapFrame(3, 0, &frame), 1);
  FrameHeader h;
  // Copying the header out avoids reading a struct through a byte pointer that may not be aligned
  // for it.
  std::memcpy(&h, frame, sizeof h);
  EXPECT_EQ(h.frameLength, 100000u);
  EXPECT_EQ(frame[99999], 0x10);  // the last payload byte, in the second unit
  EXPECT_EQ(p.OutstandingBuffers(), 1u);
  p.ReleaseData(frame);
  EXPECT_EQ(p.OutstandingBuffers(), 0u);
}

TEST_F(PvfFile, RecordAcrossABlockBoundaryLeavesTheNextBlocksFramesIndexed) {
  struct {
    const char* what;
    uint32_t startUnit;
    uint32_t length;
  } cases[] = {
      {"from the block's last unit into the next block", 128, 100000},
      {"over the block's last unit into the next block", 127, 150000},
  };
  for (const auto& c : cases) {
    PvfBuilder b(Header());
    for (uint32_t u = 1; u < c.startUnit; ++u) {
      b.SkipToUnit(u);
      b.Add(Video(0, u == 1, 1000));
    }
    b.SkipToUnit(c.startUnit);
    b.Add(Video(0, true, c.length - 32));
    const RecordPlace after = b.Add(Video(0, false, 400));
    b.Add(Video(1, true, 400));
    b.SkipToUnit(130);
    b.Add(Video(0, false, 400));
    ASSERT_EQ(after.unit, 129u) << c.what;
    ASSERT_EQ(after.Absolute(), c.startUnit * kUnit + c.length) << c.what;
    CQmPVFParser p;
    ASSERT_EQ(p.Open(Write(b.Finish()), 0), 1);
    // Block 1 is scanned before block 0, so it has to find the end of the record that runs into it
    // without help from an earlier scan.
    auto block1 = Scan(p, 129, 256);
    const auto v0 = VideoEntries(block1->idx[0]);
    ASSERT_EQ(v0.size(), 2u) << c.what;
    EXPECT_EQ(v0[0].unit, 129u);
    EXPECT_EQ(v0[0].offset, after.offset) << c.what;
    EXPECT_EQ(v0[1].unit, 130u);
    EXPECT_EQ(block1->idx[1].VideoCount(), 1) << c.what;
    // The long record itself belongs to the block it starts in.
    auto block0 = Scan(p, 1, 128);
    // Units 1 to startUnit - 1 give one frame each and the long record adds one, so the count
    // equals startUnit.
    EXPECT_EQ(block0->idx[0].VideoCount(), static_cast<int>(c.startUnit)) << c.what;
  }
}

TEST_F(PvfFile, DataRecordsAndTheirFirstPayloadByte) {
  PvfBuilder b(Header());
  b.Add(Data(1));
  b.Add(Data(0));
  b.Add(Data(2));
  // Three data records take 144 bytes; this frame fills the unit up to offset 65504, leaving room
  // for exactly one 32-byte header.
  b.Add(Video(0, true, 65504 - 3 * 48 - 32));
  // A header in the last 32 bytes of a unit whose payload lies in the next
  // unit: its first byte is read from the file, not past the unit's bytes.
  ASSERT_EQ(b.Place().offset, 65504u);
  // The record is 40 bytes: its header closes unit 1 and its 8 payload bytes open unit 2, so the
  // next free place is offset 8.
  b.PutAt(1, 65504, MakeRecord(Data(1, 8)));
  ASSERT_EQ(b.Place().offset, 8u);
  b.Add(Video(0, false, 65504 - 8 - 32));
  // One that ends exactly at the boundary has no payload byte at all.
  ASSERT_EQ(b.Place().offset, 65504u);
  b.Add(Data(1, 0));
  b.SkipToUnit(3);
  CQmPVFParser p;
  ASSERT_EQ(p.Open(Write(b.Finish()), 0), 1);
  auto s = Scan(p, 1, 8);
  EXPECT_EQ(s->idx[0].DataCount(), 5);
  // Only a first byte of 1 makes a sync record: the first record and the one split over two units
  // count, while those with 0, with 2 or without payload do not.
  EXPECT_EQ(s->idx[0].DataSyncCount(), 2);
}

TEST_F(PvfFile, FramesBeyondFourGiBAreReadAtTheirOwnOffsets) {
  const std::string path = dir_.File("big.PVF");
  PvfBuilder b(Header());
  ASSERT_TRUE(b.WriteFile(path));
  // Unit 65540 is 4 GiB + 4 units; with 32-bit offsets it would read unit 4,
  // which is empty here. The file is sparse, so this costs no disk.
  const uint32_t farUnit = 65540;
  const Bytes record = MakeRecord(Video(0, true, 5000));
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The product is formed before the cast, so kUnit must be wider than 32 bits for the offset to
  // pass 4 GiB.
  ASSERT_EQ(::pwrite(fd, record.data(), record.size(), static_cast<off_t>(farUnit * kUnit)),
            static_cast<ssize_t>(record.size()));
  ::close(fd);
  // The record fills just part of its unit, and a partial last unit is not indexed. Growing the
  // file completes that unit and adds one more.
  ASSERT_TRUE(ResizeFile(path, (farUnit + 2) * kUnit));
  CQmPVFParser p;
  ASSERT_EQ(p.Open(path, 0), 1);
  EXPECT_EQ(p.EndUnit(), farUnit + 2);
  // Four units around the frame are enough; scanning from unit 1 would walk more than 65000 empty
  // ones.
  auto s = Scan(p, farUnit - 2, farUnit + 1);
  const auto v0 = VideoEntries(s->idx[0]);
  ASSERT_EQ(v0.size(), 1u);
  EXPECT_EQ(v0[0].unit, farUnit);
  const uint8_t* frame = nullptr;
  ASSERT_EQ(p.MapFrame(farUnit, 0, &frame), 1);
  EXPECT_EQ(std::memcmp(frame, record.data(), record.size()), 0);
  EXPECT_EQ(p.MapFrame(4, 0, &frame), 0);
}

TEST_F(PvfFile, MapFrameChecksTheRecordAsItStands) {
  PvfBuilder b(Header());
  FixtureFrame badPayload = Video(0, true, 100);
  // The payload claims 200 bytes in a record with room for 100. MapFrame must check this itself,
  // since it is called here without any scan.
  badPayload.payloadLength = 200;
  const RecordPlace bad = b.Add(badPayload);
  const RecordPlace good = b.Add(Video(0, false, 100));
  // A record of exactly two units that ends at the end of the file.
  b.SkipToUnit(2);
  const RecordPlace twoUnits = b.Add(Video(0, true, 2 * kUnit - 32));
  CQmPVFParser p;
  const Bytes bytes = b.Finish();
  ASSERT_EQ(bytes.size(), 4 * kUnit);
  ASSERT_EQ(p.Open(Write(bytes), 0), 1);
  const uint8_t* frame = nullptr;
  EXPECT_EQ(p.MapFrame(bad.unit, bad.offset, &frame), 0);
  EXPECT_EQ(p.MapFrame(good.unit, good.offset, &frame), 1);
  // One byte further on there is no valid header, so a wrong offset is refused instead of
  // returning a shifted frame.
  EXPECT_EQ(p.MapFrame(good.unit, good.offset + 1, &frame), 0);
  EXPECT_EQ(p.MapFrame(twoUnits.unit, twoUnits.offset, &frame), 1);
  EXPECT_EQ(p.MapFrame(60, 0, &frame), 0);
  // Two of the five calls succeeded, and the failed ones hand out no buffer. ReleaseAll then gives
  // 1 when it had something to release and 0 when nothing was left.
  EXPECT_EQ(p.OutstandingBuffers(), 2u);
  EXPECT_EQ(p.ReleaseAll(), 1);
  EXPECT_EQ(p.ReleaseAll(), 0);
}

TEST_F(PvfFile, ReadUnitsHandsOutWholeUnitRanges) {
  PvfBuilder b(Header());
  for (uint32_t u = 1; u < 6; ++u) {
    b.SkipToUnit(u);
    // The payload length differs from unit to unit, so the comparisons below would notice data
    // taken from the wrong unit.
    b.Add(Video(0, true, 1000 + u));
  }
  const Bytes bytes = b.Finish();
  ASSERT_EQ(bytes.size(), 6 * kUnit);
  CQmPVFParser p;
  ASSERT_EQ(p.Open(Write(bytes), 0), 1);
  const uint8_t* data = nullptr;
  ASSERT_EQ(p.ReadUnits(1, 3, &data), 1);
  EXPECT_EQ(std::memcmp(data, bytes.data() + kUnit, 2 * kUnit), 0);
  const uint8_t* rest = nullptr;
  // Equal first and last units ask for everything from there on, here units 4 and 5.
  ASSERT_EQ(p.ReadUnits(4, 4, &rest), 1);  // to the end of the file
  EXPECT_EQ(std::memcmp(rest, bytes.data() + 4 * kUnit, 2 * kUnit), 0);
  const uint8_t* none = nullptr;
  EXPECT_EQ(p.ReadUnits(5, 8, &none), 0);  // past the end
  // Unit 6 is the end unit, so even the open-ended form has nothing to read.
  EXPECT_EQ(p.ReadUnits(6, 6, &none), 0);
  EXPECT_EQ(p.OutstandingBuffers(), 2u);
  int notHandedOut = 0;
  // A pointer that the parser did not hand out, or null, must leave the count of held buffers
  // unchanged.
  p.ReleaseData(reinterpret_cast<const uint8_t*>(&notHandedOut));
  p.ReleaseData(nullptr);
  EXPECT_EQ(p.OutstandingBuffers(), 2u);
  p.ReleaseData(data);
  EXPECT_EQ(p.OutstandingBuffers(), 1u);
  // Close takes back the range still held, so its pointer must not be used afterwards.
  p.Close();
  EXPECT_EQ(p.OutstandingBuffers(), 0u);
  EXPECT_EQ(p.IsOpen(), 0);
}

TEST_F(PvfFile, RecordingsFromTheCommittedStreams) {
  struct {
    const char* what;
    RecordingPlan plan;
  } cases[] = {
      {"two channels with AAC", [] {
         RecordingPlan s;
         s.videoStreams = {"ch0_352x240.h264", "ch1_352x240.h264"};
         s.adtsStream = "tone_32k_stereo.aac";
         s.audioMask = 0x0003;
         return s;
       }()},
      {"D1 key frames above 64 KB, voice frames, repeated", [] {
         RecordingPlan s;
         // The empty name leaves channel 1 without video, so the scan must also agree with the
         // summary on a channel that has no frames.
         s.videoStreams = {"ch0_704x480.h264", "", "ch2_352x240.h264"};
         s.recorderType = 801;
         s.audioFrames = std::vector<Bytes>(10, Bytes(164, 0x11));
         s.audioFrameUs = 40000;
         s.audioMask = 0x0001;
         s.repeat = 2;
         return s;
       }()},
  };
  for (auto& c : cases) {
    RecordingSummary summary;
    const Bytes bytes = BuildRecording(c.plan, &summary);
    EXPECT_EQ(bytes.size() % kUnit, 0u) << c.what;
    CQmPVFParser p;
    ASSERT_EQ(p.Open(Write(bytes), 0), 1) << c.what;
    // The end unit is one past the data; including it is harmless because the scan skips it.
    auto s = Scan(p, 1, p.EndUnit());
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(s->idx[ch].VideoCount(), summary.videoFrames[ch]) << c.what << " " << ch;
      EXPECT_EQ(s->idx[ch].KeyCount(), summary.keyFrames[ch]) << c.what << " " << ch;
      EXPECT_EQ(s->idx[ch].AudioCount(), summary.audioFrames[ch]) << c.what << " " << ch;
    }
    // Every indexed video frame reads back whole with its picture size.
    FrameIndexEntry e;
    for (int i = 0; s->idx[0].GetVideo(i, &e) == 1; ++i) {
      const uint8_t* frame = nullptr;
      ASSERT_EQ(p.MapFrame(e.unit, e.offset, &frame), 1) << c.what << " " << i;
      FrameHeader h;
      std::memcpy(&h, frame, sizeof h);
      EXPECT_GT(h.width, 0);
      EXPECT_EQ(h.payloadLength + 32, h.frameLength);
      p.ReleaseData(frame);
    }
  }
}

namespace {
// The callback gets its object back through the user pointer and copies the error code out of the
// payload at once, so it keeps no pointer into the caller's data.
struct Reports {
  std::vector<std::pair<int, uint32_t>> calls;
  static int32_t Callback(void* user, int code, const void* payload) {
    static_cast<Reports*>(user)->calls.emplace_back(code, *static_cast<const uint32_t*>(payload));
    return 1;
  }
};
}  // namespace

TEST_F(PvfFile, VanishedFileOrDriveIsReportedOncePerOpenedSource) {
  PvfBuilder b(Header());
  const std::string path = Write(b.Finish());
  CQmPVFParser p;
  EXPECT_EQ(p.NotifyReadError(2), 0);  // no owner yet
  Reports reports;
  p.SetOwner(&reports, &Reports::Callback);
  // The return value says that an owner is set, not that a report went out: code 5 gives 1 but is
  // not reported. Code 2 is reported, and 55 is then held back because this source has had its
  // report.
  EXPECT_EQ(p.NotifyReadError(5), 1);
  EXPECT_EQ(p.NotifyReadError(2), 1);
  EXPECT_EQ(p.NotifyReadError(55), 1);
  ASSERT_EQ(reports.calls.size(), 1u);
  EXPECT_EQ(reports.calls[0], std::make_pair(kSourceMessageReadError, 2u));
  // Opening a source allows one more report. It still reaches the owner after Close, so closing
  // does not detach the callback.
  ASSERT_EQ(p.Open(path, 0), 1);
  p.Close();
  EXPECT_EQ(p.NotifyReadError(55), 1);
  ASSERT_EQ(reports.calls.size(), 2u);
  EXPECT_EQ(reports.calls[1].second, 55u);
}
