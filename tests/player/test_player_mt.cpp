// The player playing recording files with the window offscreen and the sound
// device on SDL's disk driver: the PCM that reaches the device is FAAD2's (or
// the voice decoder's) decode of the chosen channel, in order, each block
// once, across pause, seek and mute; volume scales it; still pictures of the
// shown page are written and read back; stopping and closing while sound
// plays is safe.
#include "player/Player.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "WindowFixture.h"
#include "media/base/EngineTypes.h"
#include "media/net/CommandProtocol.h"
#include "media/write/QmImageConverter.h"
#include "platform/WorkerMessageBox.h"
#include "support/AudioOracle.h"
#include "support/DiskAudio.h"
#include "support/FaadReference.h"
#include "support/ImageReader.h"
#include "support/RecorderPeer.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"
#include "support/VoiceFixture.h"
#include "support/Wait.h"

using namespace player;
using namespace testsupport;

namespace {

// One channel's sound frames as laid in the file, oldest first.
struct ChannelSound {
  std::vector<uint64_t> ts;
  std::vector<Bytes> payload;
  int IndexOf(uint64_t t) const {
    const auto it = std::find(ts.begin(), ts.end(), t);
    return it == ts.end() ? -1 : static_cast<int>(it - ts.begin());
  }
};

struct SoundRecording {
  EngineRecording file;
  std::map<int, ChannelSound> sound;  // by channel
};

// Four channels of pictures, nine seconds; sound on the channels of
// `audioMask`, and channel 1's sound replaced by `second`, so that the
// channels can be told apart.
SoundRecording MakeRecording(const std::string& path, RecordingPlan plan, const std::vector<Bytes>& second) {
  SoundRecording out;
  out.file = WriteEngineRecording(path, plan, false, [&](std::vector<FixtureFrame>& frames) {
    size_t k = 0;
    for (auto& f : frames)
      if (f.kind == media::kKindAudio && f.channel == 1) f.payload = second[k++ % second.size()];
  });
  for (const auto& r : out.file.records) {
    if (r.frame.kind != media::kKindAudio) continue;
    out.sound[r.frame.channel].ts.push_back(r.frame.timestampUs);
    out.sound[r.frame.channel].payload.push_back(r.frame.payload);
  }
  return out;
}

RecordingPlan AacPlan() {
  RecordingPlan plan = FourChannelPlan(3);
  plan.audioMask = 0x0003;
  return plan;
}

// The speech fixture and, for a second channel, the same speech reversed.
std::vector<Bytes> VoiceA() { return LoadVoiceFrames(); }
std::vector<Bytes> VoiceB() {
  std::vector<int16_t> pcm = LoadPcm16(kVoiceFixtureSource);
  std::reverse(pcm.begin(), pcm.end());
  return EncodeVoiceFrames(pcm);
}

RecordingPlan VoicePlan(uint16_t audioMask) {
  RecordingPlan plan = FourChannelPlan(3);
  plan.adtsStream.clear();
  plan.audioFrames = VoiceA();
  plan.audioFrameUs = 20000;
  plan.recorderType = 801;
  plan.audioMask = audioMask;
  return plan;
}

// A player that logs every sound block the engine hands it, every flush and
// every mute, in one order with what reached the audio output.
class LoggingPlayer : public CPlayer {
 public:
  struct Block {
    int channel;
    uint64_t ts = 0;
    Bytes pcm;
  };
  struct Mark {
    enum Kind { Flush, Mute, Unmute, Pause } kind;
    size_t blocks;  // blocks handed before it
  };

  ~LoggingPlayer() override {
    StopOutput();
    StopEngine();
  }

