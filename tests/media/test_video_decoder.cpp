/*
 * Checks H.264 decoding picture by picture against a reference decode of the same access units,
 * comparing checksums of I420 bytes. A test opens a decoder for one picture size, feeds it units
 * in order and reads the result code, then the IDR flag, damage flag and order count of that call.
 * P pictures build on those decoded before, so a test that skips, damages or refuses a unit either
 * goes on from an IDR unit or reopens the decoder. Further tests cover the slice scanner, the
 * bounds of the decoding thread's settings, and pictures that are shared instead of copied.
 */
#include "media/decode/VideoDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "media/base/DecoderSlot.h"
#include "media/decode/QmThreadVDec.h"
#include "support/H264Reference.h"
#include "support/Streams.h"

using namespace media;
using namespace testsupport;

namespace {

// Width comes before height here and in SetPictureSize, but CVideoDecoder::Open takes height
// first. Swapping them still compiles, as both are int.
struct StreamCase {
  const char* name;
  int width;
  int height;
};

// The sizes must be those coded in the streams, because a picture of another size than the opened
// one is refused. Tests below also index unit 50 of both ch0 streams and expect IDR units at 0, 25
// and 50, so a replacement clip needs at least 51 units and the same spacing.
const StreamCase kStreams[] = {{"ch0_352x240.h264", 352, 240},
                               {"ch1_352x240.h264", 352, 240},
                               {"ch2_352x240.h264", 352, 240},
                               {"ch3_352x240.h264", 352, 240},
                               {"ch0_704x480.h264", 704, 480}};

// Outcome of one decode call. A positive result is the number of bytes written and a negative one
// is a code such as kNoPicture. The checksum stays 0 when there was no picture, so comparing it
// with a reference also exposes a failed decode.
struct Decoded {
  int32_t result = 0;
  int32_t idr = 0;
  int32_t damaged = 0;
  int32_t poc = 0;
  uint64_t checksum = 0;
};

// The picture info is read right after Decode, since it describes the latest call. Only the first
// d.result bytes are summed, so the buffer may be larger than the picture, as in the reopening
// test.
Decoded DecodeOne(CVideoDecoder& decoder, const Bytes& unit, size_t length, std::vector<uint8_t>& out) {
  Decoded d;
  d.result = decoder.Decode(unit.data(), static_cast<int>(length), out.data(), out.size());
  decoder.GetPictureInfo(&d.idr, &d.damaged, &d.poc);
  if (d.result > 0) d.checksum = Checksum(out.data(), static_cast<size_t>(d.result));
  return d;
}

}  // namespace

TEST(VideoDecoder, EveryUnitGivesLibavcodecsPictureWithIdrAndOrderCount) {
  for (const auto& c : kStreams) {
    SCOPED_TRACE(c.name);
    const auto units = LoadAccessUnits(c.name);
    const auto reference = ReferenceDecode(units);
    // One reference picture per unit is what lets index i pair a unit with its expected picture; a
    // decoder that delayed or dropped output would break the pairing.
    ASSERT_EQ(reference.size(), units.size());

    CVideoDecoder decoder;
    ASSERT_EQ(decoder.Open(c.height, c.width), 1);
    ASSERT_TRUE(decoder.HasHandle());
    // The buffer holds exactly one picture, 126720 bytes for 352x240, so the result can be
    // compared with out.size() directly.
    std::vector<uint8_t> out(I420PictureBytes(c.width, c.height));
    for (size_t i = 0; i < units.size(); ++i) {
      const Decoded d = DecodeOne(decoder, units[i].bytes, units[i].bytes.size(), out);
      ASSERT_EQ(d.result, static_cast<int32_t>(out.size())) << "unit " << i;
      EXPECT_EQ(d.checksum, Checksum(reference[i].bytes)) << "unit " << i;
      EXPECT_EQ(d.idr, units[i].key ? 1 : 0) << "unit " << i;
      EXPECT_EQ(d.damaged, 0) << "unit " << i;
      // No B-frames: order counts step by 2 from each IDR picture.
      EXPECT_EQ(d.poc, static_cast<int32_t>(2 * (i % 25))) << "unit " << i;
    }
  }
}

