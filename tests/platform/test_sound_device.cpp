// The sound device's rules that need no device: the formats it takes and the
// software volume.
#include "platform/SoundDevice.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(SoundDevice, FormatsItTakes) {
  struct Case {
    uint16_t tag, channels, bits, align;
    uint32_t rate;
    int expected;
  };
  // Accepted formats have tag 1, 16 bits, one or two channels, a nonzero rate, and an alignment of
  // channels * bits / 8, so 4 for stereo. The three-channel and 8-bit rows have matching
  // alignments, so they fail on the channel count or sample width alone.
  const Case cases[] = {
      {1, 2, 16, 4, 32000, kSoundOk},     {1, 1, 16, 2, 8000, kSoundOk},
      {1, 3, 16, 6, 32000, kSoundBadFormat}, {1, 2, 8, 2, 32000, kSoundBadFormat},
      {2, 2, 16, 4, 32000, kSoundBadFormat}, {1, 2, 16, 4, 0, kSoundBadFormat},
      {1, 2, 16, 2, 32000, kSoundBadFormat},  // alignment that does not match the channels
  };
  for (const Case& c : cases) {
    WaveFormat f;
    f.formatTag = c.tag;
    f.channels = c.channels;
    f.bitsPerSample = c.bits;
    f.blockAlign = c.align;
    f.samplesPerSec = c.rate;
    EXPECT_EQ(SoundDevice::Query(f), c.expected) << c.tag << " " << c.channels << " " << c.bits << " " << c.rate;
  }
}

TEST(SoundDevice, SoftwareVolume) {
  struct Case {
    const char* name;
    int channels;
    uint32_t volume;
    std::vector<int16_t> in, out;
  };
  // The low 16 bits of volume set the left level and the high 16 the right. Full level must be
  // exact: 32767 * 65535 / 65536 would truncate to 32766. At 0x999A, 10000 * 39322 / 65536 is
  // about 6000.06, giving 6000.
  const Case cases[] = {
      {"full level leaves samples alone", 2, 0xFFFFFFFF, {32767, -32768, 1, -1}, {32767, -32768, 1, -1}},
      {"zero is silence", 2, 0, {32767, -32768, 1000, -1000}, {0, 0, 0, 0}},
      {"half, truncated toward zero", 1, 0x8000, {-32768, 32767, 3, -3}, {-16384, 16383, 1, -1}},
      {"left and right levels apart", 2, 0x0000FFFF, {1000, 1000, -1000, -1000}, {1000, 0, -1000, 0}},
      {"mono takes the left level", 1, 0xFFFF0000, {1000, -1000}, {0, 0}},
      {"a level above full is not possible: 0x999A", 2, 0x999A999A, {10000, -10000}, {6000, -6000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> s = c.in;
    // Scales in place; the count is in samples over both channels, not in frames.
    SoundDevice::ApplyVolume(s.data(), s.size(), c.channels, c.volume);
    EXPECT_EQ(s, c.out);
  }
}

// Close is refused as well, so closing a device that was never opened is not reported as success.
TEST(SoundDevice, ClosedDeviceRefusesEverything) {
  SoundDevice d;
  WaveHeader h;
  EXPECT_FALSE(d.IsOpen());
  EXPECT_EQ(d.Prepare(&h), kSoundNotOpen);
  EXPECT_EQ(d.Write(&h), kSoundNotOpen);
  EXPECT_EQ(d.Unprepare(&h), kSoundNotOpen);
  EXPECT_EQ(d.Pause(), kSoundNotOpen);
  EXPECT_EQ(d.Restart(), kSoundNotOpen);
  EXPECT_EQ(d.Reset(), kSoundNotOpen);
  EXPECT_EQ(d.SetVolume(0), kSoundNotOpen);
  EXPECT_EQ(d.Close(), kSoundNotOpen);
}
