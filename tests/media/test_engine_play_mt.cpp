// The engine playing recording files on its own, with real decoding: pictures,
// sound and data records reach the hooks in order and in step; fast and
// reverse play show key frames only; pause, steps, seeks and repeat complete.
// The last tests drive the engine_probe program the same way from outside.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "media/base/EngineTypes.h"
#include "support/Process.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using testsupport::EngineRecording;
using testsupport::RecordingEngine;
using Picture = RecordingEngine::Picture;

namespace {

constexpr uint64_t kFrameUs = 40000;

bool WaitState(RecordingEngine& e, int state, int timeoutMs = 20000) {
  return RecordingEngine::WaitUntil([&] { return e.GetPlayState() == state; }, timeoutMs);
}

// A step or a search lasts as little as one engine tick before the engine's
// own pause follows, too short to be seen by polling the state: it counts
// once the engine thread has applied both commands after `from`.
bool WaitStepThenPause(RecordingEngine& e, uint32_t from) {
  return RecordingEngine::WaitUntil(
      [&] { return e.AppliedCommandCount() >= from + 2 && e.GetPlayState() == media::PLAY_STATE_PAUSE; });
}

std::vector<Picture> Shown(const std::vector<Picture>& all, int channel, int state = -1) {
  std::vector<Picture> out;
  for (const auto& p : all)
    if (!p.blank && p.channel == channel && (state < 0 || p.state == state)) out.push_back(p);
  return out;
}

// The pictures a channel was handed under one command generation.
std::vector<Picture> ShownUnder(const std::vector<Picture>& all, int channel, uint32_t generation) {
  std::vector<Picture> out;
  for (const auto& p : all)
    if (!p.blank && p.channel == channel && p.generation == generation) out.push_back(p);
  return out;
}

size_t CountShown(RecordingEngine& e, int channel) { return Shown(e.Pictures(), channel).size(); }

// The render thread shows the channels one after another within a pass.
bool EveryChannelShown(RecordingEngine& e, int state) {
  for (int ch = 0; ch < 4; ++ch)
    if (Shown(e.Pictures(), ch, state).empty()) return false;
  return true;
}

std::set<uint64_t> KeyTimes(const EngineRecording& f, int channel) {
  std::set<uint64_t> out;
  for (const auto& k : f.Keys(channel)) out.insert(k.timestampUs);
  return out;
}

// Every picture shown holds the reference decode of its channel and time.
void ExpectContent(const RecordingEngine& e, const EngineRecording& f) {
  const auto pictures = e.Pictures();
  const auto bad = testsupport::ContentMismatches(pictures, f.pictureSums);
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << pictures.size() << " pictures, first: " << bad.front();
}

class EnginePlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    // 9 s and 3 s, a key frame every second.
    long_ = new EngineRecording(
        testsupport::WriteEngineRecording(dir_->File("play_nine.pvf"), testsupport::FourChannelPlan(3)));
    short_ = new EngineRecording(
        testsupport::WriteEngineRecording(dir_->File("play_three.pvf"), testsupport::FourChannelPlan()));
    ASSERT_FALSE(long_->path.empty());
    ASSERT_FALSE(short_->path.empty());
  }
  static void TearDownTestSuite() {
    std::remove(long_->path.c_str());
    std::remove(short_->path.c_str());
    delete long_;
    delete short_;
    delete dir_;
  }
  void Open(RecordingEngine& e, const EngineRecording& f) {
    ASSERT_EQ(e.OpenFile(f.path, 0), 1);
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return CountShown(e, 0) > 0; }));
  }
  static testsupport::TempDir* dir_;
  static EngineRecording* long_;
  static EngineRecording* short_;
};
testsupport::TempDir* EnginePlay::dir_ = nullptr;
EngineRecording* EnginePlay::long_ = nullptr;
EngineRecording* EnginePlay::short_ = nullptr;

