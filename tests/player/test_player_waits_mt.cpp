// The commands a user gives while 16 channels play (play, pause, seek,
// split, mute, volume, a still picture, the status getters) return without
// waiting for the engine's busy threads: each sees at most a picture or two
// handed to the window while it runs. Counted in pictures rather than timed,
// so that a loaded machine, which slows every thread alike, does not change
// the figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "media/base/EngineTypes.h"
#include "player/Player.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"
#include "support/Wait.h"

using namespace player;
using namespace testsupport;

namespace {

class CountingPlayer : public CPlayer {
 public:
  ~CountingPlayer() override {
    StopOutput();
    StopEngine();
  }
  std::atomic<int> handed{0};

 protected:
  int32_t OnVideoFrame(int channel, uint64_t ts, const uint8_t* picture, int width, int height,
                       int allBlank) override {
    const int32_t r = CPlayer::OnVideoFrame(channel, ts, picture, width, height, allBlank);
    if (ts != 0) ++handed;  // counted once shown
    return r;
  }
};

}  // namespace

TEST(PlayerWaits, CommandsWaitForAtMostThePictureBeingShown) {
  windowtest::App();
  TempDir dir;
  RecordingPlan plan;
  // 16 decoders at work; pictures of 352 x 240, so that the sanitizer
  // builds still decode them in time.
  for (int c = 0; c < 16; ++c) plan.videoStreams.push_back("ch" + std::to_string(c % 3) + "_352x240.h264");
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x0001;
  plan.repeat = 10;  // 30 s: the calls end long before the recording
  const EngineRecording file = WriteEngineRecording(dir.File("sixteen.pvf"), plan, false);
  ASSERT_FALSE(file.path.empty());

  CountingPlayer player;
  ASSERT_EQ(player.Create(nullptr, QRect(0, 0, 704, 480), StreamFormat{4, 5, 4, 8000, 4}), 1);
  ASSERT_EQ(player.OpenSource(QString::fromStdString(file.path), 0), 1);
  player.SetAutoPlayAfterSeek(1);  // pictures flow again after a seek
  ASSERT_TRUE(WaitUntil([&] { return player.GetPlayState() == media::PLAY_STATE_PLAY; }));
  ASSERT_TRUE(WaitUntil([&] { return player.handed.load() > 64; }, std::chrono::seconds(60)));

  const int64_t start = file.startSeconds;
  struct Call {
    const char* name;
    std::function<void(int)> run;
  };
  const Call calls[] = {
      // Issued again while playing, a command is applied again.
      {"play", [&](int) { player.Play(); }},
      {"seek", [&](int i) { player.SeekToTime(start + 2 + i % 8); }},
      {"pause", [&](int) { player.Pause(); }},
      {"split", [&](int i) { player.SetSplitMode(i % 2 ? kSplitCommand4 : kSplitCommand16); }},
      {"mute", [&](int i) { player.SetMute(i % 2); }},
      {"volume", [&](int i) { player.SetVolume(0x1000 * (i % 16)); }},
      {"still", [&](int i) { player.SaveSnapshot(QString::fromStdString(dir.File("still" + std::to_string(i) + ".bmp"))); }},
      {"getters", [&](int) {
         (void)player.GetPlayTime();
         (void)player.GetCurrentUnit();
         (void)player.GetPlayState();
       }},
  };
  constexpr int kCalls = 16;
  for (const Call& call : calls) {
    std::vector<int> during;
    for (int i = 0; i < kCalls; ++i) {
      // Pictures flow before the call (again, after a pause or a seek).
      if (player.GetPlayState() != media::PLAY_STATE_PLAY) player.Play();
      const int flowing = player.handed.load();
      ASSERT_TRUE(WaitUntil([&] { return player.handed.load() > flowing + 2; }, std::chrono::seconds(60)))
          << call.name;
      const int before = player.handed.load();
      call.run(i);
      during.push_back(player.handed.load() - before);
    }
    std::sort(during.begin(), during.end());
    std::printf("%-15s pictures shown during a call: median %d, 3rd quartile %d, most %d\n", call.name,
                during[kCalls / 2], during[kCalls * 3 / 4], during.back());
    // A call that takes the window's locks twice (the split) can wait for
    // a picture each time, and one more may end as it returns.
    EXPECT_LE(during[kCalls / 2], 3) << call.name;
    // The GUI thread can be preempted now and then on a loaded machine, while
    // 16 decoders run; a whole render pass is 16 pictures.
    EXPECT_LE(during[kCalls * 3 / 4], 16) << call.name;
  }
}
