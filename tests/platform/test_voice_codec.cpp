/*
 * Feeds ADPCM voice frames to VoiceDecoderState and checks the result code, sample count and PCM
 * that come back. Frames go through the Decode helper, apart from two direct calls with null
 * pointers, and it puts guard samples behind the output so that a stray write fails whichever test
 * caused it. Expected samples come from hand computation, from a reference decoder and from the
 * speech the fixture was encoded from. A state has to be Reset to the supported codec before it
 * decodes; the VoiceCodec fixture does so in SetUp, the other tests do it themselves.
 */
#include "platform/VoiceCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "support/AudioOracle.h"
#include "support/VoiceFixture.h"

using namespace platform;
using testsupport::Bytes;
using testsupport::MakeVoiceFrame;

namespace {

// An output sample still holding this value counts as untouched, so a tail cleared to zero is
// caught as well as stray decoded samples.
constexpr int16_t kGuard = 0x5A5A;

struct Decoded {
  // Both start at -1 so that a value DecodeFrame fails to set shows: a refused frame has to report
  // 0 samples, not leave the count alone.
  int32_t result = -1;
  int samples = -1;
  std::vector<int16_t> pcm;
};

// Decodes into a buffer with room for `capacity` samples followed by guard
// samples, and checks that nothing beyond what was decoded was written.
Decoded Decode(VoiceDecoderState& state, const Bytes& frame, size_t capacity = 480, size_t bytes = SIZE_MAX) {
  // The 16 extra samples lie beyond the capacity told to the decoder but inside the vector, so a
  // short overrun lands where the loop below can see it.
  std::vector<int16_t> out(capacity + 16, kGuard);
  Decoded d;
  // SIZE_MAX stands for the whole frame. A smaller count presents a cut-off frame while the vector
  // still holds the rest.
  d.result = state.DecodeFrame(frame.data(), bytes == SIZE_MAX ? frame.size() : bytes, out.data(), capacity, &d.samples);
  // Starts at the reported count, not at the capacity: with room for 159 samples and 0 reported,
  // all 175 entries must still be guards.
  for (size_t i = static_cast<size_t>(std::max(d.samples, 0)); i < out.size(); ++i) {
    EXPECT_EQ(out[i], kGuard) << "written past the decoded samples at " << i;
    if (out[i] != kGuard) break;
  }
  d.pcm.assign(out.begin(), out.begin() + std::max(d.samples, 0));
  return d;
}

class VoiceCodec : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(state.Reset(kVoiceCodecImaDvi4), kVoiceOk); }
  VoiceDecoderState state;
};

}  // namespace