TEST_F(EnginePlay, PicturesSoundAndDataArriveInOrderInStepAndAtTheRecordedRate) {
  RecordingEngine e;
  Open(e, *long_);
  const int64_t firstUnit = e.GetCurrentUnit();
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] {
    auto p = Shown(e.Pictures(), 0);
    return !p.empty() && p.back().ts >= long_->startSeconds * 1000000ull + 3000000;
  }));
  const auto all = e.Pictures();
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    const auto shown = Shown(all, ch, media::PLAY_STATE_PLAY);
    ASSERT_GT(shown.size(), 10u);
    std::set<uint64_t> distinct;
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i].ts, shown[i - 1].ts);
    for (const auto& p : shown) distinct.insert(p.ts);
    // Many of the recorded pictures are shown (a loaded machine drops late
    // ones, so not all; key frames only, or one picture in four, would be a
    // fault), and their time never runs ahead of the clock: load makes them
    // late, never early, and catching up after a late picture runs at most a
    // render pass per picture. How late they come is not the engine's to
    // promise.
    const double spanUs = static_cast<double>(shown.back().ts - shown.front().ts);
    EXPECT_GT(static_cast<double>(distinct.size()), 0.3 * spanUs / kFrameUs);
    const double wallMs = static_cast<double>(shown.back().atMs - shown.front().atMs);
    EXPECT_LT(spanUs / 1000.0, 1.3 * wallMs + 150.0);
    EXPECT_EQ(shown.front().width, 352);
  }
  // In step: whenever a channel shows a picture, channel 0's latest is close by.
  const auto zero = Shown(all, 0);
  for (int ch = 1; ch < 4; ++ch)
    for (const auto& p : Shown(all, ch, media::PLAY_STATE_PLAY)) {
      const Picture* ref = nullptr;
      for (const auto& q : zero)
        if (q.atMs <= p.atMs) ref = &q;
      if (!ref) continue;
      EXPECT_LT(std::llabs(static_cast<long long>(p.ts) - static_cast<long long>(ref->ts)), 300000) << ch;
    }
  // Sound in order, in PLAY only; data records once each, in order.
  const auto sounds = e.Sounds();
  ASSERT_GT(sounds.size(), 20u);
  for (size_t i = 1; i < sounds.size(); ++i) EXPECT_GT(sounds[i].ts, sounds[i - 1].ts);
  for (const auto& s : sounds) EXPECT_EQ(s.state, media::PLAY_STATE_PLAY);
  const auto records = e.Records();
  ASSERT_GE(records.size(), 4u);
  for (size_t i = 0; i + 1 < records.size(); i += 2) {
    EXPECT_EQ(records[i].bytes.size(), 3u);
    EXPECT_EQ(records[i + 1].bytes.size(), 6u);
    EXPECT_EQ(records[i].ts, records[i + 1].ts);
    if (i >= 2) {
      EXPECT_GT(records[i].ts, records[i - 2].ts);
    }
  }
  // The current unit follows playback; the play time is the sync channel's.
  EXPECT_GT(e.GetCurrentUnit(), firstUnit);
  EXPECT_GE(e.GetPlayTime(), int64_t{long_->startSeconds} + 2);
  ExpectContent(e, *long_);
}

TEST_F(EnginePlay, FastAndReversePlayShowKeyFramesOnlyWithoutSound) {
  RecordingEngine e;
  Open(e, *long_);
  e.FastForward(4.0);
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_FAST));
  // Far enough for the reverse to show several key frames on its way back.
  const auto keys0 = KeyTimes(*long_, 0);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] {
    std::set<uint64_t> fastKeys;
    for (const auto& p : Shown(e.Pictures(), 0, media::PLAY_STATE_FAST))
      if (keys0.count(p.ts)) fastKeys.insert(p.ts);
    return fastKeys.size() >= 5;
  }));
  e.PlayReverse();
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_REVERSE));
  // Reverse play runs back to the start of the data and stops there; how many
  // key frames it shows on the way depends on how many a loaded machine drops
  // as late, so the whole run is looked at once it has ended.
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.GetPlayState() == media::PLAY_STATE_STOP; }, 30000));
  const auto all = e.Pictures();
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    const auto keys = KeyTimes(*long_, ch);
    for (int state : {media::PLAY_STATE_FAST, media::PLAY_STATE_REVERSE}) {
      // The two ring slots and the picture being decoded may still hold
      // pictures of before the command; they are shown, not thrown away.
      std::vector<uint64_t> distinct;
      for (const auto& p : Shown(all, ch, state))
        if (distinct.empty() || distinct.back() != p.ts) distinct.push_back(p.ts);
      ASSERT_GT(distinct.size(), 3u) << state;
      for (size_t i = 3; i < distinct.size(); ++i) {
        EXPECT_TRUE(keys.count(distinct[i])) << state << " " << distinct[i];
        if (state == media::PLAY_STATE_FAST) {
          EXPECT_GT(distinct[i], distinct[i - 1]);
        } else {
          EXPECT_LT(distinct[i], distinct[i - 1]);
        }
      }
    }
  }
  for (const auto& s : e.Sounds()) EXPECT_EQ(s.state, media::PLAY_STATE_PLAY);
  ExpectContent(e, *long_);
}

