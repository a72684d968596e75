// The recording-file writer: placement of records in units, the header it
// rewrites at the end, files larger than its buffer, failures of the file,
// and the records read back from the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "media/write/QmPvfWriter.h"
#include "support/PvfBuilder.h"
#include "support/TempDir.h"

using namespace media;
using namespace testsupport;

namespace {

constexpr uint64_t kT = kDefaultStartUs;

// A whole frame record of `length` bytes.
Bytes Record(uint32_t length, int kind = kKindVideo, bool key = false, uint64_t ts = kT, int channel = 0) {
  // `length` counts the frame header too, so it must be at least kFrameHeaderSize; a smaller value
  // would make the subtraction go below zero and ask for a nonsensical payload size.
  FixtureFrame f;
  f.kind = kind;
  f.key = key;
  f.channel = channel;
  f.timestampUs = ts;
  f.payload = FakePayload(length - kFrameHeaderSize);
  return MakeRecord(f);
}

SourceHeader Header() { return MakeSourceHeader(4, 4, 501, 0x000F, 0x000F); }

// A file shorter than the header gives an all-zero header instead of a read past the end of its
// bytes.
SourceHeader HeaderOf(const Bytes& file) {
  SourceHeader h{};
  if (file.size() >= sizeof h) std::memcpy(&h, file.data(), sizeof h);
  return h;
}

// Writes the records and finalises; the file's bytes.
Bytes WriteAll(const std::string& path, const std::vector<Bytes>& records, int32_t* finalize = nullptr) {
  // The checks are EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and so
  // cannot be used in a function that returns one. The file is read while the writer object still
  // exists, so Finalize alone has to bring every byte, the rewritten header included, into the
  // file.
  CQmPvfWriter w;
  EXPECT_EQ(w.Open(path), 1);
  EXPECT_EQ(w.WriteHeader(Header()), 1);
  for (const Bytes& r : records) EXPECT_EQ(w.WriteRecord(r.data(), static_cast<uint32_t>(r.size())), 1);
  const int32_t f = w.Finalize();
  if (finalize) *finalize = f;
  return ReadFileBytes(path);
}

}  // namespace

TEST(PvfWriter, RecordsStartWhereTheyFitAndTheFileIsWholeUnits) {
  // Unit 0 holds the header, so records begin at 65536. A record that does not fit in the rest of
  // its unit moves to the next: 40000 bytes end at 105536 and leave 25536, so 25536 more fit
  // exactly but 25537 go to 131072. A record longer than a unit starts one unit further on even
  // when the position is already a boundary: 70000 bytes start at 131072, end at 201072, and the
  // file is padded to 262144.
  struct Case {
    const char* name;
    std::vector<uint32_t> lengths;
    std::vector<uint64_t> starts;  // file offsets of the records
    uint64_t size;
  } cases[] = {
      {"two of 40000", {40000, 40000}, {65536, 131072}, 196608},
      {"exactly the room", {40000, 25536, 100}, {65536, 105536, 131072}, 196608},
      {"one byte more", {40000, 25537}, {65536, 131072}, 196608},
      {"long at a boundary", {70000}, {131072}, 262144},
      {"long after a short", {100, 70000}, {65536, 131072}, 262144},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> records;
    for (uint32_t len : c.lengths) records.push_back(Record(len));
    int32_t fin = 0;
    const Bytes file = WriteAll(dir.File("r.pvf"), records, &fin);
    EXPECT_EQ(fin, 1);
    ASSERT_EQ(file.size(), c.size);
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(0, std::memcmp(file.data() + c.starts[i], records[i].data(), records[i].size())) << i;
    // Everything between the records is zero.
    uint64_t zeros = 0;
    // The padding is checked by counting rather than by walking the gaps: the records are already
    // known to be in place, so if the non-zero bytes of the file number as many as those of the
    // records and the header, none is left over for the gaps.
    for (uint8_t b : file) zeros += b == 0;
    uint64_t nonZeroInRecords = 0;
    for (const Bytes& r : records)
      for (uint8_t b : r) nonZeroInRecords += b != 0;
    uint64_t headerNonZero = 0;
    for (size_t i = 0; i < kSourceHeaderSize; ++i) headerNonZero += file[i] != 0;
    EXPECT_EQ(file.size() - zeros, nonZeroInRecords + headerNonZero);
    const SourceHeader h = HeaderOf(file);
    EXPECT_EQ(h.sizeBytes, c.size);
    // Units are numbered from 0, so a file of 196608 bytes, three units, ends in unit 2.
    EXPECT_EQ(h.endUnit, c.size / kUnit - 1);
    EXPECT_EQ(h.lastUnit, c.size / kUnit - 1);
    EXPECT_EQ(h.startUnit, 1u);
    EXPECT_EQ(h.recorderType, 501);
    EXPECT_EQ(h.videoMask, 0x000F);
  }
}