// Models trick play, where only units 0, 25 and 50 are fed. The reverse case starts a fresh
// decoder at unit 50, so each key unit must bring its own parameter sets and need no earlier
// picture. The order count is 0 each time, as 2 * (50 % 25) = 0.
TEST(VideoDecoder, KeyUnitsAloneDecodeForwardAndBackward) {
  const auto units = LoadAccessUnits("ch0_704x480.h264");
  const auto reference = ReferenceDecode(units);
  struct {
    const char* what;
    std::vector<size_t> order;
  } cases[] = {{"fast forward", {0, 25, 50}}, {"reverse", {50, 25, 0}}, {"step back and forth", {25, 0, 50, 25}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CVideoDecoder decoder;
    decoder.Open(480, 704);
    std::vector<uint8_t> out(I420PictureBytes(704, 480));
    for (size_t i : c.order) {
      const Decoded d = DecodeOne(decoder, units[i].bytes, units[i].bytes.size(), out);
      ASSERT_GT(d.result, 0) << "unit " << i;
      EXPECT_EQ(d.checksum, Checksum(reference[i].bytes)) << "unit " << i;
      EXPECT_EQ(d.idr, 1);
      EXPECT_EQ(d.poc, 0);
    }
  }
}

TEST(VideoDecoder, PictureOfAnotherSizeIsNoPictureAndNothingIsCopied) {
  const auto small = LoadAccessUnits("ch0_352x240.h264");
  const auto large = LoadAccessUnits("ch0_704x480.h264");
  struct {
    const char* what;
    int openWidth;
    int openHeight;
    const std::vector<AccessUnit>* units;
  } cases[] = {{"narrower stream than opened", 704, 480, &small},
               {"wider stream than opened", 352, 240, &large},
               {"default size, smaller stream", 704, 576, &small}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CVideoDecoder decoder;
    decoder.Open(c.openHeight, c.openWidth);
    // Twice the bytes of a 704x576 picture, more than either stream needs, so a refusal can only
    // come from the size mismatch and not from capacity. The 0xAB filler shows up any stray write.
    std::vector<uint8_t> out(I420PictureBytes(704, 576) * 2, 0xAB);
    for (size_t i = 0; i < 3; ++i) {
      const auto& unit = (*c.units)[i].bytes;
      EXPECT_EQ(decoder.Decode(unit.data(), static_cast<int>(unit.size()), out.data(), out.size()),
                CVideoDecoder::kNoPicture);
    }
    for (uint8_t b : out) ASSERT_EQ(b, 0xAB);
  }
}

// The same object goes from one stream to another of a different size in mid-stream. Reopening has
// to drop the old size and references, and the new stream then starts at its unit 0, an IDR unit.
TEST(VideoDecoder, SizeChangeByReopeningDecodesTheNewStream) {
  const auto small = LoadAccessUnits("ch1_352x240.h264");
  const auto large = LoadAccessUnits("ch0_704x480.h264");
  const auto smallRef = ReferenceDecode(small);
  const auto largeRef = ReferenceDecode(large);
  CVideoDecoder decoder;
  decoder.Open(240, 352);
  std::vector<uint8_t> out(I420PictureBytes(704, 480));
  for (size_t i = 0; i < 10; ++i) {
    const Decoded d = DecodeOne(decoder, small[i].bytes, small[i].bytes.size(), out);
    ASSERT_EQ(d.checksum, Checksum(smallRef[i].bytes));
  }
  decoder.Open(480, 704);
  EXPECT_EQ(decoder.Width(), 704);
  EXPECT_EQ(decoder.Height(), 480);
  for (size_t i = 0; i < 10; ++i) {
    const Decoded d = DecodeOne(decoder, large[i].bytes, large[i].bytes.size(), out);
    ASSERT_EQ(d.checksum, Checksum(largeRef[i].bytes)) << "unit " << i;
  }
}

TEST(VideoDecoder, DamagedUnitsNeverCrashAndAreFlagged) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  const auto reference = ReferenceDecode(units);
  struct {
    const char* what;
    size_t unit;
    bool flagged;  // expected to give a picture with the damaged flag
    // Takes its argument by value, so the loaded units stay intact for the later decodes. The
    // lambdas capture nothing, which is what lets them convert to a plain function pointer.
    Bytes (*damage)(Bytes);
  } cases[] = {
      {"P unit cut in half", 5, true, [](Bytes b) { b.resize(b.size() / 2); return b; }},
      {"P unit with flipped bits", 5, true,
       [](Bytes b) {
         // The first third is left alone, so the start code and headers still parse and the damage
         // falls in the slice data. From there every seventh byte has four of its bits flipped.
         for (size_t k = b.size() / 3; k < b.size(); k += 7) b[k] ^= 0x55;
         return b;
       }},
      {"IDR unit cut in half", 25, true, [](Bytes b) { b.resize(b.size() / 2); return b; }},
      {"start code and NAL header only", 5, false, [](Bytes b) { b.resize(5); return b; }},
      {"zeros", 5, false, [](Bytes b) { std::fill(b.begin(), b.end(), 0); return b; }},
      {"random bytes", 5, false,
       [](Bytes b) {
         // A fixed seed gives the same bytes on each run, so a failure can be repeated. The
         // uint32_t arithmetic wraps modulo 2^32, which is well defined for unsigned types.
         uint32_t x = 12345;
         for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
         return b;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CVideoDecoder decoder;
    decoder.Open(240, 352);
    std::vector<uint8_t> out(I420PictureBytes(352, 240));
    // Clean units first, so that the damaged one arrives with valid reference pictures and any
    // error comes from the damage alone.
    for (size_t i = 0; i < c.unit; ++i) ASSERT_GT(DecodeOne(decoder, units[i].bytes, units[i].bytes.size(), out).result, 0);
    const Bytes damaged = c.damage(units[c.unit].bytes);
    const Decoded d = DecodeOne(decoder, damaged, damaged.size(), out);
    // Flagged cases must still yield a picture. For the others both outcomes pass, no picture or a
    // picture marked damaged; only an unmarked picture fails.
    if (c.flagged) {
      EXPECT_GT(d.result, 0);
      EXPECT_EQ(d.damaged, 1);
    } else if (d.result > 0) {
      EXPECT_EQ(d.damaged, 1) << "a picture from garbage must say it is damaged";
    }
    // The next IDR unit brings the stream back exactly.
    const Decoded next = DecodeOne(decoder, units[50].bytes, units[50].bytes.size(), out);
    ASSERT_GT(next.result, 0);
    EXPECT_EQ(next.checksum, Checksum(reference[50].bytes));
    EXPECT_EQ(next.damaged, 0);
  }
}

TEST(VideoDecoder, StreamWithoutParameterSetsGivesNoPicture) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  CVideoDecoder decoder;
  decoder.Open(240, 352);
  std::vector<uint8_t> out(I420PictureBytes(352, 240), 0xCD);
  // Starting at 1 skips the IDR unit that carries the parameter sets. Only the sign of the result
  // is checked, so any of the negative codes will do.
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_LT(decoder.Decode(units[i].bytes.data(), static_cast<int>(units[i].bytes.size()), out.data(), out.size()), 0);
  }
  for (uint8_t b : out) ASSERT_EQ(b, 0xCD);
}