TEST_F(EnginePlay, PauseHoldsThePictureAndStepsShowTheNextOrPreviousKeyFrame) {
  RecordingEngine e;
  Open(e, *long_);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] {
    auto p = Shown(e.Pictures(), 0);
    return !p.empty() && p.back().ts >= long_->startSeconds * 1000000ull + 1500000;
  }));
  e.Pause();
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_PAUSE));
  const int ticks = e.Ticks();
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.Ticks() > ticks + 8; }));  // most of a second
  const auto paused = Shown(e.Pictures(), 0, media::PLAY_STATE_PAUSE);
  ASSERT_FALSE(paused.empty());
  std::set<uint64_t> held;
  for (const auto& p : paused) held.insert(p.ts);
  EXPECT_LE(held.size(), 2u);  // the picture that stays, after at most one left in the ring
  // With the repeat check on, an unchanged picture is handed on at most five passes in a row.
  EXPECT_LE(paused.size(), 2u + 5u);

  // The step lands on the first key frame after each decoder's position, which
  // is up to three pictures (two ring slots and one being decoded) past the
  // picture the channel shows: the key frame after it, or the one after that
  // when it lies within those pictures.
  const auto keys = long_->Keys(0);
  auto keyAfter = [&](int ch, uint64_t t) -> uint64_t {
    for (const auto& k : long_->Keys(ch))
      if (k.timestampUs > t) return k.timestampUs;
    return 0;
  };
  // From here on every pass hands on the held picture: a step can last more
  // passes than the repeat check lets an unchanged picture through, and the
  // picture it showed would then never be handed on again under the pause.
  e.SetFrameRepeatCheck(0);
  std::map<int, uint64_t> pausedAt;
  for (int ch = 0; ch < 4; ++ch) {
    const auto p = Shown(e.Pictures(), ch, media::PLAY_STATE_PAUSE);
    ASSERT_FALSE(p.empty()) << ch;
    pausedAt[ch] = p.back().ts;
    ASSERT_NE(keyAfter(ch, p.back().ts + 3 * kFrameUs), 0u) << ch;
  }

  e.ClearRecords();
  const uint32_t beforeStep = e.AppliedCommandCount();
  e.StepForward();
  ASSERT_TRUE(WaitStepThenPause(e, beforeStep));
  // The pause after the step; the pause before it went on handing its
  // picture on until the step was applied.
  const uint32_t steppedPause = e.AppliedCommandCount();
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] {
    for (int ch = 0; ch < 4; ++ch)
      if (ShownUnder(e.Pictures(), ch, steppedPause).empty()) return false;
    return true;
  }));
  const auto stepped = ShownUnder(e.Pictures(), 0, steppedPause);
  ASSERT_FALSE(stepped.empty());
  const uint64_t next = stepped.back().ts;
  for (int ch = 0; ch < 4; ++ch) {
    const auto after = ShownUnder(e.Pictures(), ch, steppedPause);
    ASSERT_FALSE(after.empty()) << ch;
    const uint64_t got = after.back().ts;
    EXPECT_TRUE(got == keyAfter(ch, pausedAt[ch]) || got == keyAfter(ch, pausedAt[ch] + 3 * kFrameUs))
        << "channel " << ch << " stepped to " << got << " from " << pausedAt[ch];
  }
  uint64_t prev = 0;
  for (const auto& k : keys)
    if (k.timestampUs < next) prev = k.timestampUs;

  // A step backward shows an earlier key frame; the decoders read one key
  // frame ahead into their rings, so the first step back may show the same one.
  uint64_t shownBack = next;
  for (int step = 0; step < 3 && shownBack >= next; ++step) {
    e.ClearRecords();
    const uint32_t beforeBack = e.AppliedCommandCount();
    e.StepBackward();
    ASSERT_TRUE(WaitStepThenPause(e, beforeBack));
    const uint32_t backPause = e.AppliedCommandCount();
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return !ShownUnder(e.Pictures(), 0, backPause).empty(); }));
    shownBack = ShownUnder(e.Pictures(), 0, backPause).back().ts;
    EXPECT_TRUE(KeyTimes(*long_, 0).count(shownBack));
  }
  EXPECT_LE(shownBack, prev);
  ExpectContent(e, *long_);
}

