// The engine's live path against a recorder peer on 127.0.0.1: connect,
// pictures that are exactly libavcodec's decode of what the peer sent, sound,
// pause freezing the pictures only, the recorder commands, refused logins,
// a cut link and a recorder that claims more than 16 channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <mutex>
#include <vector>

#include "media/engine/QmFrameProcCore.h"
#include "media/net/CommandProtocol.h"
#include "support/AudioOracle.h"
#include "support/H264Reference.h"
#include "support/RecorderPeer.h"
#include "support/Process.h"
#include "support/Wait.h"

namespace {

using testsupport::Bytes;
using testsupport::RecorderPeer;
using testsupport::WaitUntil;
using Clock = std::chrono::steady_clock;

class LiveEngine : public media::CQmFrameProcCore {
 public:
  struct Picture {
    int channel;
    uint64_t ts;
    uint64_t checksum;
    int width, height;
  };
  LiveEngine() : summer_([this] { SumPictures(); }) {}
  ~LiveEngine() override {
    StopEngine();
    {
      std::lock_guard lock(mutex_);
      stopSumming_ = true;
    }
    changed_.notify_all();
    summer_.join();
  }
  using media::CQmFrameProcCore::NetworkSource;

  // The pictures shown so far; a checksum may still be 0 while it is taken.
  std::vector<Picture> Pictures() const {
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  // The pictures shown, once every checksum has been taken.
  std::vector<Picture> SummedPictures() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return toSum_.empty() && !summing_; });
    return pictures_;
  }
  struct Sound {
    int channel;
    uint64_t ts;
    std::vector<int16_t> pcm;
  };
  std::vector<Sound> SoundBlocks() const {
    std::lock_guard lock(mutex_);
    return soundBlocks_;
  }
  int Sounds() const { return sounds_.load(); }
  int SoundBytes() const { return soundBytes_.load(); }
  size_t PicturesOf(int channel) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(pictures_.begin(), pictures_.end(),
                                              [&](const Picture& p) { return p.channel == channel; }));
  }

 protected:
  int32_t OnVideoFrame(int channel, uint64_t ts, const uint8_t* picture, int width, int height, int) override {
    if (ts == 0 || picture == nullptr) return 1;  // a blank cell
    std::unique_lock lock(mutex_);
    // The render thread shows a held picture again each pass; one entry each.
    if (lastShown_[channel] == ts) return 1;
    lastShown_[channel] = ts;
    // The checksum is taken on a thread of its own: taken here, it would cost
    // the render thread, which the engine paces, far more than a viewer's copy
    // does (under ThreadSanitizer a millisecond a picture).
    changed_.wait(lock, [&] { return toSum_.size() < 256; });
    pictures_.push_back(Picture{channel, ts, 0, width, height});
    toSum_.push_back({pictures_.size() - 1, std::vector<uint8_t>(picture, picture + static_cast<size_t>(width) * height * 3 / 2)});
    changed_.notify_all();
    return 1;
  }
  int32_t OnAudioFrame(int channel, const uint8_t* pcm, int bytes, const media::FrameHeader* header) override {
    if (pcm == nullptr || header == nullptr || bytes <= 0) return 1;
    std::lock_guard lock(mutex_);
    if (soundBlocks_.size() < 400) {
      const auto* samples = reinterpret_cast<const int16_t*>(pcm);
      soundBlocks_.push_back(Sound{channel, header->timestamp, std::vector<int16_t>(samples, samples + bytes / 2)});
    }
    return 1;
  }
  int32_t OnAudioOut(int, const uint8_t*, int bytes) override {
    sounds_.fetch_add(1);
    soundBytes_.store(bytes);
    return 1;
  }

 private:
  void SumPictures() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopSumming_ || !toSum_.empty(); });
      if (toSum_.empty()) return;
      auto [index, bytes] = std::move(toSum_.front());
      toSum_.pop_front();
      summing_ = true;
      lock.unlock();
      const uint64_t sum = testsupport::Checksum(bytes.data(), bytes.size());
      lock.lock();
      pictures_[index].checksum = sum;
      summing_ = false;
      changed_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Picture> pictures_;  // guarded by mutex_
  std::map<int, uint64_t> lastShown_;  // guarded by mutex_
  std::deque<std::pair<size_t, std::vector<uint8_t>>> toSum_;  // guarded by mutex_
  bool summing_ = false;                                       // guarded by mutex_
  bool stopSumming_ = false;                                   // guarded by mutex_
  std::vector<Sound> soundBlocks_;  // guarded by mutex_
  std::atomic<int> sounds_{0};
  std::atomic<int> soundBytes_{0};
  std::thread summer_;  // last: it starts once everything above is built
};

