// Damaged input through the single-threaded paths: corrupted recordings
// scanned and read record by record without the index threads, and damaged
// compressed frames fed to the video and audio decoders. Nothing may crash,
// read or write out of bounds, or hand out a frame whose header does not hold.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "media/decode/AudioDecoder.h"
#include "media/base/DecoderSlot.h"
#include "media/base/FrameHeader.h"
#include "media/source/QmPVFParser.h"
#include "media/decode/VideoDecoder.h"
#include "platform/VoiceCodec.h"
#include "support/Corruption.h"
#include "support/H264Reference.h"
#include "support/Streams.h"
#include "support/TempDir.h"
#include "support/VoiceFixture.h"

using namespace media;
using namespace testsupport;

namespace {

// Damaged units make libavcodec log errors all the time; silencing it keeps the test output
// readable.
class QuietLibav : public ::testing::Environment {
 public:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
// The initialiser runs before main, so the environment is registered in time for RUN_ALL_TESTS.
// googletest owns the object and deletes it; the pointer must not be freed here.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLibav);

// A frame handed out by the source: its header holds for its own length, and
// that length is the index entry's. The last byte is touched, so that a
// buffer shorter than the record shows under the address sanitizer.
void ExpectSoundFrame(const uint8_t* frame, int channel, int kind, uint32_t entryLength, uint64_t at,
                      uint64_t fileSize) {
  // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
  ASSERT_NE(frame, nullptr);
  FrameHeader h;
  std::memcpy(&h, frame, sizeof h);
  ASSERT_EQ(CheckFrameHeader(frame, h.frameLength, &h), FrameCheck::Ok);
  EXPECT_EQ(h.channel, channel);
  EXPECT_EQ(FrameKind(h), kind);
  EXPECT_EQ(h.frameLength, entryLength);
  // `at` is the record's byte position in the file, so this catches a record whose claimed length
  // runs past the end of the file.
  EXPECT_LE(at + h.frameLength, fileSize);
  EXPECT_LE(kFrameHeaderSize + h.payloadLength, h.frameLength);
  // volatile keeps the compiler from dropping a read whose value is not used.
  volatile uint8_t sink = frame[h.frameLength - 1];
  (void)sink;
}

// ---- recordings scanned and read without the index threads ---------------------

struct SourceCase {
  const char* base;  // "aac" or "voice"
  Corruption corruption;
};

// Crosses each corruption with both base recordings, giving two cases per corruption.
std::vector<SourceCase> SourceCases() {
  std::vector<SourceCase> out;
  for (const auto& c : SourceCorruptions()) {
    out.push_back({"aac", c});
    out.push_back({"voice", c});
  }
  return out;
}

// googletest finds this overload by argument-dependent lookup and prints the case's name in place
// of a raw byte dump.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.base << " " << c.corruption.name; }

class CorruptScan : public ::testing::TestWithParam<SourceCase> {};

// Three passes over one open parser: read back what the scan indexed, then read at arbitrary
// positions, then ask for unit ranges. Each successful read is paired with ReleaseData, which the
// count of outstanding buffers confirms at the end.
TEST_P(CorruptScan, EveryIndexedRecordReadsBackWholeAndStrayReadsAreRefused) {
  const SourceCase& c = GetParam();
  const Bytes& base = std::string(c.base) == "aac" ? AacRecording() : VoiceRecording();
  ASSERT_GE(base.size(), 4 * kUnit);
  const Bytes file = Corrupted(base, c.corruption);
  const std::string path = WriteCorruptFile(file, std::string("scan_") + c.base + "_" + c.corruption.name);

  CQmPVFParser p;
  // Refusing a damaged file is a valid outcome, but it must leave the parser closed and without
  // channels.
  if (p.Open(path, 0) != 1) {
    EXPECT_EQ(p.IsOpen(), 0);
    EXPECT_EQ(p.VideoChannels(), 0);
    return;
  }
  ASSERT_LE(p.VideoChannels(), kMaxChannels);
  ASSERT_LE(p.AudioChannels(), kMaxChannels);
  EXPECT_EQ(p.GetSourceSize(), file.size());

  // The loop below includes lastBlock, so this limit keeps it to two blocks at most.
  const int32_t lastBlock = media::UnitToBlock(p.UnitCount());
  ASSERT_LE(lastBlock, 1);
  int indexed = 0;
  for (int32_t b = 0; b <= lastBlock; ++b) {
    uint32_t first = 0;
    uint32_t last = 0;
    p.BlockRange(&first, &last, b);
    std::array<CQmFrameIdx, kMaxChannels> indexes;
    const int r = p.ScanUnits(first, last, indexes);
    // Either result is accepted, and the indexes are checked in both cases: entries left behind by
    // a failed scan must be sound too.
    EXPECT_TRUE(r == 0 || r == 1);
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      CQmFrameIdx& idx = indexes[static_cast<size_t>(ch)];
      for (int kind : {kKindVideo, kKindAudio, kKindData}) {
        const int32_t count = kind == kKindVideo ? idx.VideoCount() : kind == kKindAudio ? idx.AudioCount()
                                                                                          : idx.DataCount();
        for (int32_t i = 0; i < count; ++i) {
          FrameIndexEntry e;
          const int g = kind == kKindVideo ? idx.GetVideo(i, &e) : kind == kKindAudio ? idx.GetAudio(i, &e)
                                                                                     : idx.GetData(i, &e);
          ASSERT_EQ(g, 1);
          // BlockRange gives an inclusive range, so an entry may lie in `last` itself. The offset
          // stays below kUnit because it counts from the start of the entry's own unit.
          EXPECT_GE(e.unit, first);
          EXPECT_LE(e.unit, last);
          EXPECT_LT(e.offset, kUnit);
          const uint8_t* frame = nullptr;
          // The file has not changed since the scan: every indexed record reads back.
          ASSERT_EQ(p.MapFrame(e.unit, e.offset, &frame), 1) << "unit " << e.unit << " offset " << e.offset;
          ExpectSoundFrame(frame, ch, kind, e.frameLength, UnitOffset(e.unit) + e.offset, file.size());
          // The buffer belongs to the test until it is handed back; without this the
          // OutstandingBuffers check at the end fails.
          p.ReleaseData(frame);
          ++indexed;
        }
      }
      // A key entry refers to a video entry by position in the same channel's index, so a
      // videoIndex outside 0..VideoCount()-1 would lead a seek to an entry that does not exist.
      for (int32_t k = 0; k < idx.KeyCount(); ++k) {
        KeyFrameEntry key;
        ASSERT_EQ(idx.GetKey(k, &key), 1);
        ASSERT_GE(key.videoIndex, 0);
        ASSERT_LT(key.videoIndex, idx.VideoCount());
      }
    }
  }
  // Damaged files may index little or nothing, and the loops above would then pass without
  // checking anything. The undamaged case proves that they do see records.
  if (c.corruption.name == "none") {
    EXPECT_GT(indexed, 300);
  }