  int32_t OnAudioOut(int channel, const uint8_t* pcm, int bytes) override {
    std::lock_guard<std::mutex> hold(logLock_);
    blocks_.push_back({channel, 0, Bytes(pcm, pcm + bytes)});
    return CPlayer::OnAudioOut(channel, pcm, bytes);
  }
  int32_t OnAudioFrame(int channel, const uint8_t* pcm, int bytes, const media::FrameHeader* header) override {
    {
      std::lock_guard<std::mutex> hold(logLock_);
      if (!blocks_.empty() && blocks_.back().channel == channel) blocks_.back().ts = header->timestamp;
    }
    return CPlayer::OnAudioFrame(channel, pcm, bytes, header);
  }
  int32_t PauseAudioOut() override {
    std::lock_guard<std::mutex> hold(logLock_);
    marks_.push_back({Mark::Pause, blocks_.size()});
    return CPlayer::PauseAudioOut();
  }
  int32_t FlushAudioOut() override {
    std::lock_guard<std::mutex> hold(logLock_);
    marks_.push_back({Mark::Flush, blocks_.size()});
    return CPlayer::FlushAudioOut();
  }
  void Mute(bool on) {
    std::lock_guard<std::mutex> hold(logLock_);
    SetMute(on ? 1 : 0);
    marks_.push_back({on ? Mark::Mute : Mark::Unmute, blocks_.size()});
  }
  std::vector<Block> Blocks() const {
    std::lock_guard<std::mutex> hold(logLock_);
    return blocks_;
  }
  std::vector<Mark> Marks() const {
    std::lock_guard<std::mutex> hold(logLock_);
    return marks_;
  }
  size_t BlocksOf(int channel) const {
    std::lock_guard<std::mutex> hold(logLock_);
    return static_cast<size_t>(std::count_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.channel == channel; }));
  }

 private:
  mutable std::mutex logLock_;
  std::vector<Block> blocks_;
  std::vector<Mark> marks_;
};

// The largest difference between two blocks of samples; a large value when
// their lengths differ. Two FAAD2 decoders with different histories give a
// frame's tone exactly but its noise bands differently (they come from a
// random generator whose state is the whole history): a few steps at most,
// where another channel's sound differs by thousands.
constexpr int kDecoderNoise = 64;

int MaxDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 1 << 20;
  int most = 0;
  for (size_t i = 0; i + 1 < a.size(); i += 2) {
    const int x = static_cast<int16_t>(a[i] | (a[i + 1] << 8));
    const int y = static_cast<int16_t>(b[i] | (b[i + 1] << 8));
    most = std::max(most, std::abs(x - y));
  }
  return most;
}