TEST_F(EnginePlay, ASeekByTimeShowsTheTargetSecondOnEveryChannelThenPauses) {
  RecordingEngine e;
  Open(e, *long_);
  // The paused picture is handed on at every pass, however long the search
  // showed it before (the repeat check would stop an unchanged picture).
  e.SetFrameRepeatCheck(0);
  const int64_t target = long_->startSeconds + 5;
  const uint32_t beforeSeek = e.AppliedCommandCount();
  ASSERT_EQ(e.SeekToTime(target), 1);
  ASSERT_TRUE(WaitStepThenPause(e, beforeSeek));
  e.ClearRecords();
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return EveryChannelShown(e, media::PLAY_STATE_PAUSE); }));
  for (int ch = 0; ch < 4; ++ch) {
    const auto p = Shown(e.Pictures(), ch, media::PLAY_STATE_PAUSE);
    EXPECT_EQ(p.back().ts, long_->Keys(ch)[5].timestampUs) << ch;
  }
  EXPECT_EQ(e.GetPlayTime(), target);
  // Play goes on from there.
  e.Play();
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] {
    auto p = Shown(e.Pictures(), 0, media::PLAY_STATE_PLAY);
    return !p.empty() && p.back().ts > long_->Keys(0)[5].timestampUs + 200000;
  }));
  for (const auto& p : Shown(e.Pictures(), 0, media::PLAY_STATE_PLAY))
    EXPECT_GE(p.ts, long_->Keys(0)[5].timestampUs);
  ExpectContent(e, *long_);
}

TEST_F(EnginePlay, TheEndStopsWithoutRepeatAndRestartsTheRangeWithIt) {
  {
    RecordingEngine e;
    Open(e, *short_);
    ASSERT_TRUE(WaitState(e, media::PLAY_STATE_STOP));
    EXPECT_DOUBLE_EQ(e.GetSpeed(), 1.0);
    // Every channel showed its end: the last blank is flagged allBlank.
    bool allBlank = false;
    for (const auto& p : e.Pictures()) allBlank = allBlank || (p.blank && p.allBlank);
    EXPECT_TRUE(allBlank);
    ExpectContent(e, *short_);
  }
  RecordingEngine e;
  e.UseFlakySource(true);
  Open(e, *short_);
  e.SetRepeat(1);
  // The restart's first positioning fails twice; it is retried as a restart.
  e.Flaky().failures = 2;
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] {
    for (const auto& m : e.Messages())
      if (m.code == media::ENGINE_MSG_RANGE_RESTART) return true;
    return false;
  }));
  const auto m = e.Messages();
  int restarts = 0;
  for (const auto& msg : m) {
    if (msg.code != media::ENGINE_MSG_RANGE_RESTART) continue;
    ++restarts;
    media::RangeRestartInfo info;
    std::memcpy(&info, msg.payload.data(), sizeof info);
    EXPECT_EQ(info.rangeStartTime, short_->startSeconds);  // a recording file's range: its start time, open end
    EXPECT_EQ(info.rangeEndTime, 0);
  }
  EXPECT_LE(restarts, 2);
  e.ClearRecords();
  // Playback starts again from the beginning and plays on.
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] {
    auto p = Shown(e.Pictures(), 0, media::PLAY_STATE_PLAY);
    return p.size() > 10 && p.back().ts > short_->Keys(0)[0].timestampUs + 200000;
  }));
  EXPECT_LT(Shown(e.Pictures(), 0, media::PLAY_STATE_PLAY).front().ts, short_->Keys(0)[1].timestampUs);
  EXPECT_NE(e.GetPlayState(), media::PLAY_STATE_STOP);
  ExpectContent(e, *short_);
}

