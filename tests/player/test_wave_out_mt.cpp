// The audio output on SDL's disk driver: what is written is played, in order,
// each byte once, across pause, resume and flush; volume and mute act on the
// open device; a failed open is retried; a stop racing the writer is safe.
#include "player/WaveOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/DiskAudio.h"
#include "support/TempDir.h"
#include "support/Wait.h"

using namespace player;
using namespace testsupport;

namespace {

platform::WaveFormat Format(uint16_t channels, uint32_t rate) {
  platform::WaveFormat f;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = 16;
  return f;
}

// Never-silent samples, so the device's own silence can be dropped.
std::vector<int16_t> Pattern(size_t count, int seed) {
  std::vector<int16_t> s(count);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(((i * 37 + seed * 1013) % 20000) + 1000);
  return s;
}

int32_t WriteSamples(CWaveOut& out, const std::vector<int16_t>& s) {
  return out.Write(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size() * 2));
}

// An output playing into a file at full volume.
class WaveOutPlay : public ::testing::Test {
 protected:
  WaveOutPlay() : disk_(dir_.File("out.raw")) {}
  // Opens the device and waits until it runs.
  void Open(uint16_t channels, uint32_t rate) {
    out_.SetFormat(Format(channels, rate));
    out_.SetVolume(0xFFFF);
    ASSERT_EQ(out_.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return out_.GetState() == 2; }));
  }
  std::vector<int16_t> Heard(int channels) const { return WithoutSilence(disk_.Samples(), channels); }
  bool PlayedOut(size_t samples, int channels) {
    return out_.GetBufferLevel() == 0 && Heard(channels).size() >= samples;
  }

  TempDir dir_;
  DiskAudio disk_;
  CWaveOut out_;
};

}  // namespace

TEST_F(WaveOutPlay, BlocksPlayInOrderOnceEachInBothFormats) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    size_t blockSamples;  // 10,000 samples (20,000 bytes) are cut into 8320 + 8320 + 3360
  };
  for (const Case c : {Case{2, 32000, 10000}, Case{1, 8000, 160}, Case{2, 32000, 2048}}) {
    SCOPED_TRACE(c.blockSamples);
    Open(c.channels, c.rate);
    EXPECT_EQ(out_.Start(), 0);  // only the first start after a stop acts
    std::vector<int16_t> all;
    for (int b = 0; b < 12; ++b) {
      const auto s = Pattern(c.blockSamples, b);
      ASSERT_EQ(WriteSamples(out_, s), 1);
      all.insert(all.end(), s.begin(), s.end());
    }
    ASSERT_TRUE(WaitUntil([&] { return PlayedOut(all.size(), c.channels); }));
    out_.Stop();
    EXPECT_EQ(out_.GetState(), 0);
    EXPECT_EQ(Heard(c.channels), all);  // each open starts the file anew
  }
}

TEST_F(WaveOutPlay, VolumeAndMuteActOnTheOpenDevice) {
  Open(2, 32000);
  ASSERT_EQ(out_.SetVolume(0x4000), 1);
  const auto quiet = Pattern(4096, 1);
  WriteSamples(out_, quiet);
  ASSERT_TRUE(WaitUntil([&] { return PlayedOut(quiet.size(), 2); }));
  EXPECT_EQ(Heard(2), Scaled(quiet, 2, 0x40004000));

  // Muted: the sound still goes through, silent; the level set meanwhile
  // is kept for the unmute.
  ASSERT_EQ(out_.SetMute(1), 1);
  EXPECT_EQ(out_.SetVolume(0xFFFF), 1);
  const size_t before = disk_.Samples().size();
  WriteSamples(out_, Pattern(4096, 2));
  ASSERT_TRUE(WaitUntil([&] { return out_.GetBufferLevel() == 0 && disk_.Samples().size() > before + 3 * 4096; }));
  EXPECT_EQ(Heard(2), Scaled(quiet, 2, 0x40004000));

  ASSERT_EQ(out_.SetMute(0), 1);
  const auto loud = Pattern(4096, 3);
  WriteSamples(out_, loud);
  std::vector<int16_t> expected = Scaled(quiet, 2, 0x40004000);
  expected.insert(expected.end(), loud.begin(), loud.end());
  ASSERT_TRUE(WaitUntil([&] { return PlayedOut(expected.size(), 2); }));
  out_.Stop();
  EXPECT_EQ(Heard(2), expected);
}

// The level and mute chosen before the output starts hold from the first
// sample: sound written while the device is still opening must not play at
// the device's own level. Several opens, as the window is short.
TEST_F(WaveOutPlay, LevelAndMuteSetBeforeTheStartHoldFromTheFirstSample) {
  struct Case {
    int level;
    int mute;
  };
  for (const Case c : {Case{0x4000, 0}, Case{0xFFFF, 1}}) {
    SCOPED_TRACE(c.mute);
    out_.SetFormat(Format(2, 32000));
    out_.SetVolume(c.level);
    out_.SetMute(c.mute);
    for (int round = 0; round < 10; ++round) {
      const auto s = Pattern(4096, round);
      ASSERT_EQ(out_.Start(), 1);
      ASSERT_EQ(WriteSamples(out_, s), 1);  // the ring is there before the device opens
      ASSERT_TRUE(WaitUntil([&] { return out_.GetState() == 2 && out_.GetBufferLevel() == 0; }));
      ASSERT_TRUE(WaitUntil([&] { return disk_.Samples().size() > 3 * s.size(); }));  // the piece and more
      out_.Stop();
      EXPECT_EQ(Heard(2), c.mute ? std::vector<int16_t>{} : Scaled(s, 2, static_cast<uint32_t>(c.level) * 0x10001u))
          << "round " << round;
    }
  }
}