  // Records read at places no index names: refused, or whole and sound.
  std::mt19937 rng(1234);
  for (int i = 0; i < 300; ++i) {
    uint32_t unit;
    uint32_t offset;
    // Four kinds of position in turn: near or inside the file, anywhere in 32 bits, at the very
    // top of the range where 32-bit sums would wrap, and around the end of the file.
    switch (i % 4) {
      case 0:
        unit = static_cast<uint32_t>(rng() % (file.size() / kUnit + 2));
        offset = static_cast<uint32_t>(rng() % kUnit);
        break;
      case 1:
        unit = static_cast<uint32_t>(rng());
        offset = static_cast<uint32_t>(rng());
        break;
      case 2:
        unit = std::numeric_limits<uint32_t>::max();
        offset = std::numeric_limits<uint32_t>::max() - static_cast<uint32_t>(rng() % 64);
        break;
      default:
        // Lands from 31 bytes before the end of the file to 30 after it, where a header is cut or
        // just missing. With fewer than 31 bytes in the last partial unit the unsigned offset can
        // wrap to a huge value, which must be handled as well: 10 - 31 becomes 4294967275.
        unit = static_cast<uint32_t>(file.size() / kUnit);
        offset = static_cast<uint32_t>(file.size() % kUnit) - 31 + static_cast<uint32_t>(rng() % 62);
        break;
    }
    const uint8_t* frame = nullptr;
    if (p.MapFrame(unit, offset, &frame) == 1) {
      FrameHeader h;
      std::memcpy(&h, frame, sizeof h);
      // No index entry exists to compare with, so the header's own channel, kind and length are
      // passed as the expected values. What remains to be tested is that the header is consistent
      // and the record ends inside the file.
      ExpectSoundFrame(frame, h.channel, FrameKind(h), h.frameLength, UnitOffset(unit) + offset, file.size());
      p.ReleaseData(frame);
    }
  }

  // Unit ranges: whole units inside the file, or refused.
  const uint64_t units = file.size() / kUnit;
  const uint64_t big = std::numeric_limits<uint64_t>::max();
  // Ranges are half-open, [first, last). The table holds empty ranges at the start, inside and at
  // the end, ranges one unit too long, a reversed one, and values so large that multiplying them
  // by the unit size can wrap.
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {0, 0},         {0, 1},          {1, 3},           {units, units},    {units, units + 1},
      {units + 1, units + 1}, {0, units + 1}, {5, 2},   {big, big},        {0, big},
      {0, (uint64_t{1} << 48) + 1},    {big - 1, big},   {1, 1}};
  for (const auto& [first, last] : ranges) {
    const uint8_t* bytes = nullptr;
    if (p.ReadUnits(first, last, &bytes) == 1) {
      ASSERT_NE(bytes, nullptr);
      // Counted in units, so that no product can wrap.
      EXPECT_LE(first, units) << first << ".." << last;
      // An empty range may succeed; it then needs a non-null pointer and a start no further than
      // the end of the file.
      if (last != first) {
        EXPECT_LT(first, last) << first << ".." << last;
        EXPECT_LE(last, units) << first << ".." << last;
      }
      // The EXPECTs above do not stop the test, so the condition is repeated here to keep the
      // comparison inside `file` after a failure.
      if (first < last && last <= units) {
        EXPECT_EQ(std::memcmp(bytes, file.data() + first * kUnit, kUnit), 0);
        // Touches the last byte of the range, so a buffer shorter than (last - first) units shows
        // under the address sanitizer.
        volatile uint8_t sink = bytes[(last - first) * kUnit - 1];
        (void)sink;
      }
      p.ReleaseData(bytes);
    }
  }
  EXPECT_EQ(p.OutstandingBuffers(), 0u);
  EXPECT_EQ(p.Close(), 1);
  EXPECT_EQ(p.IsOpen(), 0);
}

