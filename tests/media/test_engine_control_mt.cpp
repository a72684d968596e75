// The engine's source lifecycle, message queue and play control, over real
// recording files. The engine runs its engine thread; the tests fetch frames
// themselves as a decoder thread would (no decoders, no output threads), so
// each command's effect on the next fetched frame of each channel is seen
// directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

#include "media/base/EngineTypes.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using media::FrameHeader;
using testsupport::EngineRecording;
using testsupport::FixtureFrame;
using testsupport::RecordingEngine;
using testsupport::RecordingPlan;

namespace {

testsupport::TempDir& Dir() {
  static testsupport::TempDir dir;
  return dir;
}

EngineRecording MakeFile(const std::string& stem, const RecordingPlan& plan, bool data = true,
                         const std::function<void(std::vector<FixtureFrame>&)>& damage = nullptr) {
  EngineRecording f = testsupport::WriteEngineRecording(Dir().File(stem + ".pvf"), plan, data, damage);
  EXPECT_FALSE(f.path.empty());
  return f;
}

// The units of a channel's key frames, in file order.
std::vector<uint32_t> KeyUnits(const EngineRecording& f, int channel) {
  std::vector<uint32_t> out;
  for (const auto& r : f.records)
    if (r.frame.kind == media::kKindVideo && r.frame.key && r.frame.channel == channel) out.push_back(r.place.unit);
  return out;
}

bool WaitState(RecordingEngine& e, int state) {
  return RecordingEngine::WaitUntil([&] { return e.GetPlayState() == state; });
}

// Opens and waits until the engine plays and the whole file is indexed.
void OpenReady(RecordingEngine& e, const EngineRecording& f) {
  // The open issues one Play; the state is stored before its application is
  // counted, so the count tells when it is over.
  const uint32_t applied = e.AppliedCommandCount();
  ASSERT_EQ(e.OpenFile(f.path, 0), 1);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.AppliedCommandCount() > applied; }));
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_PLAY));
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.ActiveSource()->IsIndexComplete(); }));
}

// Fetches until a frame comes (a fetch may give nothing while the source
// moves into the next block); 0 when none comes in a number of tries.
int Fetch(RecordingEngine& e, int channel, int kind, FrameHeader* h) {
  for (int i = 0; i < 50; ++i)
    if (e.FetchOne(channel, kind, h)) return 1;
  return 0;
}

class EngineFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    four_ = new EngineRecording(MakeFile("engine_four", testsupport::FourChannelPlan()));
    RecordingPlan two;
    two.videoStreams = {"ch1_352x240.h264", "ch3_352x240.h264"};
    two_ = new EngineRecording(MakeFile("engine_two", two, false));
  }
  static void TearDownTestSuite() {
    std::remove(four_->path.c_str());
    std::remove(two_->path.c_str());
    delete four_;
    delete two_;
  }
  static EngineRecording* four_;
  static EngineRecording* two_;
};
EngineRecording* EngineFiles::four_ = nullptr;
EngineRecording* EngineFiles::two_ = nullptr;

// ---- lifecycle ------------------------------------------------------------------

