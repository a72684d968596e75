/*
 * Pins the frame header rules with literal expected values: the check byte that seals a header,
 * the verdicts on a record's lengths and channel, and the small mappings from flags, types, masks
 * and units. Header cases start from a sealed header, change fields outside the seal, and pass
 * either the struct or its raw bytes to the function under test. The verdict table and the wrap
 * test both rest on a header of 32 bytes, so record lengths below that are refused and a payload
 * may take up at most frameLength - 32.
 */
#include "media/base/FrameHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace media;

namespace {

// Sealing comes last because the check byte is derived from the timestamp. Callers may change
// other fields afterwards, but a new timestamp needs a new seal. The default lengths fit exactly:
// 32 header bytes + 32 payload bytes = 64.
FrameHeader SealedHeader(uint64_t timestamp, uint32_t frameLength = 64, uint32_t payloadLength = 32) {
  FrameHeader h{};
  h.frameLength = frameLength;
  h.payloadLength = payloadLength;
  h.timestamp = timestamp;
  SealFrameHeader(h);
  return h;
}

// The extra bytes are zeros that take the place of a payload behind the header.
std::vector<uint8_t> Bytes(const FrameHeader& h, size_t extra = 0) {
  std::vector<uint8_t> b(sizeof h + extra);
  std::memcpy(b.data(), &h, sizeof h);
  return b;
}

}  // namespace