std::vector<int16_t> Samples(const Bytes& b) {
  std::vector<int16_t> s(b.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// What the device played, read against the blocks handed for the heard
// channel: each played block is one of them, whole, in order, none twice. A
// block may be missing only where the sound was flushed (it was still queued),
// while muted, or at the end (the output was stopped); between blocks the
// device plays silence. Where the device was paused, its silence may fall
// inside a block; where it was muted, a block may end in silence; where it
// was stopped, the last block may be cut short. Returns the indexes of the
// blocks heard.
struct Reading {
  std::vector<size_t> heard;
  std::string error;
};

Reading ReadOutput(const std::vector<int16_t>& out, const std::vector<std::vector<int16_t>>& blocks,
                   const std::vector<LoggingPlayer::Mark>& marks, const std::vector<size_t>& handedIndex, int channels) {
  using Mark = LoggingPlayer::Mark;
  // handedIndex[i]: the position of block i among all blocks handed (of every
  // channel), as the marks count them. A block is near a mark when it may
  // still have been queued or with the device then: the ring holds a few
  // blocks before the engine flushes it, three more are with the device.
  constexpr size_t kNear = 40;
  // From a little before the mute to a little after the unmute.
  auto aroundMute = [&](size_t i) {
    size_t muteFrom = SIZE_MAX;
    for (const auto& m : marks) {
      if (m.kind == Mark::Mute) muteFrom = m.blocks;
      if (m.kind == Mark::Unmute && handedIndex[i] + kNear >= muteFrom && handedIndex[i] < m.blocks + kNear)
        return true;
    }
    return false;
  };
  auto missable = [&](size_t i) {
    if (i + 40 >= blocks.size()) return true;
    const size_t at = handedIndex[i];
    size_t muteFrom = SIZE_MAX;
    for (const auto& m : marks) {
      if (m.kind == Mark::Flush && at < m.blocks && at + 2 * kNear >= m.blocks) return true;
      if (m.kind == Mark::Mute) muteFrom = m.blocks;
      if (m.kind == Mark::Unmute && at + kNear >= muteFrom && at < m.blocks + kNear) return true;
    }
    return false;
  };
  auto zeroFrame = [&](size_t k) {
    for (int c = 0; c < channels; ++c)
      if (k + c >= out.size() || out[k + c] != 0) return false;
    return true;
  };
  // Where block b ends when it starts at pos, or 0 when it does not start there.
  auto matchAt = [&](size_t pos, size_t b) -> size_t {
    const std::vector<int16_t>& blk = blocks[b];
    if (blk.empty() || pos >= out.size()) return 0;
    const bool muted = aroundMute(b);
    size_t i = 0, k = pos;
    // A block that began while muted and was heard from the unmute on: its end.
    if (out[pos] != blk[0] && muted) {
      for (size_t o = channels; o < blk.size(); o += channels) {
        const size_t n = blk.size() - o;
        if (pos + n <= out.size() && std::equal(blk.begin() + o, blk.end(), out.begin() + pos)) return pos + n;
      }
    }
    if (out[pos] != blk[0]) return 0;
    while (i < blk.size()) {
      if (k >= out.size()) return b + 1 == blocks.size() || i >= blk.size() / 8 ? k : 0;  // stopped mid-block
      if (out[k] == blk[i]) {
        ++i, ++k;
      } else if (i % channels == 0 && zeroFrame(k)) {
        // A pause, and on a loaded machine a device that ran dry, put
        // silence between two sample frames of a block.
        k += channels;
      } else if (i % channels == 0 && muted) {
        size_t z = k;
        while (z < out.size() && z < k + (blk.size() - i) && out[z] == 0) ++z;
        return z == k + (blk.size() - i) || z == out.size() ? z : 0;
      } else {
        return 0;
      }
    }
    return k;
  };
  Reading r;
  size_t pos = 0, next = 0;
  while (pos < out.size()) {
    bool found = false;
    for (size_t j = next; j < blocks.size(); ++j) {
      if (const size_t end = matchAt(pos, j)) {
        r.heard.push_back(j);
        pos = end;
        next = j + 1;
        found = true;
        break;
      }
      if (!missable(j)) break;
    }
    if (found) continue;
    if (!zeroFrame(pos)) {
      std::string which = "none";
      for (size_t j = 0; j < blocks.size(); ++j)
        if (matchAt(pos, j)) which = std::to_string(j) + " (handed as " + std::to_string(handedIndex[j]) + ")";
      std::string marksText;
      for (const auto& m : marks) marksText += " " + std::to_string(int(m.kind)) + "@" + std::to_string(m.blocks);
      r.error = "sound at sample " + std::to_string(pos) + " is no block handed for the heard channel (next " +
                std::to_string(next) + " of " + std::to_string(blocks.size()) + ", handed as " +
                (next < blocks.size() ? std::to_string(handedIndex[next]) : "-") + "; it is block " + which +
                "; marks" + marksText + ")";
      return r;
    }
    pos += channels;
  }
  return r;
}

class PlayerPlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    windowtest::App();
    dir_ = new TempDir;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { disk_ = std::make_unique<DiskAudio>(dir_->File(Name() + ".raw")); }

  static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  void Create(CPlayer& p) {
    p.Create(nullptr, QRect(0, 0, 704, 480), StreamFormat{4, 5, 4, 8000, 4});
    p.SetVolume(0xFFFF);
  }

  bool WaitState(CPlayer& p, int state) { return WaitUntil([&] { return p.GetPlayState() == state; }); }
  bool WaitBlocks(LoggingPlayer& p, int channel, size_t more) {
    const size_t target = p.BlocksOf(channel) + more;
    return WaitUntil([&] { return p.BlocksOf(channel) >= target; });
  }

  // Reads the device's output against the blocks the player was handed for
  // `channel`, and each of those blocks against the reference decode.
  // The blocks handed for `channel`, as the device must play them, and their
  // positions among all blocks handed.
  struct Handed {
    std::vector<std::vector<int16_t>> blocks;
    std::vector<size_t> index;
  };
  static Handed HandedFor(const std::vector<LoggingPlayer::Block>& all, int channel, int deviceChannels,
                          uint32_t volume) {
    Handed h;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].channel != channel) continue;
      h.blocks.push_back(volume == 0xFFFFFFFF ? Samples(all[i].pcm)
                                               : Scaled(Samples(all[i].pcm), deviceChannels, volume));
      h.index.push_back(i);
    }
    return h;
  }

  // The device plays on its own clock, and on a loaded machine it falls
  // behind the blocks handed on: waits until it has played `count` of them.
  bool WaitHeard(const LoggingPlayer& p, int channel, int deviceChannels, uint32_t volume, size_t count) {
    return WaitUntil([&] {
      const Handed h = HandedFor(p.Blocks(), channel, deviceChannels, volume);
      return ReadOutput(disk_->Samples(), h.blocks, p.Marks(), h.index, deviceChannels).heard.size() >= count;
    });
  }

  void ExpectHeard(const LoggingPlayer& p, int channel, int deviceChannels, uint32_t volume,
                   const std::function<bool(const LoggingPlayer::Block&)>& isReference, size_t minimumHeard) {
    const auto all = p.Blocks();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].channel != channel) continue;
      EXPECT_TRUE(isReference(all[i])) << "block " << i << " at " << all[i].ts << " is not the channel's decode";
    }
    const Handed h = HandedFor(all, channel, deviceChannels, volume);
    const std::vector<std::vector<int16_t>>& blocks = h.blocks;
    const std::vector<size_t>& handedIndex = h.index;
    const Reading r = ReadOutput(disk_->Samples(), blocks, p.Marks(), handedIndex, deviceChannels);
    EXPECT_EQ(r.error, "");
    EXPECT_GE(r.heard.size(), minimumHeard) << "of " << blocks.size();
    for (size_t i = 1; i < r.heard.size(); ++i) ASSERT_GT(r.heard[i], r.heard[i - 1]);
    heard_ = r.heard;
    heardAt_ = handedIndex;
  }

  static TempDir* dir_;
  std::unique_ptr<DiskAudio> disk_;
  std::vector<size_t> heard_;    // indexes among the heard channel's blocks
  std::vector<size_t> heardAt_;  // their positions among all blocks handed
};
TempDir* PlayerPlay::dir_ = nullptr;

}  // namespace