TEST_F(EngineFiles, OpenCloseReopenAndOpenWhileOpen) {
  RecordingEngine e(false);
  OpenReady(e, *four_);
  EXPECT_EQ(e.IsOpen(), 1);
  EXPECT_EQ(e.GetVideoChannelCount(), 4);
  EXPECT_EQ(e.GetVideoChannelMask(), 0xF);
  EXPECT_EQ(e.GetAudioChannelMask(), 0x1);
  EXPECT_EQ(e.GetAudioCodec(), media::AUDIO_CODEC_AAC);
  EXPECT_EQ(e.GetStartTime(), four_->startSeconds);
  EXPECT_EQ(e.GetEndTime(), four_->endSeconds);
  EXPECT_EQ(e.GetSourcePath(), four_->path);
  EXPECT_EQ(e.GetSourceMode(), media::SOURCE_FILE);

  EXPECT_EQ(e.Close(), 1);
  EXPECT_EQ(e.IsOpen(), 0);
  EXPECT_EQ(e.GetPlayState(), media::PLAY_STATE_READY);
  EXPECT_EQ(e.Close(), 1);  // twice is harmless
  EXPECT_EQ(e.GetVideoChannelCount(), 0);
  EXPECT_EQ(e.GetAudioCodec(), media::AUDIO_CODEC_VOICE);
  EXPECT_EQ(e.GetSourcePath(), "");
  EXPECT_EQ(e.GetCurrentUnit(), 0);

  OpenReady(e, *four_);
  // Opening another file while one plays stops everything and attaches the new one.
  OpenReady(e, *two_);
  EXPECT_EQ(e.GetVideoChannelCount(), 2);
  EXPECT_EQ(e.GetVideoChannelMask(), 0x3);
  FrameHeader h;
  ASSERT_EQ(Fetch(e, 1, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, two_->Video(1)[0].timestampUs);
}

TEST_F(EngineFiles, FailedOpensLeaveNothingOpenAndTheNextOpenWorks) {
  RecordingPlan bad = testsupport::FourChannelPlan();
  bad.recorderType = 400;  // a format family that does not open
  const EngineRecording refused = MakeFile("engine_refused", bad);
  RecordingEngine e(false);
  OpenReady(e, *four_);
  struct Case {
    const char* what;
    std::function<int32_t()> open;
  } cases[] = {
      {"missing file", [&] { return e.OpenFile("/nonexistent/engine.pvf", 0); }},
      {"wrong format family", [&] { return e.OpenFile(refused.path, 0); }},
      {"disk source", [&] { return e.OpenFile(four_->path, 1); }},
      {"network source", [&] { return e.OpenNetwork("127.0.0.1", 1, "u", "p"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.open(), 0);
    EXPECT_EQ(e.IsOpen(), 0);
    EXPECT_EQ(e.GetPlayState(), media::PLAY_STATE_READY);
    EXPECT_EQ(e.GetVideoChannelCount(), 0);
    EXPECT_EQ(e.Close(), 1);
  }
  OpenReady(e, *four_);
  std::remove(refused.path.c_str());
}

// ---- messages ---------------------------------------------------------------------

TEST(EngineMessages, DeliveredInPostingOrderWithTheirPayloadsCopied) {
  RecordingEngine e(false);
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) {
    switch (i % 4) {
      case 0: {
        media::RecordProgress p{i, i % 101};
        e.PostEngineMessage(media::ENGINE_MSG_RECORD_PROGRESS, &p);
        break;
      }
      case 1: {
        media::ReadErrorInfo p{i % 2 ? 2 : 55};
        e.PostEngineMessage(media::ENGINE_MSG_READ_ERROR, &p);
        break;
      }
      case 2: {
        media::RangeRestartInfo p{int64_t{1700000000} + i, int64_t{-1} - i};
        e.PostEngineMessage(media::ENGINE_MSG_RANGE_RESTART, &p);
        break;
      }
      default: {
        uint8_t junk[128];
        std::memset(junk, 0xAB, sizeof junk);
        e.PostEngineMessage(5000 + i, junk);  // other codes carry no payload
      }
    }
  }
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.Messages().size() >= kCount; }, 30000));
  const auto got = e.Messages();
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    const auto& m = got[i];
    uint8_t expect[128] = {};
    switch (i % 4) {
      case 0: {
        EXPECT_EQ(m.code, media::ENGINE_MSG_RECORD_PROGRESS);
        media::RecordProgress p{i, i % 101};
        std::memcpy(expect, &p, sizeof p);
        break;
      }
      case 1: {
        EXPECT_EQ(m.code, media::ENGINE_MSG_READ_ERROR);
        media::ReadErrorInfo p{i % 2 ? 2 : 55};
        std::memcpy(expect, &p, sizeof p);
        break;
      }
      case 2: {
        EXPECT_EQ(m.code, media::ENGINE_MSG_RANGE_RESTART);
        media::RangeRestartInfo p{int64_t{1700000000} + i, int64_t{-1} - i};
        std::memcpy(expect, &p, sizeof p);
        break;
      }
      default:
        EXPECT_EQ(m.code, 5000 + i);
    }
    EXPECT_EQ(std::memcmp(m.payload.data(), expect, sizeof expect), 0);
  }
}