// The default document announces two video channels and one audio channel. Tests change further
// fields of the returned value before building the peer from it.
RecorderPeer::Behaviour Recorder(std::string xml = testsupport::PortXml(501, "2", "1")) {
  RecorderPeer::Behaviour b;
  b.portXml = std::move(xml);
  return b;
}

// Returns the engine's own result, 1 when opened and 0 when not. The default password is the one
// the peer accepts unless a test sets another.
int Open(LiveEngine& e, const RecorderPeer& p, const std::string& password = "1234") {
  return e.OpenNetwork("127.0.0.1", p.Port(), "admin", password);
}

// Every picture shown must be libavcodec's decode of the access unit the
// peer sent with that time on that channel, and each channel's times rise.
void ExpectPicturesAsSent(const LiveEngine& e, const RecorderPeer& peer, int channels) {
  std::map<int, std::vector<testsupport::I420Frame>> reference;
  for (int c = 0; c < channels; ++c) reference[c] = testsupport::ReferenceDecode(testsupport::LiveUnits(c));
  std::map<std::pair<int, uint64_t>, int> unitAt;
  for (const auto& s : peer.SentFrames())
    if (s.kind == media::kKindVideo) unitAt[{s.channel, s.timestampUs}] = s.unitIndex;
  std::map<int, uint64_t> last;
  int checked = 0;
  for (const auto& p : e.SummedPictures()) {
    auto it = unitAt.find({p.channel, p.ts});
    ASSERT_NE(it, unitAt.end()) << "channel " << p.channel << " ts " << p.ts << " was never sent";
    const auto& ref = reference[p.channel];
    ASSERT_LT(static_cast<size_t>(it->second), ref.size());
    EXPECT_EQ(p.width, 352);
    EXPECT_EQ(p.height, 240);
    EXPECT_EQ(p.checksum, testsupport::Checksum(ref[static_cast<size_t>(it->second)].bytes))
        << "channel " << p.channel << " unit " << it->second;
    EXPECT_GT(p.ts, last[p.channel]) << "channel " << p.channel;
    last[p.channel] = p.ts;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Every sound block played after two frames decoded in a row must be the
// decode of the frame the peer sent with that time (the decoders treat a
// stream's first frames differently, so those are left out).
void ExpectSoundAsSent(const LiveEngine& e, const RecorderPeer& peer) {
  const auto aac = testsupport::LoadAdtsFrames("tone_32k_stereo.aac");
  const testsupport::ReferencePcm ref = testsupport::DecodeAacReference(aac);
  ASSERT_EQ(ref.frames.size(), aac.size());
  std::map<uint64_t, int> unitAt;
  for (const auto& s : peer.SentFrames())
    if (s.kind == media::kKindAudio && s.channel == 0) unitAt[s.timestampUs] = s.unitIndex;
  // The value -10 cannot be the predecessor of any unit, so the first blocks are never compared.
  int previous = -10, beforePrevious = -10, compared = 0;
  for (const auto& block : e.SoundBlocks()) {
    auto it = unitAt.find(block.ts);
    ASSERT_NE(it, unitAt.end()) << "sound at " << block.ts << " was never sent";
    const int u = it->second;
    // Units 5, 6, 9, 10, 11 lead to one comparison, at 11, because the gap after 6 starts the
    // count of neighbours again. When the stream loops back to unit 0, comparing resumes at unit
    // 2. The file's last frame is left out as well.
    if (u >= 2 && previous == u - 1 && beforePrevious == u - 2 && static_cast<size_t>(u) + 1 < aac.size()) {
      const auto& want = ref.frames[static_cast<size_t>(u)];
      // Has to stop the check on a difference, since the loop below indexes both blocks by the
      // reference's length.
      ASSERT_EQ(block.pcm.size(), want.size()) << "frame " << u;
      int worst = 0;
      for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(block.pcm[i] - want[i]));
      EXPECT_LE(worst, 8) << "frame " << u;  // the two AAC decoders round differently
      ++compared;
    }
    beforePrevious = previous;
    previous = u;
  }
  EXPECT_GT(compared, 5);
}

TEST(NetEngine, ShowsLivePicturesExactlyAsDecodedFromWhatTheRecorderSent) {
  RecorderPeer peer(Recorder(), testsupport::MakeLiveStream(2, 0x1, 10));
  LiveEngine e;
  ASSERT_EQ(Open(e, peer), 1);
  EXPECT_EQ(e.IsOpen(), 1);
  EXPECT_EQ(e.GetSourceMode(), media::SOURCE_NETWORK);
  EXPECT_EQ(e.GetVideoChannelCount(), 2);
  EXPECT_EQ(e.GetAudioChannelCount(), 1);
  EXPECT_EQ(e.GetAudioCodec(), media::AUDIO_CODEC_AAC);
  EXPECT_EQ(e.GetOemName(), "Acme");
  // Thirty output blocks leave room for the six or more comparisons the sound check demands after
  // its skipped first frames.
  ASSERT_TRUE(WaitUntil([&] { return e.PicturesOf(0) >= 25 && e.PicturesOf(1) >= 25 && e.Sounds() >= 30; }));
  EXPECT_EQ(e.GetPlayState(), media::PLAY_STATE_PLAY);
  EXPECT_EQ(e.SoundBytes(), 4096);  // 1024 stereo samples of 16 bits
  e.Close();
  ExpectPicturesAsSent(e, peer, 2);
  ExpectSoundAsSent(e, peer);
  EXPECT_EQ(e.IsOpen(), 0);
  // Closing an engine that is already closed succeeds too.
  EXPECT_EQ(e.Close(), 1);
}

TEST(NetEngine, PauseFreezesThePicturesWhileTheSoundPlaysOn) {
  RecorderPeer peer(Recorder(), testsupport::MakeLiveStream(2, 0x1, 10));
  LiveEngine e;
  ASSERT_EQ(Open(e, peer), 1);
  ASSERT_TRUE(WaitUntil([&] { return e.PicturesOf(0) >= 10 && e.Sounds() >= 5; }));
  // A live link has no recording to move through, so these three are refused and must leave
  // playback running.
  EXPECT_EQ(e.PlayReverse(), 0);
  EXPECT_EQ(e.FastForward(2.0), 0);
  EXPECT_EQ(e.StepForward(), 0);
  ASSERT_EQ(e.Pause(), 1);
  const auto atPause = e.Pictures();
  // Takes the newest time over both channels, so the limit below holds for whichever channel was
  // ahead.
  uint64_t newest = 0;
  for (const auto& p : atPause) newest = std::max(newest, p.ts);
  const int sounds = e.Sounds();
  // A second and a half of sound later...
  ASSERT_TRUE(WaitUntil([&] { return e.Sounds() >= sounds + 45; }));
  EXPECT_EQ(e.GetPlayState(), media::PLAY_STATE_PLAY);
  // ...no picture came that was received well after the pause (a picture
  // already decoded may still be shown).
  for (const auto& p : e.Pictures()) EXPECT_LT(p.ts, newest + 400000) << "channel " << p.channel;
  ASSERT_EQ(e.Play(), 1);
  // Waits for a picture more than 1.4 seconds newer than the last one before the pause, which a
  // leftover from the time of the pause cannot satisfy.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& p : e.Pictures())
      if (p.channel == 0 && p.ts > newest + 1400000) return true;
    return false;
  }));
  e.Close();
  ExpectPicturesAsSent(e, peer, 2);
}