TEST_F(PlayerPlay, AacIsTheChosenChannelsDecodeInOrderAcrossPauseAndSeek) {
  const SoundRecording rec = MakeRecording(dir_->File("aac.pvf"), AacPlan(), LoadAdtsFrames("tone2_32k_stereo.aac"));
  ASSERT_FALSE(rec.file.path.empty());
  const ChannelSound& ch0 = rec.sound.at(0);
  const std::vector<Bytes> ref0 = FaadDecodeSequence(ch0.payload);
  const std::vector<Bytes> ref1 = FaadDecodeSequence(rec.sound.at(1).payload);
  ASSERT_GT(MaxDifference(ref0[5], ref1[5]), 1000);

  LoggingPlayer p;
  Create(p);
  ASSERT_EQ(p.OpenSource(QString::fromStdString(rec.file.path), 0), 1);
  ASSERT_TRUE(WaitBlocks(p, 0, 30));
  EXPECT_EQ(p.GetAudioChannel(), 0);

  // Pause and go on: nothing is lost, nothing comes twice.
  p.Pause();
  ASSERT_TRUE(WaitState(p, media::PLAY_STATE_PAUSE));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // let the paused device play silence a while
  p.Play();
  ASSERT_TRUE(WaitBlocks(p, 0, 20));

  // Back to the first seconds, then on.
  ASSERT_EQ(p.SeekToTime(rec.file.startSeconds + 1), 1);
  ASSERT_TRUE(WaitState(p, media::PLAY_STATE_PAUSE));
  p.Play();
  ASSERT_TRUE(WaitBlocks(p, 0, 20));
  ASSERT_TRUE(WaitHeard(p, 0, 2, 0xFFFFFFFF, 60));

  p.CloseSource();

  std::map<std::pair<int, int>, Bytes> afterJump;
  ExpectHeard(
      p, 0, 2, 0xFFFFFFFF,
      [&](const LoggingPlayer::Block& b) {
        const int j = ch0.IndexOf(b.ts);
        if (j < 0) return false;
        if (MaxDifference(b.pcm, ref0[j]) <= kDecoderNoise) return true;
        // After a jump the decoder goes on from whatever frame it decoded last.
        for (int k = 0; k < static_cast<int>(ch0.payload.size()); ++k) {
          auto& d = afterJump[{k, j}];
          if (d.empty()) d = FaadDecodeAfter(ch0.payload[k], ch0.payload[j]);
          if (MaxDifference(b.pcm, d) <= kDecoderNoise) return true;
        }
        return false;
      },
      60);
}