// The key frame at 0 s leaves the start time unset, so the one at 10 s supplies it. The sound at 5
// s would make the start 5 if it counted, and the sound at 21 s would make the end 21; the last
// video key frame gives 12.
TEST(PvfWriter, OnlyVideoKeyFramesSetTheTimesAndASecondOfZeroIsNotTheFirst) {
  const uint64_t s = 1'000'000;
  TempDir dir;
  const Bytes file = WriteAll(dir.File("t.pvf"), {
                                                     Record(100, kKindVideo, true, 0),  // seconds 0
                                                     Record(100, kKindAudio, false, 5 * s),
                                                     Record(100, kKindVideo, true, 10 * s),
                                                     Record(100, kKindVideo, false, 11 * s),
                                                     Record(100, kKindVideo, true, 12 * s),
                                                     Record(100, kKindData, false, 20 * s),
                                                     Record(100, kKindAudio, false, 21 * s),
                                                 });
  const SourceHeader h = HeaderOf(file);
  EXPECT_EQ(h.startTime, 10u);
  EXPECT_EQ(h.endTime, 12u);
}

TEST(PvfWriter, AFileWithinOneBufferIsByteForByteTheLayoutOfTheFixtureBuilder) {
  RecordingPlan plan;
  plan.videoStreams = {"ch0_352x240.h264", "ch1_352x240.h264"};
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x0001;
  const Bytes expected = BuildRecording(plan);
  // Above one buffer the writer also pads at each write-out, so its layout could rightly differ
  // from the builder's; the plan has to stay below that size.
  ASSERT_LT(expected.size(), kPvfBufferSize);
  TempDir dir;
  CQmPvfWriter w;
  ASSERT_EQ(w.Open(dir.File("b.pvf")), 1);
  // The size and times are cleared so that the files can match only if the writer works them out
  // itself. The other fields are passed through as the builder set them.
  SourceHeader given = HeaderOf(expected);
  given.sizeBytes = 0;
  given.startTime = given.endTime = 0;
  ASSERT_EQ(w.WriteHeader(given), 1);
  for (const LaidRecord& r : ReadRecords(expected)) {
    const Bytes rec = MakeRecord(r.frame);
    ASSERT_EQ(w.WriteRecord(rec.data(), static_cast<uint32_t>(rec.size())), 1);
  }
  ASSERT_EQ(w.Finalize(), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("b.pvf")), expected);
}

TEST(PvfWriter, FilesBeyondTheBufferStayWholeUnitsAndReadBackInOrder) {
  // Records of many sizes, one longer than the whole buffer: each write-out
  // pads to a unit boundary of the file, and the reader finds every record.
  std::vector<Bytes> records;
  uint64_t ts = kT;
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 200 to 60199 bytes, scattered by the multiplier: i = 1 gives 8119 and i = 8
    // gives 3552. All stay below one unit, so the single 3,500,000-byte record is the one that
    // spans several.
    const uint32_t len = 200 + static_cast<uint32_t>((i * 7919) % 60000);
    records.push_back(Record(len, kKindVideo, i % 25 == 0, ts += 40000));
    if (i == 120) records.push_back(Record(3'500'000, kKindVideo, true, ts += 40000));
  }
  TempDir dir;
  int32_t fin = 0;
  const Bytes file = WriteAll(dir.File("big.pvf"), records, &fin);
  ASSERT_EQ(fin, 1);
  EXPECT_EQ(file.size() % kUnit, 0u);
  EXPECT_EQ(HeaderOf(file).sizeBytes, file.size());
  const std::vector<LaidRecord> back = ReadRecords(file);
  ASSERT_EQ(back.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(MakeRecord(back[i].frame), records[i]) << i;
  }

}