TEST_F(EnginePlay, EveryDataRecordIsHandedOnOnceUpToTheEnd) {
  // At the end of a block's data list the source re-aligns the data cursor to
  // the sync second, which finds the frame just handed on once more.
  RecordingEngine e;
  Open(e, *short_);
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_STOP));
  std::map<uint64_t, std::vector<std::vector<uint8_t>>> byFrame;
  for (const auto& r : e.Records()) byFrame[r.ts].push_back(r.bytes);
  EXPECT_GE(byFrame.size(), 2u);
  for (const auto& [ts, records] : byFrame) {
    SCOPED_TRACE(ts);
    ASSERT_EQ(records.size(), 2u);
    const auto second = static_cast<uint8_t>((ts - testsupport::kDefaultStartUs) / 1000000);
    EXPECT_EQ(records[0], (std::vector<uint8_t>{1, 1, second}));
    EXPECT_EQ(records[1], (std::vector<uint8_t>{2, 4, 0xDE, 0xAD, 0xBE, 0xEF}));
  }
}

TEST_F(EnginePlay, ClosingNeverWaitsOutAPauseOrAClockWait) {
  for (int variant = 0; variant < 3; ++variant) {
    RecordingEngine e;
    ASSERT_EQ(e.OpenFile(long_->path, 0), 1);
    if (variant == 1) {
      ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return CountShown(e, 0) > 0; }));
      e.Pause();
      ASSERT_TRUE(WaitState(e, media::PLAY_STATE_PAUSE));
    }
    if (variant == 2) {
      ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return CountShown(e, 0) > 0; }));
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Close(), 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(ms.count(), 3000) << variant;
    EXPECT_EQ(e.IsOpen(), 0);
  }
}

// ---- the probe from outside --------------------------------------------------------

using ProbeRun = testsupport::CommandOutput;

ProbeRun RunProbe(const std::string& file, const std::string& script) {
  return testsupport::RunWithInput(std::string(DVR_ENGINE_PROBE) + " '" + file + "' 2>/dev/null", script);
}

TEST_F(EnginePlay, TheProbePrintsTheHookEventsOfAScriptedSession) {
  const ProbeRun run = RunProbe(long_->path, "at 4000 ff 2\nat 5000 pause\nat 5500 quit\n");
  EXPECT_EQ(run.status, 0);
  std::map<std::string, int> kinds;
  std::vector<int> states;
  int64_t lastT = 0;
  for (const auto& line : run.lines) {
    std::istringstream in(line);
    int64_t t;
    std::string kind;
    ASSERT_TRUE(in >> t >> kind) << line;
    EXPECT_GE(t, 0);
    lastT = std::max(lastT, t);
    ++kinds[kind];
    if (kind == "video") {  // blank pictures keep their own size
      EXPECT_NE(line.find(" ch="), std::string::npos);
      EXPECT_TRUE(line.find(" crc=") != std::string::npos || line.find(" blank") != std::string::npos) << line;
      if (line.find(" blank") == std::string::npos) {
        EXPECT_NE(line.find(" w=352 h=240"), std::string::npos) << line;
      }
    }
    if (kind == "state") {
      int s = -1;
      std::sscanf(line.c_str() + line.find("state=") + 6, "%d", &s);
      states.push_back(s);
      EXPECT_NE(line.find(" speed="), std::string::npos);
      EXPECT_NE(line.find(" time="), std::string::npos);
    }
  }
  // How much 4 s of play delivers depends on the machine (and on the
  // sanitizers and the load); the probe must print each kind, in its format.
  EXPECT_GT(kinds["video"], 0);
  EXPECT_GT(kinds["audio"], 0);
  EXPECT_GT(kinds["data"], 0);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0], media::PLAY_STATE_PLAY);
  EXPECT_EQ(states[1], media::PLAY_STATE_FAST);
  EXPECT_EQ(states[2], media::PLAY_STATE_PAUSE);
  EXPECT_LT(lastT, 9000);

  const ProbeRun missing = RunProbe("/nonexistent/probe.pvf", "at 0 quit\n");
  EXPECT_NE(missing.status, 0);
  EXPECT_TRUE(missing.lines.empty());
}

}  // namespace