TEST(NetEngine, RecorderCommandsGoOutAsTheirPackets) {
  RecorderPeer peer(Recorder(), testsupport::MakeLiveStream(1, 0, 10));
  LiveEngine e;
  EXPECT_EQ(e.SendKey(12), 0);  // no link yet
  EXPECT_EQ(e.SendPlayCommand(media::DVR_PLAY_FORWARD, 0), 0);
  ASSERT_EQ(Open(e, peer), 1);
  ASSERT_TRUE(WaitUntil([&] { return e.PicturesOf(0) >= 5; }));
  // Only the low byte of a key goes out: 0x10C becomes 0x0C, the key 12 expected in the packet
  // list below.
  EXPECT_EQ(e.SendKey(0x10C), 1);
  EXPECT_EQ(e.SendLayout(0x0001), 1);
  EXPECT_EQ(e.SendPlayCommand(media::DVR_PLAY_PAUSE, 0), 1);
  EXPECT_NE(e.NetworkSource().LiveMask(), 0u);  // a pause leaves the live view as it is
  // The reverse command has to hold its caller for at least 290 ms, so the time is taken around
  // that one call.
  const auto start = Clock::now();
  EXPECT_EQ(e.SendPlayCommand(media::DVR_PLAY_REVERSE, 1), 1);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 290);
  const size_t before = e.PicturesOf(0);
  // Pictures come again once a key frame and five frames are in.
  ASSERT_TRUE(WaitUntil([&] { return e.PicturesOf(0) >= before + 10; }));
  // A send returning 1 does not mean the peer has read the packet yet, so the list is awaited
  // before it is compared. The exact comparison also shows that the two sends before the connect
  // left nothing behind.
  ASSERT_TRUE(WaitUntil([&] { return peer.Commands().size() >= 4; }));
  const std::vector<Bytes> want = {media::BuildKeyPacket(12), media::BuildLayoutPacket(1),
                                   media::BuildPlayPacket(media::DVR_PLAY_PAUSE, 0),
                                   media::BuildPlayPacket(media::DVR_PLAY_REVERSE, 1)};
  EXPECT_EQ(peer.Commands(), want);
  e.Close();
  EXPECT_EQ(e.SendLayout(3), 0);
}