TEST(EngineMessages, TheHookRunsOutsideTheQueueLockAndMayPost) {
  RecordingEngine e(false);
  e.SetEchoCode(42);
  e.PostEngineMessage(42, nullptr);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.Messages().size() >= 2; }));
  EXPECT_EQ(e.Messages()[0].code, 42);
  EXPECT_EQ(e.Messages()[1].code, 43);
}

// ---- commands and the next fetched frame ---------------------------------------------

TEST_F(EngineFiles, PlayReadsEveryKindInOrderFromEachChannelsFirstKeyFrame) {
  RecordingEngine e(false);
  OpenReady(e, *four_);
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    const auto video = four_->Video(ch);
    for (int i = 0; i < 30; ++i) {
      FrameHeader h;
      ASSERT_EQ(Fetch(e, ch, media::kKindVideo, &h), 1);
      EXPECT_EQ(h.timestamp, video[i].timestampUs);
      EXPECT_EQ(h.channel, ch);
    }
  }
  FrameHeader h;
  ASSERT_EQ(Fetch(e, 0, media::kKindAudio, &h), 1);
  EXPECT_EQ(media::FrameKind(h), media::kKindAudio);
  ASSERT_EQ(Fetch(e, 0, media::kKindData, &h), 1);
  EXPECT_EQ(media::FrameKind(h), media::kKindData);
}

TEST_F(EngineFiles, CommandsTakeEffectAtTheEngineThreadsTickWithTheirStatesAndAudioHooks) {
  RecordingEngine e(false);
  OpenReady(e, *four_);
  struct Case {
    const char* what;
    std::function<int32_t()> issue;
    int state;
    double speed;
    bool resumesAudio;
  } cases[] = {
      {"fast forward at 1x", [&] { return e.FastForward(1.0); }, media::PLAY_STATE_PLAY, 1.0, true},
      {"fast forward at 2x", [&] { return e.FastForward(2.0); }, media::PLAY_STATE_FAST, 2.0, true},
      {"fast reverse at 8x", [&] { return e.FastReverse(8.0); }, media::PLAY_STATE_REVERSE, 8.0, false},
      {"pause", [&] { return e.Pause(); }, media::PLAY_STATE_PAUSE, 1.0, false},
      {"step forward", [&] { return e.StepForward(); }, media::PLAY_STATE_STEP_FORWARD, 1.0, false},
      {"reverse", [&] { return e.PlayReverse(); }, media::PLAY_STATE_REVERSE, 1.0, false},
      {"step backward", [&] { return e.StepBackward(); }, media::PLAY_STATE_STEP_BACKWARD, 1.0, false},
      {"play", [&] { return e.Play(); }, media::PLAY_STATE_PLAY, 1.0, true},
      {"play again re-applies", [&] { return e.Play(); }, media::PLAY_STATE_PLAY, 1.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int resumes = e.ResumeAudioCalls();
    const int pauses = e.PauseAudioCalls();
    const uint32_t applied = e.AppliedCommandCount();
    EXPECT_EQ(c.issue(), 1);
    EXPECT_DOUBLE_EQ(e.GetSpeed(), c.speed);
    // The hooks run before the state is stored; the applied count moves after.
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.AppliedCommandCount() > applied; }));
    if (c.resumesAudio)
      EXPECT_GT(e.ResumeAudioCalls(), resumes);
    else
      EXPECT_GT(e.PauseAudioCalls(), pauses);
    EXPECT_EQ(e.GetPlayState(), c.state);
  }
  EXPECT_GT(e.Ticks(), 0);

  // Speeds that no lead can be divided by are refused and change nothing.
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(e.FastForward(bad), 0);
    EXPECT_EQ(e.FastReverse(bad), 0);
    EXPECT_DOUBLE_EQ(e.GetSpeed(), 1.0);
  }
}