TEST(PvfWriter, ShortRecordsAreWrittenWithoutReadingPastThem) {
  TempDir dir;
  CQmPvfWriter w;
  ASSERT_EQ(w.Open(dir.File("s.pvf")), 1);
  ASSERT_EQ(w.WriteHeader(Header()), 1);
  // The heap block is exactly 5 bytes, so a memory checker can notice if the writer looks for a
  // frame header beyond them.
  std::unique_ptr<uint8_t[]> tiny(new uint8_t[5]{1, 2, 3, 4, 5});
  EXPECT_EQ(w.WriteRecord(tiny.get(), 5), 1);
  ASSERT_EQ(w.Finalize(), 1);
  const Bytes file = ReadFileBytes(dir.File("s.pvf"));
  ASSERT_EQ(file.size(), 2 * kUnit);
  EXPECT_EQ(file[kUnit + 4], 5);
  // Five bytes cannot hold a frame header, so the record is stored but contributes no time.
  EXPECT_EQ(HeaderOf(file).startTime, 0u);
}

TEST(PvfWriter, FailuresOfTheFileAreReportedAndNeverWriteOverTheRefusedFile) {
  TempDir dir;
  const Bytes rec = Record(1000, kKindVideo, true);
  {
    CQmPvfWriter w;
    // After a failed Open the later calls keep returning -3, and no missing folder is created on
    // the way.
    EXPECT_EQ(w.Open(dir.File("no/such/folder.pvf")), -3);
    EXPECT_EQ(w.WriteHeader(Header()), -3);
    EXPECT_EQ(w.WriteRecord(rec.data(), 1000), -3);
    EXPECT_EQ(w.Finalize(), -3);
    EXPECT_NE(access(dir.File("no").c_str(), F_OK), 0);
  }
  {
    CQmPvfWriter w;
    // On Linux this device opens normally but fails writes with "no space left". Buffering decides
    // which call first meets the error, so the lowest result of all calls is kept and compared.
    ASSERT_EQ(w.Open("/dev/full"), 1);
    int32_t worst = 1;
    worst = std::min(worst, w.WriteHeader(Header()));
    for (int i = 0; i < 10 && worst > 0; ++i) worst = std::min(worst, w.WriteRecord(rec.data(), 1000));
    worst = std::min(worst, w.Finalize());
    EXPECT_EQ(worst, -4);
    EXPECT_FALSE(w.IsOpen());
  }
  {
    const std::string played = dir.File("played.pvf");
    const Bytes original(3 * kUnit, 0x77);
    ASSERT_TRUE(WriteFileBytes(played, original));
    CQmPvfWriter w;
    // The refusal goes by the file's identity, not its path text, so the "./" spelling is caught
    // as well. It must come before the file is truncated, or the original bytes would be lost.
    w.SetRefusedFile(IdentityOfFile(played));
    EXPECT_EQ(w.Open(played), -3);
    EXPECT_EQ(w.Open(dir.File("./played.pvf")), -3);
    EXPECT_EQ(ReadFileBytes(played), original);
  }
  {
    // A file whose writing failed does not claim a size in its header.
    const std::string path = dir.File("partial.pvf");
    CQmPvfWriter w;
    ASSERT_EQ(w.Open(path), 1);
    SourceHeader h = Header();
    // The given header claims 100 units, so the zeros read back show that Close(1) cleared the
    // claim and did not just leave empty fields alone.
    h.sizeBytes = 100 * kUnit;
    h.endUnit = h.lastUnit = 99;
    ASSERT_EQ(w.WriteHeader(h), 1);
    ASSERT_EQ(w.WriteRecord(rec.data(), 1000), 1);
    ASSERT_EQ(w.Close(1), 1);
    const SourceHeader back = HeaderOf(ReadFileBytes(path));
    EXPECT_EQ(back.sizeBytes, 0u);
    EXPECT_EQ(back.endUnit, 0u);
  }
}