TEST(NetEngine, ARefusedLoginOpensNothingAndTheNextConnectWorks) {
  auto b = Recorder();
  b.password = "right";
  RecorderPeer peer(b, testsupport::MakeLiveStream(1, 0, 5));
  LiveEngine e;
  EXPECT_EQ(Open(e, peer, "wrong"), 0);
  EXPECT_EQ(e.IsOpen(), 0);
  EXPECT_EQ(e.GetNetworkLink(), media::CQmNetParser::Link::Refused);
  // One attempt means that a refusal is not retried. The same engine object is then used again, so
  // a refused connect must leave it fit for another.
  EXPECT_EQ(peer.LoginAttempts(), 1);
  ASSERT_EQ(Open(e, peer, "right"), 1);
  ASSERT_TRUE(WaitUntil([&] { return e.PicturesOf(0) >= 5; }));
  e.Close();
  EXPECT_EQ(peer.LoginAttempts(), 2);
}

TEST(NetEngine, PicturesComeAgainAfterTheLinkIsCut) {
  auto b = Recorder();
  b.cutAfterRecords = 100;  // two seconds of two channels
  RecorderPeer peer(b, testsupport::MakeLiveStream(2, 0, 10));
  LiveEngine e;
  ASSERT_EQ(Open(e, peer), 1);
  ASSERT_TRUE(WaitUntil([&] { return peer.Logins() >= 2; }));
  // Counted after the peer's second login, so pictures shown before the cut cannot meet the
  // condition. The final check also requires times to keep rising across both links.
  const size_t before = e.PicturesOf(0);
  ASSERT_TRUE(WaitUntil([&] { return e.PicturesOf(0) >= before + 25; }, std::chrono::seconds(15)));
  EXPECT_EQ(e.IsOpen(), 1);
  e.Close();
  ExpectPicturesAsSent(e, peer, 2);
}

