/*
 * Checks CAudioDecoder's AAC and voice decoding against reference decoders and against the known
 * tones of the test streams. The AAC tests open a decoder, feed it ADTS frames and copy the PCM
 * out with CopyPcm, mostly through DecodeAll, then compare it frame by frame or by frequency. The
 * voice tests need no OpenAac: DecodeVoice writes straight into the caller's buffer. Both groups
 * also feed damaged, empty or oversized input and check that the call is refused, that no PCM is
 * reported and that later good frames still decode.
 */
#include "media/decode/AudioDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/VoiceCodec.h"
#include "support/AudioOracle.h"
#include "support/VoiceFixture.h"

using media::CAudioDecoder;
using testsupport::Bytes;

namespace {

// FAAD2 and libavcodec round differently; their 16-bit outputs stay this close.
constexpr int kAacTolerance = 8;

// The vectors run in parallel with one entry per input frame, so index i means the same frame in
// each of them and in the reference. A refused or silent frame leaves an empty PCM entry and does
// not shift the later ones.
struct AacRun {
  std::vector<int32_t> results;
  std::vector<std::vector<int16_t>> frames;  // PCM of each decode, copied out
  std::vector<int> channels, rates;
};

// Feeds the frames in order to a decoder that the caller has already opened. A failed frame does
// not stop the run: its result is recorded and the next frame follows, which lets a test see how
// the decoder recovers.
AacRun DecodeAll(CAudioDecoder& decoder, const std::vector<Bytes>& frames) {
  AacRun run;
  for (const Bytes& f : frames) {
    const int32_t r = decoder.DecodeAac(f.data(), static_cast<int32_t>(f.size()));
    run.results.push_back(r);
    std::vector<int16_t> pcm;
    // Success and output are separate conditions: a decode can return 0 and still have no samples,
    // as with the frame that initialises the decoder.
    if (r == 0 && decoder.Samples() > 0) {
      pcm.resize(static_cast<size_t>(decoder.Samples()));
      // Samples() counts 16-bit values over all channels, while the capacity is in bytes. A stereo
      // frame of 1024 samples per channel gives 2048 values and needs 4096 bytes.
      EXPECT_EQ(decoder.CopyPcm(decoder.Pcm(), decoder.Samples(), reinterpret_cast<uint8_t*>(pcm.data()),
                                pcm.size() * 2),
                0);
      EXPECT_EQ(decoder.PcmBytes(), decoder.Samples() * 2);
    }
    run.frames.push_back(std::move(pcm));
    run.channels.push_back(decoder.Channels());
    run.rates.push_back(decoder.SampleRate());
  }
  return run;
}

// Compares just the common length, so callers assert the sizes first; otherwise a truncated frame
// could pass. The 16-bit values are promoted to int, so even 32767 - (-32768) = 65535 does not
// overflow.
int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Frequency of one interleaved channel from its rising zero crossings.
double EstimateFrequency(const std::vector<int16_t>& pcm, int channels, int channel, int rate) {
  int crossings = 0;
  size_t first = 0, last = 0;
  // Starts at the channel's second sample so that i - channels stays inside the buffer, and steps
  // by the channel count to stay on one channel.
  for (size_t i = channel + channels; i < pcm.size(); i += channels) {
    if (pcm[i - channels] < 0 && pcm[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  // A single crossing spans no whole period, and last - first would be zero in the division below.
  if (crossings < 2) return 0;
  // N crossings enclose N - 1 periods. The index distance counts interleaved values, so it is
  // divided by the channel count before the rate: in 32 kHz stereo, 441 crossings spread over
  // 64000 values make 440 periods in one second, hence 440 Hz.
  return (crossings - 1) / (static_cast<double>(last - first) / channels / rate);
}

// Power of one interleaved channel at one frequency (Goertzel).
double PowerAt(const std::vector<int16_t>& pcm, int channels, int channel, int rate, double frequency) {
  // The recurrence needs just this one coefficient per frequency. The power is not normalised by
  // length, so results are comparable between frequencies over the same samples, not between
  // buffers of different size.
  const double k = 2 * std::cos(2 * M_PI * frequency / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = channel; i < pcm.size(); i += channels) {
    const double s0 = pcm[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Joins the frames into one signal so that the frequency estimate spans frame borders; `from`
// skips leading frames.
std::vector<int16_t> Concatenate(const std::vector<std::vector<int16_t>>& frames, size_t from) {
  std::vector<int16_t> all;
  for (size_t i = from; i < frames.size(); ++i) all.insert(all.end(), frames[i].begin(), frames[i].end());
  return all;
}

}  // namespace

TEST(AacDecoder, MatchesTheReferenceDecodeOfTheToneStream) {
  const auto frames = testsupport::LoadAdtsFrames("tone_32k_stereo.aac");
  ASSERT_GT(frames.size(), 50u);
  const testsupport::ReferencePcm ref = testsupport::DecodeAacReference(frames);
  ASSERT_EQ(ref.frames.size(), frames.size());
  ASSERT_EQ(ref.channels, 2);
  ASSERT_EQ(ref.sampleRate, 32000);

  CAudioDecoder decoder;
  ASSERT_EQ(decoder.OpenAac(), 0);
  const AacRun run = DecodeAll(decoder, frames);
  // FAAD2 gives no samples for the frame that initialised it; every later
  // frame is 1024 stereo samples at 32 kHz, as libavcodec decodes it. The two
  // decoders treat the stream's first and last overlap differently, so those
  // two frames are compared by size only.
  for (size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(run.results[i], 0);
    ASSERT_EQ(run.frames[i].size(), 2048u);
    EXPECT_EQ(run.channels[i], 2);
    EXPECT_EQ(run.rates[i], 32000);
    ASSERT_EQ(ref.frames[i].size(), 2048u);
    if (i > 1 && i + 1 < frames.size()) {
      EXPECT_LE(MaxDifference(run.frames[i], ref.frames[i]), kAacTolerance);
    }
  }
  const std::vector<int16_t> all = Concatenate(run.frames, 1);
  // The left and right channels carry different tones, so swapped or mixed channels would fail
  // here even if each frame had the right size.
  EXPECT_NEAR(EstimateFrequency(all, 2, 0, 32000), 440.0, 5.0);
  EXPECT_NEAR(EstimateFrequency(all, 2, 1, 32000), 660.0, 5.0);
}

// A first frame that cannot initialise the decoder, or whose decode fails
// right after the initialisation, must leave the next frames decodable.
TEST(AacDecoder, ABadFirstFrameDoesNotSilenceTheChannel) {
  const auto frames = testsupport::LoadAdtsFrames("tone_32k_stereo.aac");
  const testsupport::ReferencePcm ref = testsupport::DecodeAacReference(frames);
  ASSERT_EQ(ref.frames.size(), frames.size());
  Bytes noise(400);
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed yields the same noise on each run. The top
  // byte is taken because the low bits of such a generator repeat with short periods.
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  Bytes corruptPayload = frames[10];
  // An ADTS header without CRC is 7 bytes long. Leaving it intact lets the decoder initialise from
  // it and then fail on the payload, a different path from noise that has no valid header.
  for (size_t i = 7; i < corruptPayload.size(); ++i) corruptPayload[i] ^= 0xA5;
  const struct {
    const char* name;
    Bytes first;
  } cases[] = {
      {"noise", noise},
      {"zeros", Bytes(300, 0)},
      {"ADTS header with a corrupt payload", corruptPayload},
      {"ADTS header alone", Bytes(frames[10].begin(), frames[10].begin() + 7)},
      {"three bytes", Bytes{0xFF, 0xF1, 0x50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioDecoder decoder;
    ASSERT_EQ(decoder.OpenAac(), 0);
    EXPECT_EQ(decoder.DecodeAac(c.first.data(), static_cast<int32_t>(c.first.size())), -1);
    EXPECT_EQ(decoder.PcmBytes(), 0);
    // Resumes in the middle of the stream, so rest[i] corresponds to reference frame 20 + i.
    std::vector<Bytes> rest(frames.begin() + 20, frames.begin() + 40);
    const AacRun run = DecodeAll(decoder, rest);
    // The next frame initialises a fresh decoder; from the one after, the
    // stream decodes as it does from the start.
    for (size_t i = 2; i < rest.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(run.results[i], 0);
      ASSERT_EQ(run.frames[i].size(), 2048u);
      // Each AAC frame is overlapped with the one before it, so samples right after a restart
      // depend on missing history. rest[2] is therefore checked by size, and sample comparison
      // begins with rest[3], which is stream frame 23.
      if (i >= 3) {
        EXPECT_LE(MaxDifference(run.frames[i], ref.frames[20 + i]), kAacTolerance);
      }
    }
  }
}

// Walks one decoder through its states: never opened, open with bad arguments, reopened, closed.
// Null data with a positive length and valid data with length 0 are separate refusals.
TEST(AacDecoder, RefusesInputWithoutAnOpenDecoderOrData) {
  const auto frames = testsupport::LoadAdtsFrames("tone_32k_stereo.aac");
  CAudioDecoder closed;
  EXPECT_EQ(closed.DecodeAac(frames[0].data(), static_cast<int32_t>(frames[0].size())), -1);
  CAudioDecoder open;
  ASSERT_EQ(open.OpenAac(), 0);
  EXPECT_EQ(open.DecodeAac(nullptr, 100), -1);
  EXPECT_EQ(open.DecodeAac(frames[0].data(), 0), -1);
  // Reopened and closed decoders behave like new ones.
  EXPECT_EQ(open.ReopenAac(), 0);
  // Three frames are enough to get past the initialising frame, and the last of them must be a
  // full stereo frame of 2 x 1024 values.
  const AacRun run = DecodeAll(open, {frames.begin(), frames.begin() + 3});
  EXPECT_EQ(run.frames[2].size(), 2048u);
  open.CloseAac();
  EXPECT_EQ(open.DecodeAac(frames[3].data(), static_cast<int32_t>(frames[3].size())), -1);
}

// Six-channel output comes out of FAAD2 as C, L, R, Ls, Rs, LFE and leaves
// CopyPcm as L, R, C, LFE, Ls, Rs; it is larger than an audio slot.
TEST(AacDecoder, ReordersSixChannelsAndRefusesOutputBeyondTheTarget) {
  const auto frames = testsupport::LoadAdtsFrames("surround_32k_51.aac");
  ASSERT_GT(frames.size(), 10u);
  CAudioDecoder decoder;
  ASSERT_EQ(decoder.OpenAac(), 0);
  std::vector<int16_t> all;
  for (const Bytes& f : frames) {
    ASSERT_EQ(decoder.DecodeAac(f.data(), static_cast<int32_t>(f.size())), 0);
    if (decoder.Samples() == 0) continue;
    ASSERT_EQ(decoder.Channels(), 6);
    // 1024 samples for each of 6 channels make 6144 values, or 12288 bytes, which exceeds the
    // 8192-byte target tried next.
    ASSERT_EQ(decoder.Samples(), 6144);
    // The buffer is 64 bytes longer than the capacity passed in. Checking all of it for 0xEE shows
    // that a refused copy writes neither a partial frame nor anything past the end.
    std::vector<uint8_t> slot(8192 + 64, 0xEE);
    EXPECT_EQ(decoder.CopyPcm(decoder.Pcm(), decoder.Samples(), slot.data(), 8192), -1);
    for (uint8_t b : slot) ASSERT_EQ(b, 0xEE);
    std::vector<int16_t> pcm(6144);
    ASSERT_EQ(decoder.CopyPcm(decoder.Pcm(), decoder.Samples(), reinterpret_cast<uint8_t*>(pcm.data()),
                              pcm.size() * 2),
              0);
    all.insert(all.end(), pcm.begin(), pcm.end());
  }
  // Each channel carries its own tone: L, R, C, LFE, Ls, Rs.
  const double tones[6] = {250, 500, 1000, 60, 2000, 4000};
  for (int c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    // Looks for the strongest of the six known tones in this channel. Its index must equal the
    // channel's own, so any two swapped channels are caught without needing a reference decode.
    int loudest = 0;
    for (int t = 1; t < 6; ++t)
      if (PowerAt(all, 6, c, 32000, tones[t]) > PowerAt(all, 6, c, 32000, tones[loudest])) loudest = t;
    EXPECT_EQ(loudest, c);
  }
}

TEST(VoiceDecoder, DecodesFixtureFramesLikeTheReference) {
  const auto frames = testsupport::LoadVoiceFrames();
  ASSERT_FALSE(frames.empty());
  CAudioDecoder decoder;
  ASSERT_EQ(decoder.ResetVoice(), 0);
  // Takes every seventh frame to keep the test short. The reference is given just that frame, so a
  // match also requires that the skipped neighbours make no difference.
  for (size_t i = 0; i < frames.size(); i += 7) {
    SCOPED_TRACE(i);
    ASSERT_EQ(frames[i].size(), 88u);
    std::vector<int16_t> pcm(160, 0);
    // 88 bytes of input become 160 samples, which fill the 320-byte capacity exactly.
    ASSERT_EQ(decoder.DecodeVoice(frames[i].data(), 88, reinterpret_cast<uint8_t*>(pcm.data()), 320), 0);
    EXPECT_EQ(decoder.PcmBytes(), 320);  // one voice slot exactly
    EXPECT_EQ(pcm, testsupport::DecodeVoiceReference(frames[i]));
  }
}

// Each case breaks one thing about an otherwise usable frame and expects the matching error code.
// The rows tell apart a bad header, a payload shorter than its header announces, and output that
// exceeds the capacity.
TEST(VoiceDecoder, RefusesFramesThatAreShortOrDoNotFit) {
  const Bytes good = testsupport::LoadVoiceFrames().at(3);
  Bytes big = testsupport::MakeVoiceFrame(0, 0, Bytes(240, 0x33));  // n 122: 480 samples
  Bytes typeZero = good;
  typeZero[1] = 0x00;
  Bytes lengthZero = good;
  lengthZero[2] = 0x00;
  const struct {
    const char* name;
    const Bytes* frame;
    int32_t length;
    size_t capacity;
    int32_t expected;
  } cases[] = {
      {"type byte 0", &typeZero, 88, 320, platform::kVoiceErrBadHeader},
      {"length 0", &lengthZero, 88, 320, platform::kVoiceErrBadLength},
      {"payload shorter than announced", &good, 60, 320, platform::kVoiceErrBadLength},
      {"empty payload", &good, 0, 320, platform::kVoiceErrBadHeader},
      {"n 122 into a voice slot", &big, static_cast<int32_t>(big.size()), 320, platform::kVoiceErrNoOutput},
      {"slot one byte short", &good, 88, 319, platform::kVoiceErrNoOutput},
  };
  CAudioDecoder decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Larger than any capacity in the table, so a write past the stated capacity would land in
    // bytes that are still checked.
    std::vector<uint8_t> out(1024, 0xEE);
    EXPECT_EQ(decoder.DecodeVoice(c.frame->data(), c.length, out.data(), c.capacity), c.expected);
    EXPECT_EQ(decoder.PcmBytes(), 0);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
  }
  // The big frame refused above now decodes, since 480 samples need 960 bytes. It runs on the same
  // decoder, so the refusals before it must not have left it unusable.
  std::vector<uint8_t> out(960);
  EXPECT_EQ(decoder.DecodeVoice(big.data(), static_cast<int32_t>(big.size()), out.data(), out.size()), 0);
  EXPECT_EQ(decoder.PcmBytes(), 960);
}