// googletest accepts only letters, digits and underscores in these names and wants them unique, so
// a corruption's name must keep to that.
std::string CaseName(const ::testing::TestParamInfo<SourceCase>& info) {
  return std::string(info.param.base) + "_" + info.param.corruption.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CorruptScan, ::testing::ValuesIn(SourceCases()), CaseName);

TEST(CorruptScan, FilesTooShortForASourceHeaderAreRefused) {
  // Each file is the good recording cut to its first n bytes, so the length is what makes it
  // unusable and not its content.
  for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{139}}) {
    CQmPVFParser p;
    EXPECT_EQ(p.Open(WriteCorruptFile(Bytes(AacRecording().begin(), AacRecording().begin() + static_cast<long>(n)),
                           "short_" + std::to_string(n)),
                     1),
              0)
        << n;
    EXPECT_EQ(p.IsOpen(), 0);
  }
}

// ---- the video decoder ------------------------------------------------------------

constexpr size_t kGuard = 64;
// Room and guard start with the same fill: GuardHolds looks only behind the capacity, Untouched at
// the room as well. With a capacity of 100 the vector has 164 bytes and bytes 100 to 163 are the
// guard.
constexpr uint8_t kGuardByte = 0xCD;

// An output buffer of `capacity` bytes followed by guard bytes.
struct Guarded {
  explicit Guarded(size_t capacity) : capacity(capacity), bytes(capacity + kGuard, kGuardByte) {}
  bool GuardHolds() const {
    return std::all_of(bytes.begin() + static_cast<long>(capacity), bytes.end(), [](uint8_t b) { return b == kGuardByte; });
  }
  bool Untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kGuardByte; });
  }
  size_t capacity;
  std::vector<uint8_t> bytes;
};

// Where the NAL units of an access unit start (the byte after each start code).
std::vector<size_t> NalStarts(const Bytes& au) {
  std::vector<size_t> out;
  // Searching for 00 00 01 also finds the four-byte start code 00 00 00 01, through its last three
  // bytes. Writing the bound as i + 3 <= size avoids the unsigned wrap that size - 3 would give
  // for very short units.
  for (size_t i = 0; i + 3 <= au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) out.push_back(i + 3);
  return out;
}

// The functions share one signature so that a table can hold them; those that do not need `key` or
// `rng` leave the parameter unnamed. All randomness comes from the caller's generator, so a seed
// repeats a run exactly.
struct UnitDamage {
  const char* name;
  // Damages unit i of the stream (or returns it as it is).
  Bytes (*apply)(const Bytes& au, bool key, std::mt19937& rng);
};

// One to eight flips, which may hit the same bit twice and undo each other. The unit must not be
// empty, since its size is the modulus.
Bytes FlipBits(const Bytes& au, bool, std::mt19937& rng) {
  Bytes b = au;
  const int n = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
  return b;
}

Bytes Truncated(const Bytes& au, bool, std::mt19937& rng) {
  Bytes b = au;
  // Keeps between 1 byte and the whole unit, so the result is not empty and may be undamaged.
  b.resize(rng() % b.size() + 1);
  return b;
}