TEST(NetEngine, ARecorderClaimingMoreThanSixteenChannelsPlaysSixteen) {
  RecorderPeer peer(Recorder(testsupport::PortXml(501, "40", "300")), testsupport::MakeLiveStream(2, 0, 10));
  LiveEngine e;
  ASSERT_EQ(Open(e, peer), 1);
  EXPECT_EQ(e.GetVideoChannelCount(), 16);
  EXPECT_EQ(e.GetAudioChannelCount(), 16);
  // Sixteen channels fill all sixteen bits of the mask, though the stream carries just two of
  // them.
  EXPECT_EQ(e.GetVideoChannelMask(), 0xFFFF);
  ASSERT_TRUE(WaitUntil([&] { return e.PicturesOf(0) >= 5; }));
  // Play after a pause seeks every channel to its newest key frame.
  EXPECT_EQ(e.Pause(), 1);
  EXPECT_EQ(e.Play(), 1);
  const size_t before = e.PicturesOf(1);
  ASSERT_TRUE(WaitUntil([&] { return e.PicturesOf(1) >= before + 5; }));
  e.Close();
  EXPECT_EQ(e.IsOpen(), 0);
}

TEST(NetEngine, CloseReturnsPromptlyWhileTheRecorderStalls) {
  auto b = Recorder();
  b.stallAfterRecords = 30;
  RecorderPeer peer(b, testsupport::MakeLiveStream(1, 0, 10));
  LiveEngine e;
  ASSERT_EQ(Open(e, peer), 1);
  // Thirty frames received is all the peer sends before it stalls, so the close below meets a link
  // that is open but silent.
  ASSERT_TRUE(WaitUntil([&] { return e.NetworkSource().FramesReceived() >= 30; }));
  const auto start = Clock::now();
  e.Close();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 3000);
}

// ---- what was sent against what was shown ------------------------------------------

// The video frames a link carried on each channel from its first key frame
// (sent after afterUs) for windowUs; empty until every channel has had one.
struct SentWindow {
  std::map<int, std::pair<uint64_t, uint64_t>> range;  // channel: [first key, end)
  std::set<std::pair<int, uint64_t>> frames;
};

SentWindow WindowOf(const std::vector<RecorderPeer::Sent>& sent, int link, int channels, uint64_t afterUs,
                    uint64_t windowUs) {
  SentWindow w;
  for (const auto& s : sent) {
    if (s.link != link || s.kind != media::kKindVideo || s.timestampUs <= afterUs) continue;
    if (s.key && !w.range.count(s.channel)) w.range[s.channel] = {s.timestampUs, s.timestampUs + windowUs};
    auto it = w.range.find(s.channel);
    if (it != w.range.end() && s.timestampUs < it->second.second) w.frames.insert({s.channel, s.timestampUs});
  }
  if (static_cast<int>(w.range.size()) < channels) return SentWindow{};
  return w;
}