// Samples worked out by hand from the IMA step and index tables (shift-add
// reconstruction, high nibble first, the header's value itself not output).
TEST_F(VoiceCodec, DecodesHandComputedBlocks) {
  struct Case {
    const char* name;
    int16_t predicted;
    uint8_t index;
    Bytes codes;
    std::vector<int16_t> expected;
  };
  // In the first case the step is 7, so code 7 adds 0 + 7 + 3 + 1 = 11; the index rises to step 16
  // and code 0 adds 16 / 8 = 2, giving 13. In the last, code 7 would add 61436 and is held at
  // 32767; code F then takes 61436 off, giving -28669.
  const Case cases[] = {
      {"from silence", 0, 0, {0x70, 0x8F}, {11, 13, 12, -11}},
      {"negative little-endian predictor", -300, 10, {0x3C, 0x00}, {-285, -304, -302, -300}},
      {"clamped at both ends", 32760, 88, {0x7F, 0xF0}, {32767, -28669, -32768, -28673}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(state, MakeVoiceFrame(c.predicted, c.index, c.codes));
    EXPECT_EQ(d.result, kVoiceOk);
    EXPECT_EQ(d.pcm, c.expected);
  }
}

TEST_F(VoiceCodec, StepIndexBeyondTheTableIsTakenAsItsLastEntry) {
  const Bytes codes = {0x7F, 0xF0, 0x12, 0x34};
  const Decoded atEnd = Decode(state, MakeVoiceFrame(100, 88, codes));
  ASSERT_EQ(atEnd.result, kVoiceOk);
  // The index byte can hold up to 255 while the step table ends at 88, so the decoder has to limit
  // it before the first lookup.
  for (uint8_t index : {89, 127, 200, 255}) {
    SCOPED_TRACE(static_cast<int>(index));
    const Decoded d = Decode(state, MakeVoiceFrame(100, index, codes));
    EXPECT_EQ(d.result, kVoiceOk);
    EXPECT_EQ(d.pcm, atEnd.pcm);
  }
}

// Every frame of the fixture against libavcodec's IMA decoder of the same
// block in the SMJPEG layout: exact.
TEST_F(VoiceCodec, FixtureMatchesLibavcodecExactly) {
  const auto frames = testsupport::LoadVoiceFrames();
  ASSERT_EQ(frames.size(), 150u);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<int16_t> reference = testsupport::DecodeVoiceReference(frames[i]);
    ASSERT_EQ(reference.size(), 160u);
    // The state is not reset between frames: each block brings its own predictor and index, so no
    // frame depends on the one before.
    const Decoded d = Decode(state, frames[i]);
    ASSERT_EQ(d.result, kVoiceOk);
    ASSERT_EQ(d.pcm, reference);
  }
}