Bytes Garbage(const Bytes& au, bool, std::mt19937& rng) {
  // Between 1 byte and twice the unit's length, with nothing kept of the original bytes.
  Bytes b(1 + rng() % (au.size() * 2));
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes GarbageAfterStartCodes(const Bytes& au, bool, std::mt19937& rng) {
  Bytes b = Garbage(au, false, rng);
  // The bound leaves at least two bytes after each planted NAL header. Steps of 1 to 200 bytes
  // give units of very different lengths, and a short step overwrites part of the start code
  // before it.
  for (size_t i = 0; i + 5 < b.size(); i += 1 + rng() % 200) {
    b[i] = 0;
    b[i + 1] = 0;
    b[i + 2] = 1;
    b[i + 3] = static_cast<uint8_t>(rng() % 2 ? 0x67 : 0x65);  // SPS or IDR slice
  }
  return b;
}

// Bytes flipped inside the parameter sets of key units (SPS type 7, PPS type 8).
Bytes ParameterSets(const Bytes& au, bool key, std::mt19937& rng) {
  // Only key units are damaged here; the others pass through unchanged.
  if (!key) return au;
  Bytes b = au;
  for (size_t start : NalStarts(b)) {
    const int type = b[start] & 0x1F;
    if (type != 7 && type != 8) continue;
    // Damage goes into at most 12 bytes after the NAL header byte, which is kept so that the type
    // still reads as SPS or PPS. In a 100-byte unit with a start at 95 the span is min(12, 4) = 4,
    // bytes 96 to 99. A span of 0 skips the loop and so avoids a modulus of zero.
    const size_t span = std::min<size_t>(12, b.size() - start - 1);
    for (int i = 0; i < 3 && span > 0; ++i) b[start + 1 + rng() % span] = static_cast<uint8_t>(rng());
  }
  return b;
}

// The slices' bodies cut off or zeroed, the headers left.
Bytes ZeroedSlices(const Bytes& au, bool, std::mt19937& rng) {
  Bytes b = au;
  for (size_t start : NalStarts(b)) {
    const int type = b[start] & 0x1F;
    // Types 1 and 5 are the slices of non-IDR and IDR pictures; parameter sets and other NAL units
    // stay intact, so the decoder gets as far as the slice data.
    if (type != 1 && type != 5) continue;
    // Keeps the NAL header byte and 3 to 10 bytes after it, limited to the end of the unit.
    const size_t from = std::min(b.size(), start + 4 + rng() % 8);
    // The fill runs to the end of the whole unit and wipes out any later slices as well, which is
    // why the loop stops after the first one.
    std::fill(b.begin() + static_cast<long>(from), b.end(), rng() % 2 ? 0x00 : 0xFF);
    break;
  }
  return b;
}

// One Decode call then receives the same access unit twice in a row, more than the one picture it
// has room for.
Bytes Doubled(const Bytes& au, bool, std::mt19937&) {
  Bytes b = au;
  b.insert(b.end(), au.begin(), au.end());
  return b;
}

const UnitDamage kUnitDamage[] = {{"flip_bits", FlipBits},       {"truncated", Truncated},
                                  {"garbage", Garbage},          {"garbage_start_codes", GarbageAfterStartCodes},
                                  {"parameter_sets", ParameterSets}, {"zeroed_slices", ZeroedSlices},
                                  {"doubled", Doubled}};

// Width and height must be those encoded in the stream: they set both the decoder's opened size
// and the output capacity.
struct VideoStreamCase {
  const char* stream;
  int width;
  int height;
};

const VideoStreamCase kVideoStreams[] = {{"ch0_352x240.h264", 352, 240}, {"ch0_704x480.h264", 704, 480}};

// Decodes every unit (each damaged with probability 1/3) into a guarded
// buffer; the stream is fed twice, the second time after a clean key unit.
void FeedDamaged(CVideoDecoder& decoder, const std::vector<AccessUnit>& units, const UnitDamage& damage,
                 uint32_t seed, size_t capacity) {
  // One generator serves both passes, so the second pass damages other units than the first, while
  // the decoder carries its state over.
  std::mt19937 rng(seed);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < units.size(); ++i) {
      const Bytes au = rng() % 3 == 0 ? damage.apply(units[i].bytes, units[i].key, rng) : units[i].bytes;
      // A fresh buffer for each unit: Untouched would mean nothing on one that already held a
      // picture.
      Guarded out(capacity);
      const int32_t r = decoder.Decode(au.data(), static_cast<int>(au.size()), out.bytes.data(), out.capacity);
      ASSERT_TRUE(out.GuardHolds()) << damage.name << " unit " << i;
      // A positive result is the number of bytes written. The capacity is converted to a signed
      // type because a negative result would otherwise compare as a huge unsigned number.
      ASSERT_LE(r, static_cast<int64_t>(capacity)) << damage.name << " unit " << i;
      // Zero and negative results mean no picture, and then not even part of one may have been
      // written.
      if (r <= 0) {
        EXPECT_TRUE(out.Untouched()) << damage.name << " unit " << i << " result " << r;
      }
      // Starting at -1 makes an output that GetPictureInfo left unset fail the 0-or-1 checks
      // below.
      int32_t idr = -1;
      int32_t damaged = -1;
      int32_t poc = 0;
      EXPECT_EQ(decoder.GetPictureInfo(&idr, &damaged, &poc), 1);
      EXPECT_TRUE(idr == 0 || idr == 1);
      EXPECT_TRUE(damaged == 0 || damaged == 1);
    }
  }
}

TEST(CorruptVideo, DamagedUnitsNeverWritePastTheCapacity) {
  for (const auto& s : kVideoStreams) {
    const auto units = LoadAccessUnits(s.stream);
    ASSERT_FALSE(units.empty());
    // The exact size of one picture, with nothing to spare, so that any excess lands in the guard:
    // 352 x 240 needs 352 * 240 * 3 / 2 = 126720 bytes.
    const size_t need = I420PictureBytes(s.width, s.height);
    for (const auto& damage : kUnitDamage) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::string(s.stream) + " " + damage.name + " seed " + std::to_string(seed));
        // A new decoder for each damage and seed, so a failure named by the trace does not depend
        // on the combinations before it.
        CVideoDecoder decoder;
        // Open takes the height first, then the width. Swapped arguments compile just as well.
        ASSERT_EQ(decoder.Open(s.height, s.width), 1);
        FeedDamaged(decoder, units, damage, seed, need);
        // After the damage the clean stream decodes again from its next key unit.
        int pictures = 0;
        // The same decoder is used without reopening, so this proves that it recovers. Units at
        // the start may still give nothing, hence one full picture is enough.
        for (const auto& u : units) {
          Guarded out(need);
          const int32_t r = decoder.Decode(u.bytes.data(), static_cast<int>(u.bytes.size()), out.bytes.data(), need);
          ASSERT_TRUE(out.GuardHolds());
          if (r == static_cast<int32_t>(need)) ++pictures;
        }
        EXPECT_GT(pictures, 0);
      }
    }
  }
}