TEST_F(WaveOutPlay, PauseHoldsTheSoundAndResumeLosesNothing) {
  Open(2, 32000);
  ASSERT_EQ(out_.Pause(), 1);
  std::vector<int16_t> all;
  for (int b = 0; b < 8; ++b) {
    const auto s = Pattern(2048, b);
    WriteSamples(out_, s);
    all.insert(all.end(), s.begin(), s.end());
  }
  // The feeder hands three pieces to the paused device, and the rest waits.
  ASSERT_TRUE(WaitUntil([&] { return disk_.Samples().size() > 32000; }));  // half a second of paused output
  EXPECT_TRUE(Heard(2).empty());
  EXPECT_GT(out_.GetBufferLevel(), 0);
  ASSERT_EQ(out_.Resume(), 1);
  ASSERT_TRUE(WaitUntil([&] { return PlayedOut(all.size(), 2); }));
  out_.Stop();
  EXPECT_EQ(Heard(2), all);
}

TEST_F(WaveOutPlay, FlushDropsTheQueueWhilePiecesWithTheDevicePlayOut) {
  Open(2, 32000);
  out_.Pause();
  std::vector<std::vector<int16_t>> blocks;
  for (int b = 0; b < 10; ++b) {
    blocks.push_back(Pattern(4096, b));  // 8192 bytes: one piece each
    WriteSamples(out_, blocks.back());
  }
  // Three pieces go to the paused device; 7 x 8192 bytes (5 %) stay in the ring.
  ASSERT_TRUE(WaitUntil([&] { return out_.GetBufferLevel() == 5; }));
  ASSERT_EQ(out_.Reset(), 1);
  EXPECT_EQ(out_.GetBufferLevel(), 0);
  out_.Resume();
  const auto after = Pattern(4096, 99);
  WriteSamples(out_, after);
  std::vector<int16_t> expected;
  for (int b = 0; b < 3; ++b) expected.insert(expected.end(), blocks[b].begin(), blocks[b].end());
  expected.insert(expected.end(), after.begin(), after.end());
  ASSERT_TRUE(WaitUntil([&] { return PlayedOut(expected.size(), 2); }));
  out_.Stop();
  // The three pieces with the device play whole (not zeroed), then the new block.
  EXPECT_EQ(Heard(2), expected);
}

TEST_F(WaveOutPlay, AFailedOpenIsRetriedByTheNextStart) {
  out_.SetFormat(Format(3, 32000));  // no device takes three channels
  for (int i = 0; i < 20; ++i) {
    out_.Start();
    ASSERT_TRUE(WaitUntil([&] { return out_.GetState() == 0; }));
  }
  EXPECT_EQ(WriteSamples(out_, Pattern(100, 0)), 1);  // the ring is there and takes sound
  out_.Stop();
  out_.SetFormat(Format(2, 32000));
  out_.SetVolume(0xFFFF);
  // A start right after a failed open may meet the ending thread; it must
  // never leave the output stuck in "opening".
  ASSERT_TRUE(WaitUntil([&] {
    out_.Start();
    return out_.GetState() == 2;
  }));
  const auto s = Pattern(4096, 1);
  WriteSamples(out_, s);
  ASSERT_TRUE(WaitUntil([&] { return PlayedOut(s.size(), 2); }));
  out_.Stop();
  EXPECT_EQ(Heard(2), s);
}

TEST_F(WaveOutPlay, StopFreesEverythingAndAStartOpensAgain) {
  for (int round = 0; round < 3; ++round) {
    Open(1, 8000);
    const auto s = Pattern(800, round);
    WriteSamples(out_, s);
    ASSERT_TRUE(WaitUntil([&] { return PlayedOut(s.size(), 1); }));
    out_.Stop();
    EXPECT_EQ(out_.GetState(), 0);
    EXPECT_EQ(out_.GetBufferLevel(), 0);
    EXPECT_EQ(WriteSamples(out_, s), 0);
    EXPECT_EQ(Heard(1), s);
  }
}

// The engine's audio thread starts and writes while the UI thread stops: no
// write lands in a freed ring, and every stop leaves the output closed.
TEST_F(WaveOutPlay, StopRacingStartAndWrite) {
  out_.SetFormat(Format(2, 32000));
  std::atomic<bool> done{false};
  std::thread audio([&] {
    const auto s = Pattern(2048, 1);
    while (!done.load()) {
      out_.Start();
      WriteSamples(out_, s);
      out_.GetBufferLevel();
      out_.Reset();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::thread engine([&] {
    while (!done.load()) {
      out_.Pause();
      out_.Resume();
      out_.SetMute(0);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 7));
    out_.Stop();
    out_.SetVolume(i * 1000);
  }
  done = true;
  audio.join();
  engine.join();
  out_.Stop();
  EXPECT_EQ(out_.GetState(), 0);
  EXPECT_EQ(out_.GetBufferLevel(), 0);
}