TEST(VideoDecoder, EmptyCallAnswersNoPictureAndLeavesTheDecoderUsable) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  const auto reference = ReferenceDecode(units);
  CVideoDecoder decoder;
  decoder.Open(240, 352);
  std::vector<uint8_t> out(I420PictureBytes(352, 240));
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_GT(DecodeOne(decoder, units[i].bytes, units[i].bytes.size(), out).result, 0);
    // The call after every accepted picture: no picture, and it must not put
    // the decoder into draining.
    EXPECT_EQ(decoder.Decode(nullptr, 0, nullptr, 0), CVideoDecoder::kNoPicture);
    // The second form of an empty call: valid pointers but a length of 0. It has to behave just
    // like the null one.
    EXPECT_EQ(decoder.Decode(units[i].bytes.data(), 0, out.data(), out.size()), CVideoDecoder::kNoPicture);
  }
  // Unit 6 is not a key unit, so it matches its reference only if the twelve empty calls left the
  // earlier pictures in place.
  const Decoded d = DecodeOne(decoder, units[6].bytes, units[6].bytes.size(), out);
  ASSERT_GT(d.result, 0);
  EXPECT_EQ(d.checksum, Checksum(reference[6].bytes));
}

TEST(VideoDecoder, TooSmallCapacityGivesNoPictureAndCopiesNothing) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  const auto reference = ReferenceDecode(units);
  const size_t need = I420PictureBytes(352, 240);
  CVideoDecoder decoder;
  decoder.Open(240, 352);
  std::vector<uint8_t> out(need, 0x5A);
  for (size_t capacity : {size_t{0}, size_t{1}, need / 2, need - 1}) {
    SCOPED_TRACE(capacity);
    // Reopened for each capacity so that unit 0 always meets a fresh decoder and one refusal can't
    // affect the next. The capacities are 0, 1, 63360 and 126719, the last one byte short of a
    // picture.
    decoder.Open(240, 352);
    EXPECT_EQ(decoder.Decode(units[0].bytes.data(), static_cast<int>(units[0].bytes.size()), out.data(), capacity),
              CVideoDecoder::kNoPicture);
    for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
  }
  decoder.Open(240, 352);
  ASSERT_EQ(decoder.Decode(units[0].bytes.data(), static_cast<int>(units[0].bytes.size()), out.data(), need),
            static_cast<int32_t>(need));
  EXPECT_EQ(Checksum(out), Checksum(reference[0].bytes));
}