TEST_F(VoiceCodec, RefusesMalformedFramesWithoutWriting) {
  Bytes good = MakeVoiceFrame(0, 0, Bytes(80, 0x17));  // 00 01 2A 00: 160 samples
  ASSERT_EQ(good.size(), 88u);
  auto with = [&](size_t at, uint8_t v) {
    Bytes f = good;
    f[at] = v;
    return f;
  };
  struct Case {
    const char* name;
    Bytes frame;
    size_t bytes;     // bytes at hand
    size_t capacity;  // output samples
    int32_t expected;
  };
  // The order of the checks shows in the codes: under two bytes is a bad header, three bytes
  // already a bad length. Setting the high byte makes the length 0x012A = 298 words, past the
  // limit of 122.
  const Case cases[] = {
      {"empty", good, 0, 480, kVoiceErrBadHeader},
      {"one byte", good, 1, 480, kVoiceErrBadHeader},
      {"type byte 0x00", with(1, 0x00), 88, 480, kVoiceErrBadHeader},
      {"type byte 0x02", with(1, 0x02), 88, 480, kVoiceErrBadHeader},
      {"type byte 0x03", with(1, 0x03), 88, 480, kVoiceErrBadHeader},
      {"header cut short", good, 3, 480, kVoiceErrBadLength},
      {"length 0", with(2, 0), 88, 480, kVoiceErrBadLength},
      {"length 123", with(2, 123), 88, 480, kVoiceErrBadLength},
      {"length high byte set", with(3, 1), 88, 480, kVoiceErrBadLength},
      {"payload shorter than its length", good, 87, 480, kVoiceErrBadLength},
      {"payload of only the header", good, 8, 480, kVoiceErrBadLength},
      {"output one sample short", good, 88, 159, kVoiceErrNoOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(state, c.frame, c.capacity, c.bytes);
    EXPECT_EQ(d.result, c.expected);
    EXPECT_EQ(d.samples, 0);
  }
  int samples = -1;
  // Both pointers are null here, and the missing frame is what gets reported.
  EXPECT_EQ(state.DecodeFrame(nullptr, 88, nullptr, 0, &samples), kVoiceErrNoFrame);
  EXPECT_EQ(state.DecodeFrame(good.data(), good.size(), nullptr, 480, &samples), kVoiceErrNoOutput);
  EXPECT_EQ(samples, 0);
}

TEST_F(VoiceCodec, AcceptsEveryLengthUpTo122AndTheOtherTypeBits) {
  // Two words are the block header and each further word holds four samples: 42 words give 160,
  // and 122 give 480, which just fills the default capacity.
  for (int words : {1, 2, 3, 42, 122}) {
    SCOPED_TRACE(words);
    Bytes frame = MakeVoiceFrame(5, 3, Bytes(words > 2 ? (words - 2) * 2 : 0, 0x21));
    frame[2] = static_cast<uint8_t>(words);
    // MakeVoiceFrame adds a whole block header, so the one-word frame is made by overwriting the
    // count and cutting the end.
    frame.resize(VoiceFrameBytes(words));
    const Decoded d = Decode(state, frame);
    EXPECT_EQ(d.result, kVoiceOk);
    EXPECT_EQ(d.samples, VoiceFrameSamples(words));
  }
  Bytes frame = MakeVoiceFrame(5, 3, Bytes(4, 0x21));
  frame[1] = 0xFD;  // only bits 0 and 1 name the frame type
  EXPECT_EQ(Decode(state, frame).result, kVoiceOk);
}

TEST(VoiceCodecState, NeedsAResetForItsOneCodecType) {
  VoiceDecoderState state;
  const Bytes frame = MakeVoiceFrame(0, 0, Bytes(4, 0x11));
  EXPECT_EQ(Decode(state, frame).result, kVoiceErrNoState);
  EXPECT_EQ(state.Reset(1), kVoiceErrCodecNotSupported);
  // The refused Reset must not leave the state usable.
  EXPECT_EQ(Decode(state, frame).result, kVoiceErrNoState);
  EXPECT_EQ(state.Reset(kVoiceCodecImaDvi4), kVoiceOk);
  EXPECT_EQ(Decode(state, frame).result, kVoiceOk);
  EXPECT_EQ(&SharedVoiceState(), &SharedVoiceState());
}

// The committed fixture is what the test encoder makes of the speech input,
// and decodes back close to that input. DVR_WRITE_VOICE_FIXTURE=1 rewrites it.
TEST(VoiceFixture, IsTheEncodingOfTheSpeechInput) {
  const std::vector<int16_t> speech = testsupport::LoadPcm16(testsupport::kVoiceFixtureSource);
  ASSERT_EQ(speech.size(), 24000u);
  const std::vector<Bytes> encoded = testsupport::EncodeVoiceFrames(speech, 160);
  Bytes joined;
  for (const Bytes& f : encoded) joined.insert(joined.end(), f.begin(), f.end());
  const std::string path = testsupport::DataPath(testsupport::kVoiceFixtureName);
  // Rewriting comes before the comparison, so such a run still checks what reached the disk.
  if (const char* write = std::getenv("DVR_WRITE_VOICE_FIXTURE"); write && std::string(write) == "1") {
    // The temporary stream closes at the end of this statement, before ReadFileBytes opens the
    // same path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(joined.data()),
                                                static_cast<std::streamsize>(joined.size()));
  }
  ASSERT_EQ(testsupport::ReadFileBytes(path), joined);
  ASSERT_EQ(encoded.size(), 150u);
  EXPECT_EQ(Bytes(encoded[0].begin(), encoded[0].begin() + 4), (Bytes{0x00, 0x01, 0x2A, 0x00}));

  VoiceDecoderState state;
  ASSERT_EQ(state.Reset(kVoiceCodecImaDvi4), kVoiceOk);
  double signal = 0, noise = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const Decoded d = Decode(state, encoded[i]);
    ASSERT_EQ(d.samples, 160);
    for (size_t k = 0; k < 160; ++k) {
      const double s = speech[i * 160 + k], e = s - d.pcm[k];
      signal += s * s;
      noise += e * e;
    }
  }
  // Above 20 dB the error energy is under a hundredth of the signal's, summed over all 150 frames.
  EXPECT_GT(10 * std::log10(signal / noise), 20.0);  // IMA ADPCM of a clean tone
}