TEST(CorruptVideo, TooLittleRoomOrTheWrongSizeGivesNoPictureAndWritesNothing) {
  const auto small = LoadAccessUnits("ch0_352x240.h264");
  const auto large = LoadAccessUnits("ch0_704x480.h264");
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  struct Case {
    const char* what;
    const std::vector<AccessUnit>* units;
    int width, height;
    size_t capacity;
  };
  // The first two rows open the right size but lack room; the others open a size that differs from
  // the stream's. In the last row the room fits the stream's picture exactly, so the mismatch with
  // the opened size alone must prevent the copy.
  const Case cases[] = {
      {"one byte short", &small, 352, 240, I420PictureBytes(352, 240) - 1},
      {"no room", &small, 352, 240, 0},
      {"larger stream than opened", &large, 352, 240, I420PictureBytes(352, 240)},
      {"smaller stream than opened", &small, 704, 480, I420PictureBytes(704, 480)},
      {"smaller stream, room for it only", &small, 704, 480, I420PictureBytes(352, 240)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CVideoDecoder decoder;
    ASSERT_EQ(decoder.Open(c.height, c.width), 1);
    for (const auto& u : *c.units) {
      Guarded out(c.capacity);
      const int32_t r = decoder.Decode(u.bytes.data(), static_cast<int>(u.bytes.size()), out.bytes.data(), c.capacity);
      EXPECT_LE(r, 0);
      EXPECT_TRUE(out.Untouched());
    }
  }
  // A null destination and lengths of nothing.
  CVideoDecoder decoder;
  ASSERT_EQ(decoder.Open(240, 352), 1);
  for (const auto& u : small) {
    // The null pointer comes with a claimed room of 1 MiB, so the refusal cannot come from the
    // capacity check. Lengths of zero and below must give kNoPicture exactly.
    EXPECT_LE(decoder.Decode(u.bytes.data(), static_cast<int>(u.bytes.size()), nullptr, 1u << 20), 0);
    EXPECT_EQ(decoder.Decode(u.bytes.data(), 0, nullptr, 0), CVideoDecoder::kNoPicture);
    EXPECT_EQ(decoder.Decode(u.bytes.data(), -5, nullptr, 0), CVideoDecoder::kNoPicture);
  }
}

TEST(CorruptVideo, AStreamAboveTheLargestPictureSizeIsNeverCopied) {
  // Encoded here: the committed streams have no picture this large.
  const auto huge = EncodeTestStream(4112, 32, 3, 2);
  if (huge.empty()) GTEST_SKIP() << "libx264 not available";
  // The stream is 4112 pixels wide, 16 more than the widest size opened here. 4096x32 differs from
  // it in width alone, which makes it the closest near miss.
  for (const auto& size : {std::pair{352, 240}, std::pair{4096, 32}, std::pair{4096, 16}}) {
    CVideoDecoder decoder;
    ASSERT_EQ(decoder.Open(size.second, size.first), 1);
    const size_t capacity = I420PictureBytes(size.first, size.second);
    for (const auto& u : huge) {
      Guarded out(capacity);
      const int32_t r = decoder.Decode(u.bytes.data(), static_cast<int>(u.bytes.size()), out.bytes.data(), capacity);
      EXPECT_LE(r, 0) << size.first << "x" << size.second;
      EXPECT_TRUE(out.Untouched());
    }
  }
  // Sizes above the largest never get a decoder.
  CVideoDecoder decoder;
  // Open reports 1 even though no decoder was made. HasHandle tells the difference, and Decode
  // then answers kNoHandle without touching the output.
  EXPECT_EQ(decoder.Open(32, 4112), 1);
  EXPECT_FALSE(decoder.HasHandle());
  Guarded out(64);
  EXPECT_EQ(decoder.Decode(huge[0].bytes.data(), static_cast<int>(huge[0].bytes.size()), out.bytes.data(), 64),
            CVideoDecoder::kNoHandle);
  EXPECT_TRUE(out.Untouched());
}

TEST(CorruptVideo, AccessUnitIdrScanStaysInsideTheUnit) {
  std::mt19937 rng(77);
  for (int i = 0; i < 2000; ++i) {
    // Exactly sized heap copies, so a read past the end shows under the address sanitizer.
    const size_t n = rng() % 16;
    std::unique_ptr<uint8_t[]> b(new uint8_t[n + 1]);
    // About a third of the bytes are 0 and two ninths are 1, so that start codes, whole or cut off
    // by the end, turn up often in at most 15 bytes.
    for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? 1 : rng());
    (void)AccessUnitHasIdr(b.get(), n);
  }
  // A null pointer must be refused even when the length claims ten bytes.
  EXPECT_FALSE(AccessUnitHasIdr(nullptr, 10));
}

// ---- the audio decoder --------------------------------------------------------------