TEST_F(EngineFiles, FastAndReversePlayAndStepsFetchKeyFramesOnlyAndNoSound) {
  RecordingEngine e(false);
  OpenReady(e, *four_);
  const auto keys = four_->Keys(2);
  ASSERT_EQ(keys.size(), 3u);
  FrameHeader h;

  e.FastForward(4.0);
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_FAST));
  for (size_t k = 0; k < keys.size(); ++k) {
    ASSERT_EQ(Fetch(e, 2, media::kKindVideo, &h), 1);
    EXPECT_EQ(h.timestamp, keys[k].timestampUs) << k;
    EXPECT_TRUE(media::IsKeyFrame(h));
  }
  EXPECT_EQ(e.FetchOne(2, media::kKindVideo, &h), 0);  // past the last key frame
  EXPECT_EQ(e.FetchOne(0, media::kKindAudio, &h), 0);
  EXPECT_EQ(e.FetchOne(0, media::kKindData, &h), 0);

  e.PlayReverse();
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_REVERSE));
  uint64_t last = UINT64_MAX;
  int seen = 0;
  while (Fetch(e, 2, media::kKindVideo, &h) == 1 && seen < 10) {
    EXPECT_TRUE(media::IsKeyFrame(h));
    EXPECT_LE(h.timestamp, last);
    last = h.timestamp;
    ++seen;
  }
  EXPECT_EQ(last, keys[0].timestampUs);  // it reaches the first key frame and goes no further
  EXPECT_EQ(e.FetchOne(0, media::kKindAudio, &h), 0);

  // One step forward from the first key frame is the second.
  e.StepForward();
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_STEP_FORWARD));
  ASSERT_EQ(Fetch(e, 2, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, keys[1].timestampUs);
  e.StepBackward();
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_STEP_BACKWARD));
  ASSERT_EQ(Fetch(e, 2, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, keys[0].timestampUs);
}

TEST_F(EngineFiles, PauseKeepsFetchingAsTheStateBeforeIt) {
  RecordingEngine e(false);
  OpenReady(e, *four_);
  const auto video = four_->Video(1);
  FrameHeader h;
  ASSERT_EQ(Fetch(e, 1, media::kKindVideo, &h), 1);
  e.Pause();
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_PAUSE));
  ASSERT_EQ(Fetch(e, 1, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, video[1].timestampUs);  // the next frame in order, as in PLAY
  ASSERT_EQ(Fetch(e, 0, media::kKindAudio, &h), 1);
}

TEST_F(EngineFiles, SeeksLandOnTheTargetKeyFrameOfEveryChannel) {
  RecordingEngine e(false);
  OpenReady(e, *four_);
  FrameHeader h;
  // By time: the key frame of that second on every channel; a seek while
  // searching is refused.
  ASSERT_EQ(e.SeekToTime(four_->startSeconds + 2), 1);
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_SEARCH));
  EXPECT_EQ(e.SeekToTime(four_->startSeconds + 1), 0);
  for (int ch = 0; ch < 4; ++ch) {
    ASSERT_EQ(Fetch(e, ch, media::kKindVideo, &h), 1) << ch;
    EXPECT_EQ(h.timestamp, four_->Keys(ch)[2].timestampUs) << ch;
  }
  e.Play();
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_PLAY));

  // Times outside the data are clamped to it.
  ASSERT_EQ(e.SeekToTime(int64_t{four_->startSeconds} - 100000), 1);
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_SEARCH));
  ASSERT_EQ(Fetch(e, 0, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, four_->Keys(0)[0].timestampUs);
  e.Play();
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_PLAY));

  // By position: the first key frame of the channel in the units from there on.
  const auto keys = four_->Keys(2);
  const uint32_t unit = KeyUnits(*four_, 2).back();
  ASSERT_GT(unit, KeyUnits(*four_, 2).front());
  uint64_t expected = 0;
  for (size_t k = 0; k < keys.size(); ++k)
    if (KeyUnits(*four_, 2)[k] >= unit) {
      expected = keys[k].timestampUs;
      break;
    }
  ASSERT_EQ(e.SeekToPosition(unit), 1);
  EXPECT_EQ(e.GetCurrentUnit(), unit);
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_SEARCH));
  ASSERT_EQ(Fetch(e, 2, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, expected);
  e.Play();
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_PLAY));

  const int64_t total = static_cast<int64_t>(e.GetSourceSize() >> 16);
  EXPECT_EQ(e.SeekToPosition(total + 1), 0);
  EXPECT_EQ(e.SeekToPosition(-1), 0);
  EXPECT_EQ(e.SeekToPosition(total), 1);  // the end unit
}

