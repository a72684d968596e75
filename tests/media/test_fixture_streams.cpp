// The committed streams are what the other tests take them for.
#include <gtest/gtest.h>

#include "support/Streams.h"

using namespace testsupport;

TEST(FixtureStreams, H264SplitsIntoPicturesWithKeyFramesEvery25) {
  struct {
    const char* name;
    size_t minKeyBytes;
  } cases[] = {{"ch0_352x240.h264", 0}, {"ch1_352x240.h264", 0}, {"ch2_352x240.h264", 0},
               {"ch3_352x240.h264", 0}, {"ch0_704x480.h264", 65536}};
  for (const auto& c : cases) {
    const auto units = LoadAccessUnits(c.name);
    ASSERT_EQ(units.size(), 75u) << c.name;
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].key, i % 25 == 0) << c.name << " picture " << i;
      if (units[i].key) {
        EXPECT_GT(units[i].bytes.size(), c.minKeyBytes) << c.name;
      }
    }
  }
}

TEST(FixtureStreams, AacSplitsIntoAdtsFrames) {
  const auto frames = LoadAdtsFrames("tone_32k_stereo.aac");
  // 3 s at 32 kHz in frames of 1024 samples, give or take the priming frame.
  EXPECT_GE(frames.size(), 93u);
  EXPECT_LE(frames.size(), 96u);
}