TEST(VideoDecoder, WithoutHandleEveryDecodeAnswersMinus3) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  std::vector<uint8_t> out(I420PictureBytes(352, 240));
  struct {
    const char* what;
    int width;  // 0: never opened
    int height;
  } cases[] = {{"never opened", 0, 0}, {"zero width", 0, 240}, {"odd height", 352, 241},
               {"too wide", 4098, 240}, {"negative", -352, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CVideoDecoder decoder;
    // Only the row with both values 0 skips Open; zero width with height 240 still calls it. Open
    // answers 1 even for a size it refuses, so HasHandle is what tells a caller whether decoding
    // can work.
    if (c.width != 0 || c.height != 0) {
      EXPECT_EQ(decoder.Open(c.height, c.width), 1);
    }
    EXPECT_FALSE(decoder.HasHandle());
    EXPECT_EQ(decoder.Decode(units[0].bytes.data(), static_cast<int>(units[0].bytes.size()), out.data(), out.size()),
              CVideoDecoder::kNoHandle);
    // The missing handle takes precedence over empty input, which would otherwise answer
    // kNoPicture.
    EXPECT_EQ(decoder.Decode(nullptr, 0, nullptr, 0), CVideoDecoder::kNoHandle);
  }
}

// The low five bits of a NAL header give its type: 0x65 is 5, an IDR slice, while 0x41 and 0x21
// are 1, a non-IDR slice. Types 6, 7 and 8 (SEI, SPS, PPS) are passed over. In the first row the
// headers sit at 4, 10 and 15, so the answer is 15.
TEST(VideoDecoder, IdrIsFoundByTheFirstSliceType) {
  struct {
    const char* what;
    Bytes bytes;
    bool idr;
    size_t firstSlice;  // offset of its NAL header; the length when none
  } cases[] = {
      {"SPS, PPS, IDR slice", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 0x88}, true, 15},
      {"three-byte start code", {0, 0, 1, 0x65, 0x88}, true, 3},
      {"non-IDR slice", {0, 0, 0, 1, 0x41, 0x9A}, false, 4},
      {"SEI then non-IDR slice", {0, 0, 0, 1, 0x06, 5, 0, 0, 1, 0x21, 0x9A}, false, 9},
      {"no slice at all", {0, 0, 0, 1, 0x67, 1, 2}, false, 7},
      {"cut start code", {0, 0, 1}, false, 3},
      {"empty", {}, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccessUnitHasIdr(c.bytes.data(), c.bytes.size()), c.idr) << c.what;
    EXPECT_EQ(FirstSliceOffset(c.bytes.data(), c.bytes.size()), c.firstSlice) << c.what;
  }
  EXPECT_FALSE(AccessUnitHasIdr(nullptr, 10));
  // Null data is treated like data without a slice: the given length comes back and nothing is
  // read.
  EXPECT_EQ(FirstSliceOffset(nullptr, 10), 10u);
}