TEST_F(EngineFiles, FailedSeeksAreRetriedAsTheSameKindThenPlayOn) {
  RecordingEngine e(false);
  e.UseFlakySource(true);
  OpenReady(e, *four_);
  FrameHeader h;

  // A time seek that fails three times is replayed as a time seek.
  e.Flaky().failures = 3;
  EXPECT_EQ(e.SeekToTime(four_->startSeconds + 1), 0);
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_SEARCH));
  EXPECT_GE(e.Flaky().calls.load(), 4);
  ASSERT_EQ(Fetch(e, 0, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, four_->Keys(0)[1].timestampUs);
  // Auto-play follows a retried seek about a second later.
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_PLAY));

  // A position seek of offset 0 (the start of the ring) is not lost either.
  e.Flaky().failures = 2;
  EXPECT_EQ(e.SeekToPosition(0), 0);
  ASSERT_TRUE(WaitState(e, media::PLAY_STATE_SEARCH));
  ASSERT_EQ(Fetch(e, 2, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, four_->Keys(2)[0].timestampUs);
}

TEST_F(EngineFiles, TheSuccessfulRetryWaitsTheGrownDelayUpToItsBound) {
  RecordingEngine e(false);
  e.UseFlakySource(true);
  OpenReady(e, *four_);
  struct Case {
    int failures;
    int64_t minMs, maxMs;  // the wait between the positioning and the command
  } cases[] = {
      {5, 400, 1400},    // five failures: 500 ms
      {40, 1700, 3300},  // forty would be 4 s; the delay stops growing at 2 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    e.Flaky().calls = 0;
    e.Flaky().successAt = 0;
    e.Flaky().failures = c.failures;
    EXPECT_EQ(e.SeekToTime(four_->startSeconds + 1), 0);
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.Flaky().successAt.load() != 0; }, 30000));
    ASSERT_TRUE(
        RecordingEngine::WaitUntil([&] { return e.GetPendingCommand() == media::PLAY_CMD_SEEK; }, 30000));
    const auto waited = std::chrono::steady_clock::now() -
                        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(e.Flaky().successAt.load()));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
    EXPECT_EQ(e.Flaky().calls.load(), c.failures + 1);
    ASSERT_TRUE(WaitState(e, media::PLAY_STATE_PLAY));  // auto-play after the retried seek
  }
}

TEST(EngineFetch, FramesWithDamagedLengthsOrSizesNeverReachADecoder) {
  // The second video frame of channel 1 claims more payload than its record
  // holds; every frame of channel 2 claims a picture wider than any.
  const EngineRecording f =
      MakeFile("engine_damaged", testsupport::FourChannelPlan(), true, [](std::vector<FixtureFrame>& frames) {
        int seen = 0;
        for (auto& fr : frames) {
          if (fr.kind != media::kKindVideo) continue;
          if (fr.channel == 1 && ++seen == 2) fr.payloadLength = static_cast<uint32_t>(fr.payload.size() + 1000);
          if (fr.channel == 2) fr.width = 5000;
        }
      });
  RecordingEngine e(false);
  OpenReady(e, f);
  const auto video = f.Video(1);
  FrameHeader h;
  ASSERT_EQ(Fetch(e, 1, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, video[0].timestampUs);
  ASSERT_EQ(Fetch(e, 1, media::kKindVideo, &h), 1);
  EXPECT_EQ(h.timestamp, video[2].timestampUs);  // the damaged one was skipped
  EXPECT_EQ(Fetch(e, 2, media::kKindVideo, &h), 0);
  // Everything handed out went back to the source.
  e.Close();
  std::remove(f.path.c_str());
}

}  // namespace