TEST(FrameCheckByte, KnownVectors) {
  const uint8_t zeros[8] = {};
  const uint8_t counting[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight zero bytes give 0xDB rather than 0, so a header that is zero throughout does not pass as
  // sealed. Only an empty input gives 0.
  EXPECT_EQ(ComputeFrameCheck(zeros, 8), 0xDB);
  EXPECT_EQ(ComputeFrameCheck(counting, 8), 0x13);
  EXPECT_EQ(ComputeFrameCheck(counting, 0), 0x00);
}

TEST(Crc16X25, CheckValueOfTheStandardString) {
  // One input pins all the parameters at once: bit order, start value and final inversion each
  // change the result.
  const char* s = "123456789";
  EXPECT_EQ(Crc16X25(reinterpret_cast<const uint8_t*>(s), 9), 0x906E);
}

TEST(FrameHeaderCheck, SealedHeaderWithZeroTimestampCarries0xDB) {
  FrameHeader h = SealedHeader(0);
  // The same value as for the eight zero bytes above, as the timestamp is eight bytes long. The
  // marker comes from sealing too, since SealedHeader never sets it.
  EXPECT_EQ(h.check, 0xDB);
  EXPECT_EQ(h.marker, 0x50);
  EXPECT_TRUE(FrameHeaderSealed(h));
}

TEST(FrameHeaderCheck, FieldsOutsideTheTimestampDoNotBreakTheSeal) {
  FrameHeader h = SealedHeader(123456789);
  // A damaged length or channel gets past the seal, so it has to be caught by the range checks in
  // CheckFrameHeader. One flipped timestamp bit is enough to break the seal.
  h.frameLength = 999;
  h.channel = 3;
  h.flags = 7;
  h.width = 704;
  h.height = 480;
  EXPECT_TRUE(FrameHeaderSealed(h));
  h.timestamp ^= 1;
  EXPECT_FALSE(FrameHeaderSealed(h));
}

struct CheckCase {
  const char* name;
  uint32_t frameLength;
  uint32_t payloadLength;
  uint8_t channel;
  // The byte count the function is told about, not the size of the buffer.
  uint64_t available;
  bool breakSeal;
  FrameCheck expected;
};

class FrameHeaderCheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FrameHeaderCheckTable, Classifies) {
  const CheckCase& c = GetParam();
  FrameHeader h = SealedHeader(1'700'000'000'123'456ull, c.frameLength, c.payloadLength);
  h.channel = c.channel;
  // XOR with a non-zero value always changes the byte, so the seal is sure to be broken.
  if (c.breakSeal) h.check ^= 0x55;
  // 32 + 200 = 232 bytes, the largest count any row claims, so no row invites a read past the
  // buffer.
  auto bytes = Bytes(h, 200);
  FrameHeader out{};
  EXPECT_EQ(CheckFrameHeader(bytes.data(), c.available, &out), c.expected) << c.name;
}

// Rows sit on both sides of each limit: 32 + 68 = 100 fits and 32 + 69 does not, channel 15 passes
// and 16 fails. For the payload 0xFFFFFFFF a 32-bit sum with 32 would wrap to 31 and seem to fit
// in 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameHeaderCheckTable,
    ::testing::Values(
        CheckCase{"payload exactly fills the record", 100, 68, 0, 100, false, FrameCheck::Ok},
        CheckCase{"empty payload", 32, 0, 15, 32, false, FrameCheck::Ok},
        CheckCase{"broken check byte", 100, 68, 0, 232, true, FrameCheck::NotAFrame},
        CheckCase{"fewer than 32 bytes at hand", 100, 68, 0, 31, false, FrameCheck::NotAFrame},
        CheckCase{"frameLength 0", 0, 0, 0, 232, false, FrameCheck::TooShort},
        CheckCase{"frameLength 31", 31, 0, 0, 232, false, FrameCheck::TooShort},
        CheckCase{"record runs past the bytes at hand", 101, 68, 0, 100, false, FrameCheck::Truncated},
        CheckCase{"payload one byte beyond the record", 100, 69, 0, 232, false, FrameCheck::BadPayload},
        CheckCase{"payload far beyond", 100, 0xFFFFFFFF, 0, 232, false, FrameCheck::BadPayload},
        CheckCase{"channel 16", 100, 68, 16, 232, false, FrameCheck::BadChannel},
        CheckCase{"channel 255", 100, 68, 255, 232, false, FrameCheck::BadChannel}),
    [](const auto& info) {
      // GoogleTest takes no spaces in these names, so "channel 16" becomes "channel_16". Rows need
      // names that still differ after this replacement.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(FrameHeaderCheck, LargeLengthsDoNotWrap) {
  // 0xFFFFFFF0 + anything must not wrap to a small number.
  FrameHeader h = SealedHeader(5, 0xFFFFFFF0u, 0xFFFFFFD0u);
  // Only the 32 header bytes exist, so the check must not touch the payload it is told of.
  // 0xFFFFFFD0 + 32 is exactly 0xFFFFFFF0, hence Ok; one byte fewer at hand gives Truncated.
  auto bytes = Bytes(h);
  EXPECT_EQ(CheckFrameHeader(bytes.data(), 0x1'0000'0000ull, nullptr), FrameCheck::Ok);
  EXPECT_EQ(CheckFrameHeader(bytes.data(), 0xFFFFFFEFull, nullptr), FrameCheck::Truncated);
}

TEST(FrameKindRules, FlagsGiveKinds) {
  struct {
    uint8_t flags;
    int kind;
    bool key;
    uint8_t infoType;
  } cases[] = {
      {0x00, kKindVideo, false, 1}, {0x02, kKindVideo, true, 1}, {0x01, kKindAudio, false, 2},
      {0x03, kKindAudio, false, 2}, {0x04, kKindData, false, 3}, {0x05, kKindData, false, 3},
      {0xFA, kKindVideo, true, 1},
  };
  // Bit 2 outranks bit 0 (0x05 is data), and the key bit counts for video only (0x03 is audio and
  // no key). 0xFA has the low bits 010, so it is a key picture and its upper bits are ignored.
  for (const auto& c : cases) {
    FrameHeader h = SealedHeader(1);
    h.flags = c.flags;
    EXPECT_EQ(FrameKind(h), c.kind) << int(c.flags);
    EXPECT_EQ(IsKeyFrame(h), c.key) << int(c.flags);
    FrameInfo info;
    FrameInfoFromHeader(&info, h);
    EXPECT_EQ(info.type, c.infoType);
  }
}

TEST(FrameInfoRules, CopiesEveryFieldAndEndsWithASpace) {
  FrameHeader h = SealedHeader(1'234'567, 500, 400);
  h.channel = 9;
  h.streamByte = 0xAB;
  h.aux = 0xBEEF;
  h.flags = kFlagKey;
  h.width = 352;
  h.height = 240;
  // A negative value shows that the sign survives the copy.
  h.timeZone = -20;
  FrameInfo i;
  ASSERT_EQ(FrameInfoFromHeader(&i, h), 1);
  EXPECT_EQ(i.frameLength, 500u);
  EXPECT_EQ(i.payloadLength, 400u);
  EXPECT_EQ(i.timestamp, 1'234'567u);
  EXPECT_EQ(i.channel, 9);
  EXPECT_EQ(i.streamByte, 0xAB);
  EXPECT_EQ(i.key, 1);
  EXPECT_EQ(i.aux, 0xBEEFu);
  EXPECT_EQ(i.width, 352);
  EXPECT_EQ(i.height, 240);
  EXPECT_EQ(i.timeZone, -20);
  EXPECT_EQ(i.trailer, 0x20);
}

TEST(FormatFamilies, TypesSelectCodecOrRefuse) {
  struct {
    uint16_t type;
    int codec;
  } cases[] = {{0, -1},   {100, -1},  {500, -1},  {501, kAudioCodecAac}, {600, kAudioCodecAac},
               {601, -1}, {800, -1},  {801, kAudioCodecVoice},          {900, kAudioCodecVoice},
               {1000, kAudioCodecVoice}, {1001, -1}, {65535, -1}};
  // The cases lie on both sides of each range edge. A family ends on the round hundred: 600 still
  // belongs to 5, and 601 opens 6.
  for (const auto& c : cases) EXPECT_EQ(AudioCodecForRecorderType(c.type), c.codec) << c.type;
  EXPECT_EQ(FormatFamily(0), 0);
  EXPECT_EQ(FormatFamily(600), 5);
  EXPECT_EQ(FormatFamily(601), 6);
}

TEST(ChannelCountRules, RaisedFromTheMaskAndCappedAt16) {
  struct {
    uint8_t video, audio;
    uint16_t mask;
    int expectVideo, expectAudio;
  } cases[] = {
      {4, 4, 0x0100, 16, 16}, {4, 1, 0x0010, 8, 8},   {4, 2, 0x000F, 4, 2},   {16, 16, 0x0001, 16, 16},
      {0, 0, 0x0000, 0, 0},   {0, 0, 0x0001, 4, 4},   {200, 200, 0x0001, 16, 16}, {4, 250, 0x0003, 4, 16},
      {8, 8, 0x8000, 16, 16},
  };
  // The highest mask bit asks for 4, 8 or 16 channels: bit 4 (0x0010) gives 8, bit 8 (0x0100)
  // gives 16. Audio rises from 1 to 8 along with video there, but stays at 2 under 0x000F, where 4
  // video channels already suffice.
  for (const auto& c : cases) {
    const ChannelCounts got = AdjustChannelCounts(c.video, c.audio, c.mask);
    EXPECT_EQ(got.video, c.expectVideo) << int(c.video) << " mask " << c.mask;
    EXPECT_EQ(got.audio, c.expectAudio) << int(c.audio) << " mask " << c.mask;
  }
}

TEST(UnitArithmetic, BlocksAndOffsets) {
  // Blocks hold 128 units counted from 1, so 128 closes block 0 and 129 opens block 1; unit 0
  // falls into block 0 as well.
  EXPECT_EQ(UnitToBlock(0), 0);
  EXPECT_EQ(UnitToBlock(1), 0);
  EXPECT_EQ(UnitToBlock(128), 0);
  EXPECT_EQ(UnitToBlock(129), 1);
  EXPECT_EQ(UnitToBlock(256), 1);
  EXPECT_EQ(UnitToBlock(257), 2);
  // Offsets of units beyond 4 GiB stay exact.
  EXPECT_EQ(UnitOffset(70000), 70000ull * 65536ull);
  // A 70,000-byte record at offset 0 of unit 5 runs into unit 6 and the scan
  // of unit 6 goes on at 4,464.
  const uint64_t end = UnitOffset(5) + 70000;
  // 5 * 65536 + 70000 = 397680, which is 6 * 65536 + 4464.
  EXPECT_EQ(end / kUnitSize, 6u);
  EXPECT_EQ(end % kUnitSize, 4464u);
}

TEST(PictureSizes, BoundsAndParity) {
  EXPECT_TRUE(IsValidPictureSize(704, 480));
  EXPECT_TRUE(IsValidPictureSize(4096, 4096));
  EXPECT_TRUE(IsValidPictureSize(2, 2));
  EXPECT_FALSE(IsValidPictureSize(0, 480));
  EXPECT_FALSE(IsValidPictureSize(703, 480));
  EXPECT_FALSE(IsValidPictureSize(704, 481));
  // 4098 and -704 are even, so only the bounds can refuse them.
  EXPECT_FALSE(IsValidPictureSize(4098, 480));
  EXPECT_FALSE(IsValidPictureSize(-704, 480));
}