// The parser is handed a unit only up to a little past its first slice: what
// comes before that slice, however long, must still all reach it.
TEST(VideoDecoder, LongNalUnitsBeforeTheSliceKeepTheOrderCount) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  const auto reference = ReferenceDecode(units);
  // An SEI of unregistered user data (type 5): a 16-byte UUID and 6000 bytes
  // that hold no zero, so that no start code or escape can appear.
  Bytes sei = {0, 0, 0, 1, 0x06, 0x05};
  const size_t payload = 16 + 6000;
  // An SEI size is coded as a run of 0xFF bytes, each worth 255, and a final byte below 255. For
  // 6016 that is 23 times 0xFF (5865) and then 151. A size divisible by 255 would still need a
  // final 0, which is why the test is left < 255.
  for (size_t left = payload; ; left -= 255) {
    if (left < 255) {
      sei.push_back(static_cast<uint8_t>(left));
      break;
    }
    sei.push_back(0xFF);
  }
  sei.insert(sei.end(), payload, 0x5A);
  sei.push_back(0x80);  // stop bit
  CVideoDecoder decoder;
  ASSERT_EQ(decoder.Open(240, 352), 1);
  std::vector<uint8_t> out(I420PictureBytes(352, 240));
  for (size_t i = 0; i < units.size(); ++i) {
    const Bytes& unit = units[i].bytes;
    const size_t slice = FirstSliceOffset(unit.data(), unit.size());
    // Guards the subtraction below: slice is unsigned, so an offset under 3 would wrap to a huge
    // value.
    ASSERT_GE(slice, 3u) << "unit " << i;
    // In before the slice's start code (a zero before it, if any, stays with the NAL unit before).
    const auto at = unit.begin() + static_cast<std::ptrdiff_t>(slice - 3);
    // Rebuilds the unit as the bytes before the slice, the SEI, then the slice with its start
    // code. With a header at offset 4 the cut falls at 1. Picture, IDR flag and order count must
    // come out as if the SEI weren't there.
    Bytes padded(unit.begin(), at);
    padded.insert(padded.end(), sei.begin(), sei.end());
    padded.insert(padded.end(), at, unit.end());
    const Decoded d = DecodeOne(decoder, padded, padded.size(), out);
    ASSERT_EQ(d.result, static_cast<int32_t>(out.size())) << "unit " << i;
    EXPECT_EQ(d.checksum, Checksum(reference[i].bytes)) << "unit " << i;
    EXPECT_EQ(d.idr, units[i].key ? 1 : 0) << "unit " << i;
    EXPECT_EQ(d.poc, static_cast<int32_t>(2 * (i % 25))) << "unit " << i;
  }
}