// Bytes placed so that they end where an inaccessible page begins: a read
// past them faults, even inside a library the sanitizers do not see into.
class PageEnd {
 public:
  // size_ is computed from page_, so page_ has to stay declared before it: members are initialised
  // in the order of declaration.
  PageEnd() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), size_(kPages * page_) {
    // One mapping covers the usable pages and the page behind them, which guarantees that they are
    // adjacent. mprotect then makes the last page inaccessible.
    void* m = mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(m);
    // Without the protected page the class would detect nothing, so the mapping is given back and
    // Ok() reports false.
    if (mprotect(base_ + size_, page_, PROT_NONE) != 0) {
      munmap(base_, size_ + page_);
      base_ = nullptr;
    }
  }
  ~PageEnd() {
    if (base_) munmap(base_, size_ + page_);
  }
  // The destructor unmaps base_, so a copy would unmap the same pages twice.
  PageEnd(const PageEnd&) = delete;
  PageEnd& operator=(const PageEnd&) = delete;
  bool Ok() const { return base_ != nullptr; }
  // The copy's first byte; null when the bytes do not fit.
  const uint8_t* Place(const Bytes& bytes) {
    if (!base_ || bytes.size() > size_) return nullptr;
    // With 4096-byte pages a 100-byte frame starts at 16384 - 100 = 16284 and its last byte is
    // 16383, right before the protected page. The start therefore has no particular alignment, and
    // the next Place overwrites the bytes.
    uint8_t* at = base_ + size_ - bytes.size();
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }

 private:
  static constexpr size_t kPages = 4;
  const size_t page_;
  const size_t size_;
  uint8_t* base_ = nullptr;
};

// Room for the most FAAD2 gives for one frame: 1024 samples of 8 channels.
constexpr size_t kPcmCapacity = 1024 * 8 * 2;

// Decodes one AAC frame from an exactly sized copy and checks what the
// decoder says it gave; copies it into a guarded buffer.
void DecodeAacChecked(CAudioDecoder& d, const Bytes& frame, const std::string& what) {
  // Static, so that one mapping serves all calls; the frame placed by the previous call is no
  // longer needed.
  static PageEnd input;
  ASSERT_TRUE(input.Ok());
  const uint8_t* at = input.Place(frame);
  ASSERT_NE(at, nullptr) << what;
  const int32_t r = d.DecodeAac(at, static_cast<int32_t>(frame.size()));
  // A refused frame must also clear the counts, or a caller would play the previous frame's
  // samples again.
  if (r != 0) {
    EXPECT_EQ(d.Samples(), 0) << what;
    EXPECT_EQ(d.PcmBytes(), 0) << what;
    return;
  }
  ASSERT_GE(d.Samples(), 0) << what;
  // Samples() counts the 16-bit values of all channels together, hence two bytes each and no
  // factor for channels.
  EXPECT_EQ(d.PcmBytes(), d.Samples() * 2) << what;
  // Success without samples is allowed. Leaving here also keeps Samples() - 1 and PcmBytes() - 1
  // below from going under zero.
  if (d.Samples() == 0) return;
  ASSERT_NE(d.Pcm(), nullptr) << what;
  // What FAAD2 says it gave must be there.
  volatile int16_t sink = d.Pcm()[d.Samples() - 1];
  (void)sink;
  Guarded out(kPcmCapacity);
  const int32_t c = d.CopyPcm(d.Pcm(), d.Samples(), out.bytes.data(), out.capacity);
  EXPECT_TRUE(out.GuardHolds()) << what;
  // More PCM than the buffer holds must be refused as a whole, not cut to fit.
  if (static_cast<size_t>(d.PcmBytes()) > kPcmCapacity) {
    EXPECT_EQ(c, -1) << what;
  }
  // One byte too little room: refused, nothing written.
  Guarded tight(static_cast<size_t>(d.PcmBytes()) - 1);
  EXPECT_EQ(d.CopyPcm(d.Pcm(), d.Samples(), tight.bytes.data(), tight.capacity), -1) << what;
  EXPECT_TRUE(tight.Untouched()) << what;
}

// The ADTS frame length has 13 bits: the low two of byte 3, all of byte 4 and the top three of
// byte 5. For 371, byte 4 holds 46 and the top of byte 5 holds 3: 46 * 8 + 3 = 371. Frames shorter
// than the 7-byte header give 0.
uint32_t AdtsLength(const Bytes& f) {
  return f.size() < 7 ? 0 : ((f[3] & 0x03u) << 11) | (f[4] << 3) | (f[5] >> 5);
}
// Writes only the length bits and keeps the neighbours in bytes 3 and 5. The field holds n modulo
// 8192; frames without a full header stay as they are.
void SetAdtsLength(Bytes& f, uint32_t n) {
  if (f.size() < 7) return;
  f[3] = static_cast<uint8_t>((f[3] & 0xFC) | ((n >> 11) & 0x03));
  f[4] = static_cast<uint8_t>(n >> 3);
  f[5] = static_cast<uint8_t>((f[5] & 0x1F) | ((n & 0x07) << 5));
}

struct AacDamage {
  const char* name;
  Bytes (*apply)(const Bytes& frame, std::mt19937& rng);
};

