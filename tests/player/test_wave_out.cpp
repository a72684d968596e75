// The audio output's settings before any device opens: the derived format,
// the stored volume word and the mute flag.
#include "player/WaveOut.h"

#include <gtest/gtest.h>

using namespace player;

TEST(WaveOut, FormatDerivesAlignmentAndRate) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t align;
    uint32_t bytesPerSec;
  };
  const Case cases[] = {{2, 32000, 4, 128000}, {1, 8000, 2, 16000}};
  CWaveOut out;
  for (const Case& c : cases) {
    platform::WaveFormat f;
    f.channels = c.channels;
    f.samplesPerSec = c.rate;
    f.bitsPerSample = 16;
    EXPECT_EQ(out.SetFormat(f), 1);
    EXPECT_EQ(out.GetFormat().blockAlign, c.align);
    EXPECT_EQ(out.GetFormat().avgBytesPerSec, c.bytesPerSec);
  }
}

TEST(WaveOut, VolumeAndMuteWithoutADevice) {
  CWaveOut out;
  EXPECT_EQ(out.GetState(), 0);
  EXPECT_EQ(out.GetVolume(), 0x8000);
  struct Case {
    int level;
    int stored;
  };
  for (const Case c : {Case{0x999A, 0x999A}, Case{0x1999A, 0x999A}, Case{0, 0}, Case{-1, 0xFFFF}}) {
    EXPECT_EQ(out.SetVolume(c.level), 0) << c.level;  // stored, but no device to take it
    EXPECT_EQ(out.GetVolume(), c.stored) << c.level;
  }
  EXPECT_EQ(out.SetMute(1), 1);
  EXPECT_EQ(out.GetMute(), 1);
  EXPECT_EQ(out.SetMute(2), 1);  // a setting edited by hand is still a plain on
  EXPECT_EQ(out.GetMute(), 1);
  EXPECT_EQ(out.SetMute(0), 1);
  EXPECT_EQ(out.GetMute(), 0);
}

TEST(WaveOut, NothingIsQueuedBeforeTheFirstStart) {
  CWaveOut out;
  const uint8_t pcm[64] = {1};
  EXPECT_EQ(out.Write(pcm, sizeof pcm), 0);
  EXPECT_EQ(out.GetBufferLevel(), 0);
  EXPECT_EQ(out.Reset(), 1);
  out.Stop();  // harmless when never started
  EXPECT_EQ(out.GetState(), 0);
}
