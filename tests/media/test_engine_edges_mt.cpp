// Play modes at the edges of the data, driven through the whole engine with
// real decoding: commands at and just before both ends, and in the same tick
// as the end is reached. Every picture shown is checked against the reference
// decode of its channel and time, against what the state of its command
// fetches (key frames only, in its direction) and against the purge of a new
// direction; the end keeps the pictures already decoded, and a command given
// around the end is never lost to the engine's own stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "media/base/EngineTypes.h"
#include "media/decode/QmThreadVDec.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using testsupport::EngineRecording;
using testsupport::RecordingEngine;
using Picture = RecordingEngine::Picture;
using Generation = RecordingEngine::Generation;

namespace {

constexpr uint64_t kSecond = 1000000;

enum class Fixture { Four, One, LateAndEarly };

// Nine seconds with a key frame every second: four channels that differ in
// content and time; one channel; and four where channel 2 starts a second late
// and ends three seconds early.
const EngineRecording& Recording(Fixture which) {
  static testsupport::TempDir dir;
  static std::map<Fixture, EngineRecording> made;
  auto it = made.find(which);
  if (it != made.end()) return it->second;
  testsupport::RecordingPlan plan = testsupport::FourChannelPlan(3);
  std::string name = "edges_four.pvf";
  if (which == Fixture::One) {
    plan.videoStreams = {"ch0_352x240.h264"};
    name = "edges_one.pvf";
  } else if (which == Fixture::LateAndEarly) {
    plan.channelPictures = {{0, 1 << 20}, {0, 1 << 20}, {25, 150}, {0, 1 << 20}};
    name = "edges_late.pvf";
  }
  return made.emplace(which, testsupport::WriteEngineRecording(dir.File(name), plan)).first->second;
}

int Channels(Fixture which) { return which == Fixture::One ? 1 : 4; }

bool IsKeyOnly(int state) {
  return state == media::PLAY_STATE_REVERSE || state == media::PLAY_STATE_FAST ||
         state == media::PLAY_STATE_STEP_FORWARD || state == media::PLAY_STATE_STEP_BACKWARD;
}

// The purge of a new direction as the engine's tables give it: 1 forward, 0
// backward, -1 none.
int PurgeDirection(int state, int previous) {
  using namespace media;
  if (state == PLAY_STATE_PLAY && (previous == PLAY_STATE_PAUSE || previous == PLAY_STATE_REVERSE)) return 1;
  if (state == PLAY_STATE_REVERSE && (previous == PLAY_STATE_PAUSE || previous == PLAY_STATE_PLAY)) return 0;
  if (state == PLAY_STATE_STEP_FORWARD) return 1;
  if (state == PLAY_STATE_STEP_BACKWARD) return 0;
  return -1;
}

// ---- the script ----

enum class When {
  ShownAt,   // channel 0 has shown a picture at or after `seconds` into the recording
  ShownBackTo,  // channel 0 has shown a picture at or before `seconds`, under the command before
  EndShown,  // every channel has shown its end (the blank flagged allBlank): the end is reached
  Stopped,   // the state is STOP
  Paused,    // the state is PAUSE after the command before
};

enum class Do { Play, Pause, Reverse, Fast, FastReverse, StepForward, StepBackward, Nothing };

struct Step {
  When when;
  double seconds;
  Do what;
  double speed = 1.0;
};

// How the run ends: the state it settles in, and which ends must have been
// shown on the way there.
struct Outcome {
  int state;
  bool firstKeysShown = false;  // each channel's first key frame (reverse to the start)
  bool lastKeysShown = false;   // each channel's last key frame (forward to the end)
  bool lastPicturesShown = false;  // each channel's last picture (play to the end)
  int64_t playTime = -1;  // seconds into the recording after the run, -1: not checked
};

struct Case {
  const char* name;
  Fixture fixture;
  std::vector<Step> steps;
  Outcome outcome;
};

std::string StateName(int s) {
  static const char* names[] = {"READY", "STOP", "PLAY", "REVERSE", "STEP_FORWARD", "STEP_BACKWARD",
                                "PAUSE", "SEARCH", "FAST", "RESTART"};
  return s >= 0 && s <= 9 ? names[s] : "?";
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& Cases() {
  using S = When;
  static const std::vector<Case> cases = {
      // At 1x the last key frame lies a second before the end, where a loaded
      // machine may drop it as late like any other picture; the last pictures
      // of each channel are shown.
      {"PlayToTheEnd", Fixture::Four, {}, {media::PLAY_STATE_STOP, false, false, true, -1}},
      {"ReverseFromTheMiddleToTheStart", Fixture::Four, {{S::ShownAt, 3.5, Do::Reverse}},
       {media::PLAY_STATE_STOP, true, false, false, 0}},
      {"ReverseFromJustAfterAKeyFrame", Fixture::Four, {{S::ShownAt, 2.1, Do::Reverse}},
       {media::PLAY_STATE_STOP, true, false, false, 0}},
      {"ReverseInTheFirstSecond", Fixture::Four, {{S::ShownAt, 0.3, Do::Reverse}},
       {media::PLAY_STATE_STOP, false, false, false, 0}},
      {"FastReverse8FromNearTheEnd", Fixture::Four, {{S::ShownAt, 7.5, Do::FastReverse, 8.0}},
       {media::PLAY_STATE_STOP, true, false, false, 0}},
      {"Fast2ToTheEnd", Fixture::Four, {{S::ShownAt, 1.5, Do::Fast, 2.0}},
       {media::PLAY_STATE_STOP, false, true, false, 8}},
      {"Fast8ToTheEnd", Fixture::Four, {{S::ShownAt, 1.5, Do::Fast, 8.0}},
       {media::PLAY_STATE_STOP, false, true, false, 8}},
      {"Fast32ToTheEnd", Fixture::Four, {{S::ShownAt, 1.5, Do::Fast, 32.0}},
       {media::PLAY_STATE_STOP, false, true, false, 8}},
      {"FastInTheLastSecond", Fixture::Four, {{S::ShownAt, 8.3, Do::Fast, 2.0}},
       {media::PLAY_STATE_STOP, false, false, false, 8}},
      {"FastAsTheStartIsReachedInReverse", Fixture::Four,
       {{S::ShownAt, 2.5, Do::Reverse}, {S::EndShown, 0, Do::Fast, 2.0}},
       {media::PLAY_STATE_STOP, true, true, false, 8}},
      {"ReverseAsTheEndIsReachedInFastPlay", Fixture::Four,
       {{S::ShownAt, 5.5, Do::Fast, 8.0}, {S::EndShown, 0, Do::Reverse}},
       {media::PLAY_STATE_STOP, true, true, false, 0}},
      // The pause is applied; the end it stands at is then shown again and stops.
      {"PauseAsTheEndIsReached", Fixture::Four, {{S::ShownAt, 6.5, Do::Fast, 4.0}, {S::EndShown, 0, Do::Pause}},
       {media::PLAY_STATE_STOP, false, true, false, -1}},
      {"StepForwardToTheNextKeyFrame", Fixture::Four, {{S::ShownAt, 5.3, Do::Pause}, {S::Paused, 0, Do::StepForward}},
       {media::PLAY_STATE_PAUSE, false, false, false, -1}},
      {"StepForwardInTheLastSecond", Fixture::Four, {{S::ShownAt, 8.2, Do::Pause}, {S::Paused, 0, Do::StepForward}},
       {media::PLAY_STATE_STOP, false, false, false, 8}},
      {"StepBackwardPastTheFirstKeyFrame", Fixture::Four,
       {{S::ShownAt, 1.5, Do::Pause}, {S::Paused, 0, Do::StepBackward}, {S::Paused, 0, Do::StepBackward}},
       {media::PLAY_STATE_STOP, true, false, false, 0}},
      {"PlayAfterTheStopRestartsAtTheStart", Fixture::Four, {{S::ShownAt, 7.5, Do::Fast, 8.0}, {S::Stopped, 0, Do::Play}},
       {media::PLAY_STATE_STOP, true, true, true, -1}},
      // The last key frame is a second before the end at 1x (see PlayToTheEnd)
      // and the first picture of the reverse: a channel whose decoder is still
      // lagging when the clock is set (a second at most is waited for) finds
      // its first picture late against the channel the clock was set on, and
      // drops it once the next key frame waits behind it, as any late picture.
      {"ReverseAfterTheStopAtTheEnd", Fixture::Four, {{S::Stopped, 0, Do::Reverse}},
       {media::PLAY_STATE_STOP, true, false, true, 0}},
      // The play purges what the reverse had fetched: the key frames before
      // the one shown, which lie behind the new direction.
      {"PlayAfterReverse", Fixture::Four, {{S::ShownAt, 4.5, Do::Reverse}, {S::ShownBackTo, 3.0, Do::Play}},
       {media::PLAY_STATE_STOP, false, false, true, -1}},
      {"OneChannelReverseToTheStart", Fixture::One, {{S::ShownAt, 4.5, Do::Reverse}},
       {media::PLAY_STATE_STOP, true, false, false, 0}},
      {"OneChannelFast8ToTheEnd", Fixture::One, {{S::ShownAt, 2.5, Do::Fast, 8.0}},
       {media::PLAY_STATE_STOP, false, true, false, 8}},
      {"OneChannelFastAsTheStartIsReached", Fixture::One,
       {{S::ShownAt, 1.5, Do::Reverse}, {S::EndShown, 0, Do::Fast, 2.0}},
       {media::PLAY_STATE_STOP, true, true, false, 8}},
      {"LateAndEarlyChannelPlayToTheEnd", Fixture::LateAndEarly, {},
       {media::PLAY_STATE_STOP, false, false, true, -1}},
      {"LateAndEarlyChannelReverseToTheStart", Fixture::LateAndEarly, {{S::ShownAt, 7.5, Do::Reverse}},
       {media::PLAY_STATE_STOP, true, false, false, 0}},
  };
  return cases;
}

// ---- running and checking ----

std::vector<Picture> Shown(const std::vector<Picture>& all, int channel) {
  std::vector<Picture> out;
  for (const auto& p : all)
    if (!p.blank && p.channel == channel) out.push_back(p);
  return out;
}

// Runs a script of commands on an engine and describes what it saw.
class ScriptedRun : public ::testing::Test {
 protected:
  // The applied commands and the last picture of each channel, for messages.
  static std::string Describe(RecordingEngine& e) {
    std::ostringstream out;
    for (const auto& g : e.Generations()) out << g.generation << ":" << StateName(g.state) << " ";
    std::map<int, const Picture*> last;
    const auto pictures = e.Pictures();
    for (const auto& p : pictures) last[p.channel] = &p;
    for (const auto& [ch, p] : last) out << "| ch" << ch << " " << p->ts << " g" << p->generation;
    return out.str();
  }
  static bool Wait(const std::function<bool()>& cond) { return RecordingEngine::WaitUntil(cond, 60000); }

  static bool Trigger(RecordingEngine& e, const Step& s, const EngineRecording& f, uint32_t applied, int channelCount) {
    const uint64_t start = static_cast<uint64_t>(f.startSeconds) * kSecond;
    switch (s.when) {
      case When::ShownAt: {
        const auto at = start + static_cast<uint64_t>(s.seconds * kSecond);
        return Wait([&] {
          const auto p = Shown(e.Pictures(), 0);
          return !p.empty() && p.back().ts >= at;
        });
      }
      case When::ShownBackTo: {
        const auto at = start + static_cast<uint64_t>(s.seconds * kSecond);
        return Wait([&] {
          const auto p = Shown(e.Pictures(), 0);
          return !p.empty() && p.back().ts <= at && p.back().generation > applied;
        });
      }
      case When::EndShown:
        return Wait([&] {
          for (const auto& p : e.Pictures())
            if (p.blank && p.allBlank && p.generation >= applied) return true;
          return false;
        });
      case When::Stopped:
        return Wait([&] { return e.GetPlayState() == media::PLAY_STATE_STOP; });
      case When::Paused:
        // A step lasts as little as one tick before the engine's own pause;
        // the user goes on once every channel shows its paused picture.
        return Wait([&] {
          uint32_t paused = 0;
          for (const auto& g : e.Generations())
            if (g.generation > applied && g.state == media::PLAY_STATE_PAUSE) paused = g.generation;
          if (paused == 0 || e.AppliedCommandCount() != paused) return false;
          std::set<int> channels;
          for (const auto& p : e.Pictures())
            if (!p.blank && p.generation == paused) channels.insert(p.channel);
          return static_cast<int>(channels.size()) == channelCount;
        });
    }
    return false;
  }

  static void Issue(RecordingEngine& e, const Step& s) {
    switch (s.what) {
      case Do::Play: e.Play(); break;
      case Do::Pause: e.Pause(); break;
      case Do::Reverse: e.PlayReverse(); break;
      case Do::Fast: e.FastForward(s.speed); break;
      case Do::FastReverse: e.FastReverse(s.speed); break;
      case Do::StepForward: e.StepForward(); break;
      case Do::StepBackward: e.StepBackward(); break;
      case Do::Nothing: break;
    }
  }

  static int StateOf(const Step& s) {
    switch (s.what) {
      case Do::Play: return media::PLAY_STATE_PLAY;
      case Do::Pause: return media::PLAY_STATE_PAUSE;
      case Do::Reverse:
      case Do::FastReverse: return media::PLAY_STATE_REVERSE;
      case Do::Fast: return s.speed > 1.0 ? media::PLAY_STATE_FAST : media::PLAY_STATE_PLAY;
      case Do::StepForward: return media::PLAY_STATE_STEP_FORWARD;
      case Do::StepBackward: return media::PLAY_STATE_STEP_BACKWARD;
      case Do::Nothing: break;
    }
    return -1;
  }

  // Opens the recording and runs the script: each command once its trigger
  // holds, with the applied-command count before it was issued.
  static void OpenAndRun(RecordingEngine& e, Fixture fixture, const std::vector<Step>& steps,
                         std::vector<uint32_t>* issuedAfter) {
    const EngineRecording& f = Recording(fixture);
    ASSERT_FALSE(f.path.empty());
    const int channels = Channels(fixture);
    ASSERT_EQ(e.OpenFile(f.path, 0), 1);
    // Every pass hands on the picture held in a pause, so that the paused
    // picture of a step is seen under the pause even when the step lasted
    // longer than the repeat check lets an unchanged picture through.
    e.SetFrameRepeatCheck(0);
    uint32_t applied = 0;
    for (const Step& s : steps) {
      ASSERT_TRUE(Trigger(e, s, f, applied, channels)) << "trigger of step " << issuedAfter->size() << ": "
                                                       << Describe(e);
      applied = e.AppliedCommandCount();
      issuedAfter->push_back(applied);
      Issue(e, s);
    }
  }
};

class EngineEdges : public ScriptedRun, public ::testing::WithParamInterface<Case> {};

TEST_P(EngineEdges, ShowsEveryPictureItsCommandFetchesAndEndsAsTheLastCommandSays) {
  const Case& c = GetParam();
  RecordingEngine e;
  // Each command of the script, with the generation before it was issued.
  std::vector<uint32_t> issuedAfter;
  ASSERT_NO_FATAL_FAILURE(OpenAndRun(e, c.fixture, c.steps, &issuedAfter));
  const EngineRecording& f = Recording(c.fixture);
  const int channels = Channels(c.fixture);
  const uint32_t applied = issuedAfter.empty() ? 0 : issuedAfter.back();
  // The run settles: the outcome's state, after the last command was applied.
  ASSERT_TRUE(Wait([&] {
    const auto g = e.Generations();
    return !g.empty() && g.back().generation > applied && g.back().state == c.outcome.state;
  })) << "settles in " << StateName(c.outcome.state) << ", is " << StateName(e.GetPlayState());
  // Nothing more is applied once it has settled (no late stop, no lost command).
  const uint32_t settled = e.AppliedCommandCount();
  const int ticks = e.Ticks();
  ASSERT_TRUE(Wait([&] { return e.Ticks() >= ticks + 5; }));
  const auto pictures = e.Pictures();
  const auto generations = e.Generations();
  std::map<uint32_t, Generation> byGeneration;
  for (const auto& g : generations) byGeneration[g.generation] = g;
  EXPECT_EQ(e.AppliedCommandCount(), settled) << "applied after settling in " << StateName(c.outcome.state);
  EXPECT_EQ(e.GetPlayState(), c.outcome.state);

  // Every command of the script was applied with its state, in order; the
  // engine's own stop never came between a command and its application.
  size_t from = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const int want = StateOf(c.steps[i]);
    bool found = false;
    for (; from < generations.size(); ++from) {
      const Generation& g = generations[from];
      if (g.generation <= issuedAfter[i]) continue;
      if (g.state == want) {
        found = true;
        break;
      }
      EXPECT_NE(g.state, media::PLAY_STATE_STOP) << "a stop overrode step " << i;
    }
    EXPECT_TRUE(found) << "step " << i << " (" << StateName(want) << ") was never applied";
  }

  // Content: every picture is the reference's for its channel and time.
  const auto bad = testsupport::ContentMismatches(pictures, f.pictureSums);
  EXPECT_TRUE(bad.empty()) << bad.size() << " pictures, first: " << bad.front();

  for (int ch = 0; ch < channels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    std::set<uint64_t> keys, all;
    for (const auto& k : f.Keys(ch)) keys.insert(k.timestampUs);
    for (const auto& v : f.Video(ch)) all.insert(v.timestampUs);
    ASSERT_FALSE(keys.empty());
    const auto shown = Shown(pictures, ch);
    // Per generation: the purge of a new direction, then the fetch table.
    std::map<uint32_t, std::vector<uint64_t>> distinct;
    for (const auto& p : shown) {
      auto& d = distinct[p.generation];
      if (d.empty() || d.back() != p.ts) d.push_back(p.ts);
    }
    for (const auto& [gen, times] : distinct) {
      auto it = byGeneration.find(gen);
      ASSERT_NE(it, byGeneration.end()) << "generation " << gen;
      const Generation& g = it->second;
      const int purge = PurgeDirection(g.state, g.previous);
      for (uint64_t ts : times) {
        if (purge < 0) continue;
        EXPECT_FALSE(media::CQmThreadVDec::DroppedByTime(g.resetTimeUs, purge, static_cast<int64_t>(ts)))
            << StateName(g.state) << " after " << StateName(g.previous) << " showed " << ts << ", purged from "
            << g.resetTimeUs;
      }
      if (!IsKeyOnly(g.state)) continue;
      // The two ring slots and the picture being decoded may hold pictures
      // fetched before the command; after them only key frames, in order.
      for (size_t i = 3; i < times.size(); ++i) {
        EXPECT_TRUE(keys.count(times[i])) << StateName(g.state) << " showed a picture that is no key frame: "
                                          << times[i];
        const bool backward = g.state == media::PLAY_STATE_REVERSE || g.state == media::PLAY_STATE_STEP_BACKWARD;
        if (backward)
          EXPECT_LT(times[i], times[i - 1]) << StateName(g.state);
        else
          EXPECT_GT(times[i], times[i - 1]) << StateName(g.state);
      }
    }
    std::set<uint64_t> shownTimes;
    for (const auto& p : shown) shownTimes.insert(p.ts);
    EXPECT_TRUE(!c.outcome.firstKeysShown || shownTimes.count(*keys.begin())) << "first key frame not shown";
    EXPECT_TRUE(!c.outcome.lastKeysShown || shownTimes.count(*keys.rbegin())) << "last key frame not shown";
    EXPECT_TRUE(!c.outcome.lastPicturesShown || shownTimes.count(*all.rbegin())) << "last picture not shown";
  }
  if (c.outcome.playTime >= 0) {
    EXPECT_EQ(e.GetPlayTime(), int64_t{f.startSeconds} + c.outcome.playTime);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EngineEdges, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- the pace of key-frame play ----

// Reverse and fast play show one key frame of each channel after another,
// each at its time on the clock, which is set on the first pictures of the
// command: those come at once. Against them no later picture comes earlier
// than a render pass (and the stagger of the channels' times) allows: a key
// frame shown when the one before it is dropped comes a key distance early.
// Nor does one come later than a loaded machine's slow decode or render pass
// can make it: a clock set on a picture that the new direction purges runs a
// key distance late.
struct PaceCase {
  const char* name;
  Fixture fixture;
  std::vector<Step> steps;  // the last command's pictures are checked
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

const std::vector<PaceCase>& PaceCases() {
  using S = When;
  static const std::vector<PaceCase> cases = {
      {"Reverse", Fixture::Four, {{S::ShownAt, 3.5, Do::Pause}, {S::Paused, 0, Do::Reverse}}},
      {"ReverseAfterPlay", Fixture::Four, {{S::ShownAt, 3.5, Do::Reverse}}},
      {"ReverseAfterPlayJustAfterAKeyFrame", Fixture::Four, {{S::ShownAt, 3.05, Do::Reverse}}},
      {"FastReverse4", Fixture::Four, {{S::ShownAt, 7.5, Do::FastReverse, 4.0}}},
      {"Fast2", Fixture::Four, {{S::ShownAt, 1.5, Do::Fast, 2.0}}},
      {"Fast8", Fixture::Four, {{S::ShownAt, 1.5, Do::Fast, 8.0}}},
      {"OneChannelReverse", Fixture::One, {{S::ShownAt, 3.5, Do::Pause}, {S::Paused, 0, Do::Reverse}}},
      {"OneChannelReverseAfterPlay", Fixture::One, {{S::ShownAt, 3.5, Do::Reverse}}},
      {"OneChannelFast2", Fixture::One, {{S::ShownAt, 1.5, Do::Fast, 2.0}}},
  };
  return cases;
}

class EnginePace : public ScriptedRun, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(EnginePace, ShowsEachKeyFrameAtItsTime) {
  const PaceCase& c = GetParam();
  RecordingEngine e;
  std::vector<uint32_t> issuedAfter;
  ASSERT_NO_FATAL_FAILURE(OpenAndRun(e, c.fixture, c.steps, &issuedAfter));
  const EngineRecording& f = Recording(c.fixture);
  const int channels = Channels(c.fixture);
  const uint32_t applied = issuedAfter.back();
  const Step& last = c.steps.back();
  const int state = StateOf(last);
  ASSERT_TRUE(Wait([&] { return e.GetPlayState() == media::PLAY_STATE_STOP; })) << Describe(e);
  uint32_t generation = 0;
  for (const auto& g : e.Generations())
    if (generation == 0 && g.generation > applied && g.state == state) generation = g.generation;
  ASSERT_NE(generation, 0u) << Describe(e);

  // When each channel first showed each picture under the command; its
  // offset is that moment less the picture's time on the clock.
  const bool backward = state == media::PLAY_STATE_REVERSE;
  const double speed = last.speed;
  std::map<int, std::vector<Picture>> firsts;
  for (const auto& p : e.Pictures()) {
    if (p.blank || p.generation != generation) continue;
    auto& list = firsts[p.channel];
    if (list.empty() || list.back().ts != p.ts) list.push_back(p);
  }
  ASSERT_FALSE(firsts[0].empty());
  const uint64_t ref = firsts[0].front().ts;
  auto offset = [&](const Picture& p) {
    const double onClockMs = (static_cast<double>(p.ts) - static_cast<double>(ref)) / 1000.0 / speed;
    return static_cast<double>(p.atMs) - (backward ? -onClockMs : onClockMs);
  };
  // The clock as the first pictures of the channels show it.
  std::vector<double> anchors;
  for (int ch = 0; ch < channels; ++ch)
    if (!firsts[ch].empty()) anchors.push_back(offset(firsts[ch].front()));
  std::sort(anchors.begin(), anchors.end());
  const double anchor = anchors[anchors.size() / 2];
  const double early = 33.0 + (channels - 1) * testsupport::kChannelStaggerUs / 1000.0 + 60.0;
  constexpr double kLate = 400.0;
  for (int ch = 0; ch < channels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const auto& list = firsts[ch];
    // The first and at least one that waited for its time (a loaded machine
    // may drop another as late).
    EXPECT_GE(list.size(), 2u);
    for (const auto& p : list) {
      EXPECT_GE(offset(p), anchor - early) << p.ts << " shown at " << p.atMs << " ms, before its time";
      EXPECT_LE(offset(p), anchor + kLate) << p.ts << " shown at " << p.atMs << " ms, after its time";
    }
  }
  const auto bad = testsupport::ContentMismatches(e.Pictures(), f.pictureSums);
  EXPECT_TRUE(bad.empty()) << bad.size() << " pictures, first: " << bad.front();
}

INSTANTIATE_TEST_SUITE_P(Table, EnginePace, ::testing::ValuesIn(PaceCases()),
                         [](const ::testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

}  // namespace
