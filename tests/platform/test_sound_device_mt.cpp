// The sound device on SDL's disk driver: headers come back through the queue
// in the order written, each once, after their bytes were played; the file
// holds exactly the bytes written (with silence where nothing was queued).
#include "platform/SoundDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/DiskAudio.h"
#include "support/TempDir.h"
#include "support/Wait.h"

using namespace platform;
using namespace testsupport;

namespace {

WaveFormat Stereo32k() {
  WaveFormat f;
  f.channels = 2;
  f.samplesPerSec = 32000;
  f.bitsPerSample = 16;
  f.blockAlign = 4;
  f.avgBytesPerSec = 128000;
  return f;
}

// Never-silent samples, so that the device's silence can be told apart.
std::vector<int16_t> Pattern(size_t count, int seed) {
  std::vector<int16_t> s(count);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(1000 + (i * 37 + seed * 101) % 20000);
  return s;
}

std::vector<DeviceMessage> Drain(DeviceMessageQueue& q) {
  std::vector<DeviceMessage> out;
  DeviceMessage m;
  while (q.Take(&m)) out.push_back(m);
  return out;
}

// Prepares the header over the samples and writes it.
int Submit(SoundDevice& d, WaveHeader& h, const std::vector<int16_t>& samples) {
  h.data = reinterpret_cast<const uint8_t*>(samples.data());
  h.length = static_cast<uint32_t>(samples.size() * 2);
  const int rc = d.Prepare(&h);
  return rc != kSoundOk ? rc : d.Write(&h);
}

}  // namespace

TEST(SoundDeviceOutput, HeadersComeBackInOrderAndTheBytesArePlayed) {
  TempDir dir;
  DiskAudio disk(dir.File("out.raw"));
  SoundDevice d;
  DeviceMessageQueue q;
  ASSERT_EQ(d.Open(Stereo32k(), &q), kSoundOk);
  EXPECT_EQ(d.Open(Stereo32k(), &q), kSoundError);  // one open at a time

  std::vector<std::vector<int16_t>> pieces = {Pattern(2080, 1), Pattern(2080, 2), Pattern(840, 3)};
  WaveHeader h[3];
  for (int i = 0; i < 3; ++i) {
    h[i].data = reinterpret_cast<const uint8_t*>(pieces[i].data());
    h[i].length = static_cast<uint32_t>(pieces[i].size() * 2);
    EXPECT_EQ(d.Write(&h[i]), kSoundUnprepared);
    ASSERT_EQ(d.Prepare(&h[i]), kSoundOk);
    ASSERT_EQ(d.Write(&h[i]), kSoundOk);
  }
  // The bytes were copied: the caller may reuse its memory at once.
  std::vector<std::vector<int16_t>> expected = pieces;
  for (auto& p : pieces) std::fill(p.begin(), p.end(), int16_t{7});
  EXPECT_EQ(d.Unprepare(&h[2]), kSoundStillPlaying);
  EXPECT_EQ(d.Write(&h[2]), kSoundStillPlaying);

  std::vector<DeviceMessage> done;
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& m : Drain(q)) done.push_back(m);
    return done.size() >= 3;
  }));
  ASSERT_EQ(done.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(done[i].code, kWaveOutDone);
    EXPECT_EQ(done[i].header, &h[i]);
    EXPECT_TRUE(h[i].flags.load() & kWaveHeaderDone);
    EXPECT_FALSE(h[i].flags.load() & kWaveHeaderInQueue);
    EXPECT_EQ(d.Unprepare(&h[i]), kSoundOk);
    EXPECT_FALSE(h[i].flags.load() & kWaveHeaderPrepared);
  }
  ASSERT_EQ(d.Close(), kSoundOk);
  std::vector<int16_t> all;
  for (const auto& p : expected) all.insert(all.end(), p.begin(), p.end());
  EXPECT_EQ(WithoutSilence(disk.Samples(), 2), all);
}

TEST(SoundDeviceOutput, ResetReturnsEverythingInFlightAndClosingWaitsForIt) {
  TempDir dir;
  DiskAudio disk(dir.File("out.raw"));
  SoundDevice d;
  DeviceMessageQueue q;
  ASSERT_EQ(d.Open(Stereo32k(), &q), kSoundOk);
  ASSERT_EQ(d.Pause(), kSoundOk);
  const std::vector<int16_t> p = Pattern(32000, 4);  // half a second each
  WaveHeader h[2];
  for (auto& hdr : h) ASSERT_EQ(Submit(d, hdr, p), kSoundOk);
  EXPECT_EQ(d.Close(), kSoundStillPlaying);
  EXPECT_TRUE(Drain(q).empty());  // paused: nothing is played, nothing comes back
  ASSERT_EQ(d.Reset(), kSoundOk);
  const auto done = Drain(q);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].header, &h[0]);
  EXPECT_EQ(done[1].header, &h[1]);
  EXPECT_EQ(d.Close(), kSoundOk);
  EXPECT_TRUE(WithoutSilence(disk.Samples(), 2).empty());
}

TEST(SoundDeviceOutput, VolumeScalesWhatIsPlayed) {
  TempDir dir;
  DiskAudio disk(dir.File("out.raw"));
  SoundDevice d;
  DeviceMessageQueue q;
  WaveFormat mono = Stereo32k();
  mono.channels = 1;
  mono.samplesPerSec = 8000;
  mono.blockAlign = 2;
  ASSERT_EQ(d.Open(mono, &q), kSoundOk);
  ASSERT_EQ(d.SetVolume(0x00004000), kSoundOk);
  const std::vector<int16_t> p = Pattern(1600, 5);
  WaveHeader h;
  ASSERT_EQ(Submit(d, h, p), kSoundOk);
  ASSERT_TRUE(WaitUntil([&] { return !Drain(q).empty(); }));
  ASSERT_EQ(d.Close(), kSoundOk);
  EXPECT_EQ(WithoutSilence(disk.Samples(), 1), Scaled(p, 1, 0x00004000));
}