// Waits until the link has carried every channel's window and each channel
// has shown a picture from past its window, then gives the share of the
// window's frames that were shown.
double ShownShare(const LiveEngine& e, const RecorderPeer& peer, int link, int channels, uint64_t afterUs,
                  uint64_t windowUs, const char* name) {
  SentWindow w;
  WaitUntil(
      [&] {
        if (w.range.empty()) {
          w = WindowOf(peer.SentFrames(), link, channels, afterUs, windowUs);
          if (w.range.empty()) return false;
        }
        std::map<int, uint64_t> newest;
        for (const auto& p : e.Pictures()) newest[p.channel] = std::max(newest[p.channel], p.ts);
        for (const auto& [c, r] : w.range)
          if (newest[c] < r.second) return false;
        return true;
      },
      std::chrono::seconds(40));
  w = WindowOf(peer.SentFrames(), link, channels, afterUs, windowUs);
  if (w.frames.empty()) {
    ADD_FAILURE() << name << ": the link carried no key frame on some channel";
    return 0.0;
  }
  std::set<std::pair<int, uint64_t>> shown;
  for (const auto& p : e.Pictures()) shown.insert({p.channel, p.ts});
  size_t hits = 0;
  std::map<int, int> missing;
  for (const auto& f : w.frames) {
    if (shown.count(f)) {
      ++hits;
    } else {
      ++missing[f.first];
    }
  }
  const double share = static_cast<double>(hits) / static_cast<double>(w.frames.size());
  std::string perChannel;
  for (const auto& [c, n] : missing) perChannel += " ch" + std::to_string(c) + ":" + std::to_string(n);
  std::printf("%s: shown %zu of %zu frames (%.1f %%) over %d links; not shown:%s\n", name, hits, w.frames.size(),
              share * 100.0, peer.Logins(), perChannel.c_str());
  return share;
}

enum class LiveAfter { Connect, Reconnect, PlayCommand };
struct LiveShareCase {
  const char* name;  // the case's name in the test's
  const char* what;
  int channels;
  testsupport::JoinPoint join;
  LiveAfter after;
};

void PrintTo(const LiveShareCase& c, std::ostream* os) { *os << c.what; }

class NetEngineShown : public ::testing::TestWithParam<LiveShareCase> {};

// A session joins each channel's stream a few pictures before a key frame;
// from that key frame on, every frame the recorder sends is shown (all but a
// few), on 4 and on 16 channels, and so it is again after the link was cut
// and rebuilt, and after a playback command that makes every channel wait
// for a key frame again.
TEST_P(NetEngineShown, ShowsNearlyEveryFrameSentFromEachChannelsFirstKeyFrameOn) {
  const LiveShareCase& c = GetParam();
  constexpr uint64_t kWindowUs = 3000000;
  const int links = c.after == LiveAfter::Reconnect ? 2 : 1;
  // A link the source rebuilt on its own (the sync channel's rate seemed to
  // fall on a machine too busy to receive evenly) ends the stretch being
  // measured: the case is measured again.
  for (int attempt = 1;; ++attempt) {
    auto b = Recorder(testsupport::PortXml(501, std::to_string(c.channels), "0"));
    b.loop = false;
    // Two and a half seconds on the first link, then the recorder reboots.
    if (c.after == LiveAfter::Reconnect) b.cutAfterRecords = c.channels * 25 * 5 / 2;
    RecorderPeer peer(b, testsupport::MakeLiveStream(c.channels, 0, 12, c.join));
    LiveEngine e;
    ASSERT_EQ(Open(e, peer), 1) << c.what;
    uint64_t afterUs = 0;
    if (c.after == LiveAfter::Reconnect) {
      ASSERT_TRUE(WaitUntil([&] { return peer.Logins() >= 2; })) << c.what;
    } else if (c.after == LiveAfter::PlayCommand) {
      ASSERT_TRUE(WaitUntil([&] {
        for (int ch = 0; ch < c.channels; ++ch)
          if (e.PicturesOf(ch) < 5) return false;
        return true;
      }))
          << c.what;
      ASSERT_EQ(e.SendPlayCommand(media::DVR_PLAY_FORWARD, 0), 1) << c.what;
      // Whatever was sent before the command may have been read already.
      for (const auto& s : peer.SentFrames()) afterUs = std::max(afterUs, s.timestampUs);
    }
    const double share = ShownShare(e, peer, links - 1, c.channels, afterUs, kWindowUs, c.what);
    e.Close();
    if (peer.Logins() != links && attempt < 3) continue;
    EXPECT_EQ(peer.Logins(), links) << c.what;
    EXPECT_GE(share, 0.95) << c.what;
    ExpectPicturesAsSent(e, peer, c.channels);
    break;
  }
}