const AacDamage kAacDamage[] = {
    {"random_bytes",
     [](const Bytes& f, std::mt19937& rng) {
       // The length runs from 0 to twice the frame's, so empty input is covered too.
       Bytes b(rng() % (f.size() * 2 + 1));
       for (auto& x : b) x = static_cast<uint8_t>(rng());
       return b;
     }},
    {"random_after_adts_sync",
     [](const Bytes& f, std::mt19937& rng) {
       // At least the 7 bytes of an ADTS header. The fixed first two bytes carry the sync word, so
       // the decoder goes on to parse the random fields behind it.
       Bytes b(7 + rng() % (f.size() * 2));
       for (auto& x : b) x = static_cast<uint8_t>(rng());
       b[0] = 0xFF;
       b[1] = 0xF1;
       return b;
     }},
    {"adts_length_zero",
     [](const Bytes& f, std::mt19937&) {
       Bytes b = f;
       SetAdtsLength(b, 0);
       return b;
     }},
    {"adts_length_short",
     [](const Bytes& f, std::mt19937& rng) {
       Bytes b = f;
       // Gives 0 to 8: lengths smaller than the header itself, and ones that leave a byte or two
       // of payload.
       SetAdtsLength(b, static_cast<uint32_t>(rng() % 9));
       return b;
     }},
    {"adts_length_long",
     [](const Bytes& f, std::mt19937& rng) {
       Bytes b = f;
       SetAdtsLength(b, AdtsLength(f) + 1 + static_cast<uint32_t>(rng() % 8000));
       return b;
     }},
    {"adts_length_max",
     [](const Bytes& f, std::mt19937&) {
       Bytes b = f;
       // 0x1FFF is 8191, the largest value the 13-bit field can hold.
       SetAdtsLength(b, 0x1FFF);
       return b;
     }},
    {"header_fields_random",
     [](const Bytes& f, std::mt19937& rng) {
       Bytes b = f;
       // Bytes 0 and 1 keep the sync word; the fields behind it, among them sample rate, channel
       // layout and length, become random.
       for (size_t i = 2; i < 7 && i < b.size(); ++i) b[i] = static_cast<uint8_t>(rng());
       return b;
     }},
    {"truncated",
     [](const Bytes& f, std::mt19937& rng) {
       // Keeps 0 to size - 1 bytes, so the frame is shorter in each case and may be empty.
       return Bytes(f.begin(), f.begin() + static_cast<long>(rng() % f.size()));
     }},
    {"flip_bits",
     [](const Bytes& f, std::mt19937& rng) {
       Bytes b = f;
       const int n = 1 + static_cast<int>(rng() % 10);
       for (int i = 0; i < n; ++i) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
       return b;
     }},
};

TEST(CorruptAudio, DamagedAacFramesNeverReachPastTheirBuffers) {
  for (const char* stream : {"tone_32k_stereo.aac", "surround_32k_51.aac"}) {
    const auto frames = LoadAdtsFrames(stream);
    ASSERT_FALSE(frames.empty());
    for (const auto& damage : kAacDamage) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        const std::string what = std::string(stream) + " " + damage.name + " seed " + std::to_string(seed);
        std::mt19937 rng(seed);
        CAudioDecoder d;
        ASSERT_EQ(d.OpenAac(), 0);
        // Damage from the very first frame on (which also initialises), then now and then.
        for (size_t i = 0; i < frames.size(); ++i) {
          // For the first three frames the || stops before rng() is called, so the generator
          // advances only from the fourth frame on; after that about one frame in four is damaged.
          const bool damaged = i < 3 || rng() % 4 == 0;
          DecodeAacChecked(d, damaged ? damage.apply(frames[i], rng) : frames[i], what + " frame " + std::to_string(i));
        }
      }
    }
  }
}

TEST(CorruptAudio, AStreamThatChangesLayoutMidwayIsSafe) {
  const auto stereo = LoadAdtsFrames("tone_32k_stereo.aac");
  const auto surround = LoadAdtsFrames("surround_32k_51.aac");
  CAudioDecoder d;
  ASSERT_EQ(d.OpenAac(), 0);
  for (size_t i = 0; i < 60; ++i) {
    // Switches every five frames: 0 to 4 are stereo, 5 to 9 surround, 10 to 14 stereo again. The
    // decoder is not reopened in between, so its output size has to follow the change from two to
    // six channels.
    const auto& f = (i / 5) % 2 ? surround[i % surround.size()] : stereo[i % stereo.size()];
    DecodeAacChecked(d, f, "frame " + std::to_string(i));
  }
}

struct VoiceDamage {
  const char* what;
  Bytes frame;
  size_t capacity;  // output bytes
};