// Muted, the channel is no longer handed to the output and the device plays
// silence; unmuted, the channel is heard again.
TEST_F(PlayerPlay, MuteSilencesTheChannelAndUnmuteBringsItBack) {
  const SoundRecording rec = MakeRecording(dir_->File("aac.pvf"), AacPlan(), LoadAdtsFrames("tone2_32k_stereo.aac"));
  LoggingPlayer p;
  Create(p);
  ASSERT_EQ(p.OpenSource(QString::fromStdString(rec.file.path), 0), 1);
  ASSERT_TRUE(WaitBlocks(p, 0, 20));
  ASSERT_FALSE(WithoutSilence(disk_->Samples(), 2).empty());
  p.Mute(true);
  EXPECT_EQ(p.GetMute(), 1);
  ASSERT_TRUE(WaitUntil([&] { return p.GetAudioChannel() == -1; }));
  // What was queued before plays out silently; from then on the output stays silent.
  ASSERT_TRUE(WaitBlocks(p, 0, 10));
  const size_t from = disk_->Samples().size();
  ASSERT_TRUE(WaitBlocks(p, 0, 10));
  // The device writes on its own clock: wait for a stretch of its output.
  ASSERT_TRUE(WaitUntil([&] { return disk_->Samples().size() > from + 20000; }));
  const std::vector<int16_t> muted = disk_->Samples();
  ASSERT_GT(muted.size(), from + 20000);
  EXPECT_TRUE(WithoutSilence(std::vector<int16_t>(muted.begin() + from, muted.end()), 2).empty());
  p.Mute(false);
  ASSERT_TRUE(WaitUntil([&] { return p.GetAudioChannel() == 0; }));
  const size_t unmutedFrom = p.Blocks().size();
  ASSERT_TRUE(WaitBlocks(p, 0, 15));
  // Blocks handed after the unmute are heard, whole (once the device has
  // played them: it keeps its own pace).
  auto foundAfterUnmute = [&] {
    const std::vector<int16_t> all = disk_->Samples();
    const auto blocks = p.Blocks();
    int found = 0;
    for (size_t i = unmutedFrom; i < blocks.size(); ++i) {
      if (blocks[i].channel != 0) continue;
      const std::vector<int16_t> b = Samples(blocks[i].pcm);
      if (std::search(all.begin() + static_cast<std::ptrdiff_t>(muted.size()), all.end(), b.begin(), b.end()) !=
          all.end())
        ++found;
    }
    return found;
  };
  EXPECT_TRUE(WaitUntil([&] { return foundAfterUnmute() >= 8; })) << foundAfterUnmute() << " heard";
  p.CloseSource();
}

TEST_F(PlayerPlay, VolumeScalesWhatIsHeard) {
  const SoundRecording rec = MakeRecording(dir_->File("aac.pvf"), AacPlan(), LoadAdtsFrames("tone2_32k_stereo.aac"));
  LoggingPlayer p;
  Create(p);
  EXPECT_EQ(p.SetVolume(0x6000), 0);  // no device yet: kept for it
  EXPECT_EQ(p.GetVolume(), 0x6000);
  ASSERT_EQ(p.OpenSource(QString::fromStdString(rec.file.path), 0), 1);
  ASSERT_TRUE(WaitBlocks(p, 0, 30));
  ASSERT_TRUE(WaitHeard(p, 0, 2, 0x60006000, 20));
  p.CloseSource();
  ExpectHeard(p, 0, 2, 0x60006000, [](const LoggingPlayer::Block&) { return true; }, 20);
}