using testsupport::JoinPoint;
INSTANTIATE_TEST_SUITE_P(
    Table, NetEngineShown,
    ::testing::Values(
        LiveShareCase{"FourChannels", "4 channels", 4, JoinPoint::MidGop, LiveAfter::Connect},
        LiveShareCase{"SixteenChannels", "16 channels", 16, JoinPoint::MidGop, LiveAfter::Connect},
        LiveShareCase{"FourChannelsKeyFramesTogether", "4 channels with their key frames together", 4,
                      JoinPoint::MidGopTogether, LiveAfter::Connect},
        LiveShareCase{"FourChannelsAfterAReconnect", "4 channels after a reconnect", 4, JoinPoint::MidGop,
                      LiveAfter::Reconnect},
        LiveShareCase{"SixteenChannelsKeyFramesTogetherAfterAReconnect",
                      "16 channels with their key frames together after a reconnect", 16,
                      JoinPoint::MidGopTogether, LiveAfter::Reconnect},
        LiveShareCase{"FourChannelsKeyFramesTogetherAfterAPlayCommand",
                      "4 channels with their key frames together after a play command", 4,
                      JoinPoint::MidGopTogether, LiveAfter::PlayCommand},
        LiveShareCase{"SixteenChannelsAfterAPlayCommand", "16 channels after a play command", 16, JoinPoint::MidGop,
                      LiveAfter::PlayCommand}),
    [](const ::testing::TestParamInfo<LiveShareCase>& info) { return std::string(info.param.name); });

// ---- the probe from outside ------------------------------------------------------

struct ProbeRun : testsupport::CommandOutput {
  // Searches line by line, so a text broken over two lines is not found.
  bool Has(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

// Standard error goes into the lines too: nothing may show the password.
ProbeRun RunProbe(int port, const std::string& password, const std::string& script) {
  // The password travels in the environment, not among the arguments. It stands between single
  // quotes for the shell, so a test password must not contain one.
  const std::string cmd = "DVR_PASSWORD='" + password + "' " + std::string(DVR_ENGINE_PROBE) +
                          " --connect 127.0.0.1:" + std::to_string(port) + " admin 2>&1";
  return ProbeRun{testsupport::RunWithInput(cmd, script)};
}

TEST(NetEngineProbe, WatchesARecorderAndSendsItsScriptedCommands) {
  auto b = Recorder();
  b.password = "s3cret-pw";
  RecorderPeer peer(b, testsupport::MakeLiveStream(2, 0x1, 10));
  // The quit comes 1300 ms after the last command, which gives that packet time to reach the peer
  // before the probe ends.
  const ProbeRun run = RunProbe(peer.Port(), "s3cret-pw",
                                "at 1500 key 12\nat 1600 layout 0x3\nat 1700 play-cmd 1 1\nat 3000 quit\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Has(" video ch=0 ts="));
  EXPECT_TRUE(run.Has(" video ch=1 ts="));
  EXPECT_TRUE(run.Has(" audio ch=0 ts="));
  EXPECT_TRUE(run.Has(" sent key=12 result=1"));
  EXPECT_TRUE(run.Has(" sent layout=0x3 result=1"));
  EXPECT_TRUE(run.Has(" sent play-cmd=1,1 result=1"));
  // Looks for the first part only, so a shortened password in the output would be caught too.
  EXPECT_FALSE(run.Has("s3cret"));
  const std::vector<Bytes> want = {media::BuildKeyPacket(12), media::BuildLayoutPacket(3),
                                   media::BuildPlayPacket(media::DVR_PLAY_FORWARD, 1)};
  EXPECT_EQ(peer.Commands(), want);
}

TEST(NetEngineProbe, ARefusedLoginEndsTheProbeWithoutShowingThePassword) {
  RecorderPeer peer(Recorder(), testsupport::MakeLiveStream(1, 0, 2));
  const ProbeRun run = RunProbe(peer.Port(), "not-the-password", "at 500 quit\n");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(run.Has("login refused"));
  EXPECT_FALSE(run.Has("not-the-password"));
  EXPECT_EQ(peer.LoginAttempts(), 1);
}

}  // namespace