std::vector<VoiceDamage> VoiceDamages(const Bytes& good) {
  // The word count is a little-endian 16-bit field in bytes 2 and 3. Only the field changes and
  // the number of bytes stays the same, so claim and content disagree.
  auto withWords = [&](int words) {
    Bytes b = good;
    b[2] = static_cast<uint8_t>(words);
    b[3] = static_cast<uint8_t>(words >> 8);
    return b;
  };
  auto withByte = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  const size_t room = 4096;
  // Capacities are in bytes, two per sample: "one sample short" takes the sample count for the
  // frame's own word count, doubles it and subtracts 2. An odd room of 3 bytes has space for one
  // sample and a half.
  std::vector<VoiceDamage> out = {
      {"good", good, room},
      {"n 0", withWords(0), room},
      {"n 1", withWords(1), room},
      {"n 2", withWords(2), room},
      {"n 3, enough bytes", withWords(3), room},
      {"n 122, too few bytes", withWords(122), room},
      {"n 123", withWords(123), room},
      {"n 0xFFFF", withWords(0xFFFF), room},
      {"frame type 0", withByte(1, 0x00), room},
      {"frame type 2", withByte(1, 0x02), room},
      {"frame type 0xFF", withByte(1, 0xFF), room},
      {"step index 89", withByte(6, 89), room},
      {"step index 255", withByte(6, 255), room},
      {"cut to the header", Bytes(good.begin(), good.begin() + 4), room},
      {"cut to 3 bytes", Bytes(good.begin(), good.begin() + 3), room},
      {"cut by one", Bytes(good.begin(), good.end() - 1), room},
      {"empty", Bytes{}, room},
      {"no room", good, 0},
      {"one sample short", good, static_cast<size_t>(platform::VoiceFrameSamples((good[2] | good[3] << 8))) * 2 - 2},
      {"odd room", good, 3},
  };
  // The field is set to the largest word count and the frame is then extended with filler to the
  // matching length, so that claim and content agree. It is tried with 4096 bytes of room and with
  // 1024.
  Bytes longest = withWords(platform::kVoiceMaxWords);
  longest.resize(platform::VoiceFrameBytes(platform::kVoiceMaxWords), 0x5A);
  out.push_back({"longest frame", longest, room});
  out.push_back({"longest frame, no room for it", longest, room / 4});
  return out;
}

TEST(CorruptAudio, DamagedVoiceFramesAreRefusedOrFitTheirRoom) {
  const auto frames = LoadVoiceFrames();
  ASSERT_FALSE(frames.empty());
  CAudioDecoder d;
  for (const auto& c : VoiceDamages(frames[0])) {
    SCOPED_TRACE(c.what);
    // The copy has exactly the frame's length, so a read past it shows under the address
    // sanitizer. An empty frame gets one byte, which gives the decoder a valid pointer together
    // with a length of 0.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(c.frame.size(), 1)]);
    if (!c.frame.empty()) std::memcpy(copy.get(), c.frame.data(), c.frame.size());
    Guarded out(c.capacity);
    const int32_t r = d.DecodeVoice(copy.get(), static_cast<int32_t>(c.frame.size()), out.bytes.data(), c.capacity);
    EXPECT_TRUE(out.GuardHolds());
    // The table does not say which rows must be refused. Either answer passes if it is consistent:
    // accepted output fits the room, and a refusal writes nothing and reports no bytes.
    if (r == 0) {
      EXPECT_LE(static_cast<size_t>(d.PcmBytes()), c.capacity);
    } else {
      EXPECT_EQ(d.PcmBytes(), 0);
      EXPECT_TRUE(out.Untouched());
    }
  }
  // A length that claims more than was handed over.
  Guarded out(4096);
  // The header still claims the full frame while the length passed is 10 bytes smaller, so the
  // decoder has to compare the two. A negative length and a null pointer must fail as well.
  EXPECT_NE(d.DecodeVoice(frames[0].data(), static_cast<int32_t>(frames[0].size()) - 10, out.bytes.data(), 4096), 0);
  EXPECT_TRUE(out.Untouched());
  EXPECT_NE(d.DecodeVoice(frames[0].data(), -1, out.bytes.data(), 4096), 0);
  EXPECT_NE(d.DecodeVoice(nullptr, 10, out.bytes.data(), 4096), 0);
}

TEST(CorruptAudio, RandomVoiceFramesAreRefusedOrFitTheirRoom) {
  std::mt19937 rng(4242);
  CAudioDecoder d;
  for (int i = 0; i < 3000; ++i) {
    Bytes b(rng() % 300);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // Purely random bytes would nearly always fail at the frame type. Half of the frames long
    // enough for a header therefore get a usable type and a count of 0 to 129 words, which
    // sometimes fits the bytes present and sometimes exceeds them.
    if (b.size() >= 4 && rng() % 2) {
      b[1] = 0x01;  // a usable frame type, so the length field is what decides
      const auto words = static_cast<uint16_t>(rng() % 130);
      b[2] = static_cast<uint8_t>(words);
      b[3] = static_cast<uint8_t>(words >> 8);
    }
    std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(b.size(), 1)]);
    if (!b.empty()) std::memcpy(copy.get(), b.data(), b.size());
    // 0 to 1199 bytes, odd values included, so the room is at times too small for a frame that is
    // otherwise valid.
    const size_t capacity = rng() % 1200;
    Guarded out(capacity);
    const int32_t r = d.DecodeVoice(copy.get(), static_cast<int32_t>(b.size()), out.bytes.data(), capacity);
    // ASSERT stops at the first failure instead of repeating it for thousands of rounds; the fixed
    // seed and the printed round lead back to the same frame.
    ASSERT_TRUE(out.GuardHolds()) << i;
    if (r == 0) {
      ASSERT_LE(static_cast<size_t>(d.PcmBytes()), capacity) << i;
    } else {
      ASSERT_EQ(d.PcmBytes(), 0) << i;
    }
  }
}

}  // namespace