TEST_F(PlayerPlay, VoiceIsTheFirstActiveChannelAt8kMono) {
  struct Case {
    uint16_t mask;
    int heard;
  };
  // Channel 1 carries the speech reversed, the other channels the speech.
  for (const Case c : {Case{0x0003, 0}, Case{0x0006, 1}}) {
    SCOPED_TRACE(c.mask);
    disk_.reset();  // restores the environment before the next one saves it
    disk_ = std::make_unique<DiskAudio>(dir_->File(Name() + std::to_string(c.mask) + ".raw"));
    const SoundRecording rec = MakeRecording(dir_->File("voice.pvf"), VoicePlan(c.mask), VoiceB());
    const ChannelSound& sound = rec.sound.at(c.heard);
    LoggingPlayer p;
    Create(p);
    ASSERT_EQ(p.OpenSource(QString::fromStdString(rec.file.path), 0), 1);
    ASSERT_TRUE(WaitBlocks(p, c.heard, 60));
    EXPECT_EQ(p.GetAudioChannel(), c.heard);
    ASSERT_TRUE(WaitHeard(p, c.heard, 1, 0xFFFFFFFF, 20));
    p.CloseSource();
    ExpectHeard(
        p, c.heard, 1, 0xFFFFFFFF,
        [&](const LoggingPlayer::Block& b) {
          const int j = sound.IndexOf(b.ts);
          if (j < 0) return false;
          const std::vector<int16_t> ref = DecodeVoiceReference(sound.payload[j]);
          return Samples(b.pcm) == ref;
        },
        20);
  }
}

TEST_F(PlayerPlay, StillOfAFourSplitPageReadsBackWithEachChannelInPlace) {
  const EngineRecording rec = WriteEngineRecording(dir_->File("still.pvf"), FourChannelPlan(3), false);
  CPlayer p;
  Create(p);
  p.SetUseDirectDraw(1);
  p.SetMode(PLAYER_MODE_PLAYER, 4);
  const std::string bmp = dir_->File("still.bmp");

  // Nothing composed yet: no still.
  EXPECT_EQ(p.SaveSnapshot(QString::fromStdString(bmp)), 0);
  EXPECT_FALSE(std::filesystem::exists(bmp));

  ASSERT_EQ(p.OpenSource(QString::fromStdString(rec.path), 0), 1);
  ASSERT_TRUE(WaitUntil([&] {
    for (int c = 0; c < 4; ++c)
      if (!p.GetVideoWnd()->HasPicture(c)) return false;
    return true;
  }));
  p.Pause();
  ASSERT_TRUE(WaitState(p, media::PLAY_STATE_PAUSE));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the paused pictures are drawn

  ASSERT_EQ(p.SaveSnapshot(QString::fromStdString(bmp)), 1);
  const QImage still(QString::fromStdString(bmp), "BMP");
  ASSERT_FALSE(still.isNull());
  EXPECT_EQ(still.width(), 720);
  EXPECT_EQ(still.height(), 540);
  windowtest::SaveScreenshot(still, "player_still_split4");
  // Each quarter of the still shows the picture of the cell the window shows
  // in the same place, and no other channel's.
  const QImage screen = p.GetVideoWnd()->ScreenImageCopy();
  for (int c = 0; c < 4; ++c) {
    const Rect quarter{(c % 2) * 360, (c / 2) * 270, (c % 2) * 360 + 360, (c / 2) * 270 + 270};
    const windowtest::Mean inStill = windowtest::MeanColour(still, windowtest::Inner(quarter));
    int best = -1;
    double bestDistance = 1e9;
    for (int other = 0; other < 4; ++other) {
      const Rect oc = p.GetVideoWnd()->CellRect(other);
      const windowtest::Mean m = windowtest::MeanColour(screen, windowtest::Inner(oc));
      const double d = std::abs(m.r - inStill.r) + std::abs(m.g - inStill.g) + std::abs(m.b - inStill.b);
      if (d < bestDistance) best = other, bestDistance = d;
    }
    EXPECT_EQ(best, c);
    EXPECT_LT(bestDistance, 12.0) << c;
  }

  // The same page as JPEG, the recorder's form, is the same picture within its error.
  std::vector<uint8_t> pixels;
  int bytes = 0, w = 0, h = 0;
  p.GetVideoWnd()->GrabComposite(&pixels, &bytes, &w, &h);
  media::CQmImageConverter conv;
  Bytes jpeg;
  ASSERT_GT(conv.EncodeJpeg(jpeg, bytes, pixels.data(), 0, w, h), 0);
  BgrPicture fromJpeg, fromBmp;
  ASSERT_TRUE(DecodeJpeg(jpeg, &fromJpeg));
  ASSERT_TRUE(DecodeBmp(ReadFileBytes(bmp), &fromBmp));
  EXPECT_GT(Psnr(fromJpeg, fromBmp), 30.0);

  // Failures are reported and leave no file.
  const std::string missing = dir_->File("no/such/folder/still.bmp");
  EXPECT_EQ(p.SaveSnapshot(QString::fromStdString(missing)), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_->File("no")));
  EXPECT_EQ(p.SaveSnapshot(QStringLiteral("/proc/still.bmp")), 0);
  EXPECT_EQ(p.SaveSnapshot(QStringLiteral("/dev/full")), 0);
  EXPECT_EQ(p.SaveSnapshot(QString(600, QLatin1Char('a'))), 0);  // longer than a path may be
  p.CloseSource();
}