// Width and height must each be even and from 2 to 4096, and the slot count from 1 to 16; 1 means
// accepted and 0 refused. The bad slot counts go first, which also shows that a refusal doesn't
// block a later valid setting.
TEST(VideoDecoderThread, PictureSizesOutsideTheBoundsAreRefused) {
  CQmThreadVDec thread;
  struct {
    int width;
    int height;
    int32_t result;
  } cases[] = {{704, 576, 1}, {352, 240, 1}, {4096, 4096, 1}, {2, 2, 1},   {0, 480, 0},
               {704, 0, 0},   {703, 480, 0}, {704, 481, 0},   {4098, 480, 0}, {704, 4098, 0},
               {65535, 65535, 0}, {-704, 480, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(thread.SetPictureSize(c.width, c.height), c.result) << c.width << "x" << c.height;
  }
  for (int count : {0, -1, 17}) EXPECT_EQ(thread.SetSlotCount(count), 0) << count;
  for (int count : {1, 2, 16}) EXPECT_EQ(thread.SetSlotCount(count), 1) << count;
}

// No slot count is set and the thread is never started, so each call must answer 0 instead of
// touching slots or waiting for a thread. Stop has no result to check; it only has to return.
TEST(VideoDecoderThread, SlotOperationsWithoutSlotsAnswerZero) {
  CQmThreadVDec thread;
  EXPECT_EQ(thread.ReleaseSlot(), 0);
  EXPECT_EQ(thread.DropOldestIfBacklog(), 0);
  EXPECT_EQ(thread.ClearSlots(), 0);
  EXPECT_EQ(thread.DropSlotsByTime(0, 1), 0);
  VideoSlotView view;
  EXPECT_EQ(thread.PeekReadSlot(&view), 0);
  EXPECT_EQ(thread.SlotCount(), 0);
  EXPECT_TRUE(thread.IsSuspended());
  EXPECT_EQ(thread.Resume(), 0);
  EXPECT_EQ(thread.Suspend(), 0);
  thread.Stop();
}

TEST(VideoDecoder, SharedPicturesMatchTheCopiesAndOutliveLaterDecodesAndTheDecoder) {
  for (const auto& c : kStreams) {
    SCOPED_TRACE(c.name);
    const auto units = LoadAccessUnits(c.name);
    const auto reference = ReferenceDecode(units);
    ASSERT_EQ(reference.size(), units.size());
    // Declared outside the decoder's scope so that the pictures outlive it. Each one has to keep
    // its own pixels alive through its owner, and no later decode may reuse them.
    std::vector<SharedPicture> held;
    {
      CVideoDecoder decoder;
      ASSERT_EQ(decoder.Open(c.height, c.width), 1);
      for (const auto& unit : units) {
        SharedPicture picture;
        ASSERT_EQ(decoder.DecodeShared(unit.bytes.data(), static_cast<int>(unit.bytes.size()), &picture),
                  static_cast<int32_t>(I420PictureBytes(c.width, c.height)));
        ASSERT_TRUE(picture.owner);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        // Tight means the three planes lie back to back without row padding. For 352x240, U starts
        // 84480 bytes after Y, and V another 21120 after U.
        if (picture.tight) {
          EXPECT_EQ(picture.planes[1], picture.planes[0] + c.width * c.height);
          EXPECT_EQ(picture.planes[2], picture.planes[1] + c.width * c.height / 4);
        }
        // Where rows of the picture's own width suit this CPU, D1 pictures come without a copy.
        if (c.width == 704 && 704 % (2 * static_cast<int>(av_cpu_max_align())) == 0) {
          EXPECT_TRUE(picture.tight);
        }
        held.push_back(std::move(picture));
      }
      // An empty call must leave the picture without an owner, so a caller can't mistake it for a
      // decoded one.
      SharedPicture none;
      EXPECT_EQ(decoder.DecodeShared(nullptr, 0, &none), CVideoDecoder::kNoPicture);
      EXPECT_FALSE(none.owner);
    }
    // Every picture, held across all later decodes and the decoder's end, is
    // still the one libavcodec decoded.
    std::vector<uint8_t> out(I420PictureBytes(c.width, c.height));
    // The decoder is gone by now, so a matching checksum shows that the pixels belong to the held
    // picture.
    for (size_t i = 0; i < held.size(); ++i) {
      ASSERT_EQ(CopyI420(held[i], c.width, c.height, out.data(), out.size()), static_cast<int32_t>(out.size()));
      EXPECT_EQ(Checksum(out), Checksum(reference[i].bytes)) << "picture " << i;
    }
    // The copy refuses what does not fit.
    EXPECT_EQ(CopyI420(held[0], c.width, c.height, out.data(), out.size() - 1), CVideoDecoder::kNoPicture);
    // The capacity passed is doubled so that it can't be the cause of the refusal; the width of
    // 354 against the picture's 352 or 706 against 704 must be.
    EXPECT_EQ(CopyI420(held[0], c.width + 2, c.height, out.data(), out.size() * 2), CVideoDecoder::kNoPicture);
    EXPECT_EQ(CopyI420(SharedPicture{}, c.width, c.height, out.data(), out.size()), CVideoDecoder::kNoPicture);
  }
}