TEST_F(PlayerPlay, OpeningClosingAndDestroyingWhileSoundPlays) {
  const SoundRecording rec = MakeRecording(dir_->File("aac.pvf"), AacPlan(), LoadAdtsFrames("tone2_32k_stereo.aac"));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto p = std::make_unique<LoggingPlayer>();
    Create(*p);
    for (int open = 0; open < 2; ++open) {
      ASSERT_EQ(p->OpenSource(QString::fromStdString(rec.file.path), 0), 1);
      ASSERT_TRUE(WaitBlocks(*p, 0, 3 + round));
      if (open == 0) p->CloseSource();
    }
    // The last open is left playing for the destructor to end.
    p.reset();
  }
}

TEST(PlayerMessages, AFinishedExportIsAnnouncedWithoutWaiting) {
  windowtest::App();
  std::mutex lock;
  std::vector<platform::WorkerMessage> boxes;
  platform::SetWorkerMessageBoxSink([&](const platform::WorkerMessage& m) {
    std::lock_guard<std::mutex> hold(lock);
    boxes.push_back(m);
  });
  {
    CPlayer p;
    p.StartExport(0, 1, QStringLiteral("/tmp/clip.pvf"), 1, 0);
    std::thread messageThread([&] {
      for (int percent : {10, 100, -1}) {
        media::RecordProgress progress{0, percent};
        uint8_t payload[media::kEngineMessagePayloadSize] = {};
        std::memcpy(payload, &progress, sizeof progress);
        p.OnMessage(media::ENGINE_MSG_RECORD_PROGRESS, payload);
      }
      p.OnMessage(media::ENGINE_MSG_READ_ERROR, nullptr);
    });
    messageThread.join();
  }
  platform::SetWorkerMessageBoxSink({});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "/tmp/clip.pvf");
  EXPECT_EQ(boxes[0].caption, " ");
}

TEST(PlayerSettings, ValuesFromOutsideAreTakenSafely) {
  windowtest::App();
  CPlayer p;
  p.Create(nullptr, QRect(0, 0, 352, 240), StreamFormat{4, 5, 4, 8000, 4});
  EXPECT_EQ(p.SetMute(2), 1);  // an edited setting: any non-zero value mutes
  EXPECT_EQ(p.GetMute(), 1);
  EXPECT_EQ(p.SetMute(0), 1);
  EXPECT_EQ(p.GetMute(), 0);
  EXPECT_EQ(p.SetAutoReconnect(7), 1);
  EXPECT_EQ(p.GetAutoReconnect(), 1);
  EXPECT_EQ(p.SetMode(PLAYER_MODE_PLAYER, 9), 1);
  int split = 0, page = 0;
  p.GetSplit(&split, &page);
  EXPECT_EQ(split, 9);
  EXPECT_EQ(p.SetMode(PLAYER_MODE_PLAYER, 20), 1);  // no such split: the last one stays
  p.GetSplit(&split, &page);
  EXPECT_EQ(split, 9);
  EXPECT_EQ(p.SetMode(3, 4), 0);
  EXPECT_EQ(p.SetSplitMode(12), 0);  // nothing open
  EXPECT_EQ(p.SendDvrKey(5), 0);
  // A recording path longer than the recorder takes is refused.
  EXPECT_EQ(p.StartAviRecord(QString(600, QLatin1Char('r'))), 0);
  EXPECT_EQ(p.StopAviRecord(), 0);  // nothing was recorded: no file is done
  EXPECT_EQ(p.StartExport(0, 1, QString(300, QLatin1Char('p')), 1, 0), 0);
  EXPECT_EQ(p.GetMessagePath().size(), 255);
}

TEST_F(PlayerPlay, OpenedSourcesAreLaidOutByTheirChannels) {
  // Sixteen channels: a 4-split command shows channels 0-3, then 4-7.
  RecordingPlan sixteen = FourChannelPlan(1);
  for (int c = 4; c < 16; ++c) sixteen.videoStreams.push_back(sixteen.videoStreams[c % 4]);
  const EngineRecording many = WriteEngineRecording(dir_->File("sixteen.pvf"), sixteen, false);
  // Eight channels of which only channel 5 has pictures: it alone fills the window.
  RecordingPlan lone = FourChannelPlan(1);
  lone.videoStreams = {"", "", "", "", "", "ch2_352x240.h264"};
  lone.videoChannels = 8;
  lone.audioMask = 0;
  const EngineRecording single = WriteEngineRecording(dir_->File("lone.pvf"), lone, false);

  CPlayer p;
  Create(p);
  ASSERT_EQ(p.OpenSource(QString::fromStdString(many.path), 0), 1);
  int split = 0, page = 0;
  p.GetSplit(&split, &page);
  EXPECT_EQ(split, 16);
  EXPECT_EQ(page, 0);
  struct Step {
    int split, page, mask;
  };
  for (const Step s : {Step{4, 0, 0x000F}, Step{4, 1, 0x00F0}, Step{9, 0, 0x00FF}, Step{9, 1, 0xFF00}, Step{1, 0, 0x0001}}) {
    const int command = s.split == 1 ? kSplitCommand1 : s.split == 4 ? kSplitCommand4 : kSplitCommand9;
    ASSERT_EQ(p.SetSplitMode(command), 1);
    p.GetSplit(&split, &page);
    EXPECT_EQ(split, s.split);
    EXPECT_EQ(page, s.page);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(p.GetVideoWnd()->IsChannelInPage(c), ((s.mask >> c) & 1) != 0) << c;
  }
  EXPECT_EQ(p.SetSplitMode(15), 0);  // no such split

  ASSERT_EQ(p.OpenSource(QString::fromStdString(single.path), 0), 1);
  p.GetSplit(&split, &page);
  EXPECT_EQ(split, 1);
  EXPECT_EQ(page, 5);
  EXPECT_TRUE(p.GetVideoWnd()->VisibleOnPage(5));
  EXPECT_FALSE(p.GetVideoWnd()->VisibleOnPage(0));

  // A failed open leaves everything closed, the gates too.
  EXPECT_EQ(p.OpenSource(QString::fromStdString(dir_->File("none.pvf")), 0), 0);
  EXPECT_EQ(p.IsOpen(), 0);
  EXPECT_EQ(p.OnAudioOut(0, reinterpret_cast<const uint8_t*>("abcd"), 4), 0);
  const auto black = windowtest::SolidI420(16, 16, 16, 128, 128);
  EXPECT_EQ(p.OnVideoFrame(0, 1, black.data(), 16, 16, 0), 0);
}

TEST_F(PlayerPlay, SplitCommandsTellAConnectedRecorderTheChannelsShown) {
  RecorderPeer::Behaviour b;
  b.portXml = PortXml(501, "16", "0");
  RecorderPeer peer(b, MakeLiveStream(1, 0, 4));
  CPlayer p;
  Create(p);
  ASSERT_EQ(p.Connect(QStringLiteral("127.0.0.1"), peer.Port(), QStringLiteral("admin"), QStringLiteral("1234")), 1);
  // Split 4 twice: page 1, then page 2, and their masks go out as they are shown.
  ASSERT_EQ(p.SetSplitMode(kSplitCommand4), 1);
  ASSERT_EQ(p.SetSplitMode(kSplitCommand4), 1);
  int split = 0, page = 0;
  p.GetSplit(&split, &page);
  EXPECT_EQ(split, 4);
  EXPECT_EQ(page, 1);
  for (int c = 0; c < 16; ++c) EXPECT_EQ(p.GetVideoWnd()->IsChannelInPage(c), c >= 4 && c < 8) << c;
  const std::vector<Bytes> want = {media::BuildLayoutPacket(0x000F), media::BuildLayoutPacket(0x00F0)};
  ASSERT_TRUE(WaitUntil([&] { return peer.Commands().size() >= want.size(); }));
  EXPECT_EQ(peer.Commands(), want);
  p.CloseSource();
  // With the source closed nothing more is sent.
  EXPECT_EQ(p.SetSplitMode(kSplitCommand4), 0);
  EXPECT_EQ(peer.Commands(), want);
}
