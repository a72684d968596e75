#include "media/decode/QmThreadADec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "media/decode/AudioDecoder.h"
#include "media/base/FrameHeader.h"
#include "platform/Clock.h"
#include "support/VoiceFixture.h"
#include "support/Wait.h"

using namespace media;
using namespace std::chrono_literals;
using testsupport::WaitUntil;
using testsupport::Bytes;

namespace {

// The engine's side of the callbacks: a queue of frames of one channel behind
// a frame-fetch lock, which both callbacks take, as the engine's do.
struct FakeEngine {
  std::mutex fetchLock;
  std::deque<Bytes> frames;      // guarded by fetchLock; stable while fetched (deque)
  size_t next = 0;               // guarded by fetchLock
  std::set<const uint8_t*> out;  // guarded by fetchLock: fetched, not yet released
  std::atomic<int> fetches{0};
  std::atomic<int> released{0};
  std::atomic<int> badRelease{0};
  int channel = 0;

  void Add(const Bytes& payload) {
    std::lock_guard lock(fetchLock);
    frames.push_back(payload);
  }
  size_t Outstanding() {
    std::lock_guard lock(fetchLock);
    return out.size();
  }

  static int32_t Fetch(int channel, int kind, void* user, int* length, uint8_t** payload, uint8_t* header) {
    auto* self = static_cast<FakeEngine*>(user);
    self->fetches.fetch_add(1);
    std::lock_guard lock(self->fetchLock);
    *length = 0;
    *payload = nullptr;
    if (kind != kKindAudio || channel != self->channel || self->next >= self->frames.size()) return 0;
    Bytes& f = self->frames[self->next];
    FrameHeader h{};
    h.payloadLength = static_cast<uint32_t>(f.size());
    h.frameLength = static_cast<uint32_t>(f.size() + kFrameHeaderSize);
    h.channel = static_cast<uint8_t>(channel);
    h.flags = kFlagAudio;
    h.timestamp = 1000000ull + self->next;  // tells the slots' headers apart
    SealFrameHeader(h);
    std::memcpy(header, &h, sizeof h);
    ++self->next;
    *length = static_cast<int>(f.size());
    *payload = f.data();
    self->out.insert(f.data());
    return 1;
  }
  static void Release(void* user, const uint8_t* payload) {
    auto* self = static_cast<FakeEngine*>(user);
    std::lock_guard lock(self->fetchLock);
    if (self->out.erase(payload) != 1) self->badRelease.fetch_add(1);
    self->released.fetch_add(1);
  }
};

struct Block {
  std::vector<uint8_t> pcm;
  uint64_t timestamp;
};

// The engine's audio thread: takes every filled slot in order.
class Consumer {
 public:
  explicit Consumer(CQmThreadADec& dec) : dec_(dec) {}
  // Drains slots until `count` blocks have arrived.
  bool Take(size_t count, std::vector<Block>* blocks) {
    return WaitUntil([&] {
      AudioSlotView view;
      while (blocks->size() < count && dec_.PeekReadSlot(&view)) {
        FrameHeader h;
        std::memcpy(&h, view.header, sizeof h);
        blocks->push_back({std::vector<uint8_t>(view.pcm, view.pcm + view.bytes), h.timestamp});
        EXPECT_EQ(dec_.ReleaseSlot(), 1);
      }
      return blocks->size() >= count;
    });
  }

 private:
  CQmThreadADec& dec_;
};

void SetUpVoice(CQmThreadADec& dec, FakeEngine& engine, int channel) {
  engine.channel = channel;
  std::lock_guard lock(dec);
  dec.SetSlotSize(kVoiceSlotSize);
  ASSERT_EQ(dec.CreateVoiceDecoder(), 1);
  dec.SetCodec(kAudioCodecVoice);
  dec.SetCallbacks(&FakeEngine::Fetch, &FakeEngine::Release, &engine);
  dec.SetChannel(channel);
  dec.SetSlotCount(2);
}

std::vector<uint8_t> DecodeVoiceAlone(const Bytes& frame) {
  CAudioDecoder d;
  std::vector<uint8_t> pcm(kVoiceSlotSize);
  if (d.DecodeVoice(frame.data(), static_cast<int32_t>(frame.size()), pcm.data(), pcm.size()) != 0) return {};
  pcm.resize(static_cast<size_t>(d.PcmBytes()));
  return pcm;
}

}  // namespace

// Good voice frames arrive in the slots, in order, each with its header; the
// frames the codec refuses or that do not fit fill no slot; every fetched
// frame is released.
TEST(AudioDecoderThread, VoiceFramesArriveInTheSlots) {
  const auto fixture = testsupport::LoadVoiceFrames();
  ASSERT_GE(fixture.size(), 40u);
  FakeEngine engine;
  CQmThreadADec dec;
  SetUpVoice(dec, engine, 3);
  Bytes typeZero = fixture[0];
  typeZero[1] = 0;
  Bytes lengthZero = fixture[0];
  lengthZero[2] = 0;
  const Bytes tooBig = testsupport::MakeVoiceFrame(0, 0, Bytes(240, 0x44));  // 960 bytes of PCM
  const Bytes shortPayload(fixture[0].begin(), fixture[0].begin() + 40);
  const Bytes bad[] = {typeZero, lengthZero, tooBig, shortPayload};
  std::vector<size_t> goodIndex;
  for (size_t i = 0; i < 40; ++i) {
    if (i % 10 == 5) engine.Add(bad[(i / 10) % 4]);
    engine.Add(fixture[i]);
    goodIndex.push_back(engine.frames.size() - 1);
  }
  ASSERT_EQ(dec.Start(), 1);
  std::vector<Block> blocks;
  Consumer consumer(dec);
  ASSERT_TRUE(consumer.Take(40, &blocks));
  for (size_t i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].pcm.size(), 320u);
    EXPECT_EQ(blocks[i].pcm, DecodeVoiceAlone(fixture[i]));
    EXPECT_EQ(blocks[i].timestamp, 1000000u + goodIndex[i]);
  }
  ASSERT_TRUE(WaitUntil([&] { return engine.released.load() == 44; }));
  dec.Stop();
  EXPECT_EQ(engine.Outstanding(), 0u);
  EXPECT_EQ(engine.badRelease.load(), 0);
  AudioSlotView view;
  EXPECT_EQ(dec.PeekReadSlot(&view), 0);  // Stop freed the slots
  EXPECT_EQ(dec.ReleaseSlot(), 0);
}

TEST(AudioDecoderThread, AacFramesArriveInTheSlots) {
  const auto frames = testsupport::LoadAdtsFrames("tone_32k_stereo.aac");
  ASSERT_GE(frames.size(), 30u);
  FakeEngine engine;
  CQmThreadADec dec;
  {
    std::lock_guard lock(dec);
    dec.SetSlotSize(kAacSlotSize);
    ASSERT_EQ(dec.CreateAacDecoder(), 1);
    ASSERT_EQ(dec.CreateAacDecoder(), 1);  // an existing decoder stays
    dec.SetCodec(kAudioCodecAac);
    dec.SetCallbacks(&FakeEngine::Fetch, &FakeEngine::Release, &engine);
    dec.SetChannel(0);
    dec.SetSlotCount(2);
  }
  for (size_t i = 0; i < 30; ++i) engine.Add(frames[i]);
  CAudioDecoder alone;
  ASSERT_EQ(alone.OpenAac(), 0);
  std::vector<std::vector<uint8_t>> expected;
  for (size_t i = 0; i < 30; ++i) {
    ASSERT_EQ(alone.DecodeAac(frames[i].data(), static_cast<int32_t>(frames[i].size())), 0);
    if (alone.Samples() == 0) continue;  // the initialising frame: no slot
    std::vector<uint8_t> pcm(static_cast<size_t>(alone.PcmBytes()));
    ASSERT_EQ(alone.CopyPcm(alone.Pcm(), alone.Samples(), pcm.data(), pcm.size()), 0);
    expected.push_back(pcm);
  }
  ASSERT_EQ(expected.size(), 29u);
  ASSERT_EQ(dec.Start(), 1);
  std::vector<Block> blocks;
  ASSERT_TRUE(Consumer(dec).Take(expected.size(), &blocks));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].pcm.size(), 4096u);
    EXPECT_EQ(blocks[i].pcm, expected[i]);
  }
  ASSERT_TRUE(WaitUntil([&] { return engine.released.load() == 30; }));
}

// Six-channel frames produce more PCM than a slot holds: dropped and
// released, nothing written past the slot (asan).
TEST(AudioDecoderThread, AacOutputLargerThanTheSlotIsDropped) {
  const auto surround = testsupport::LoadAdtsFrames("surround_32k_51.aac");
  ASSERT_GE(surround.size(), 6u);
  FakeEngine engine;
  CQmThreadADec dec;
  {
    std::lock_guard lock(dec);
    dec.SetSlotSize(kAacSlotSize);
    ASSERT_EQ(dec.CreateAacDecoder(), 1);
    dec.SetCodec(kAudioCodecAac);
    dec.SetCallbacks(&FakeEngine::Fetch, &FakeEngine::Release, &engine);
    dec.SetChannel(0);
    dec.SetSlotCount(2);
  }
  for (size_t i = 0; i < 6; ++i) engine.Add(surround[i]);
  ASSERT_EQ(dec.Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return engine.released.load() == 6; }));
  AudioSlotView view;
  EXPECT_EQ(dec.PeekReadSlot(&view), 0);
}

TEST(AudioDecoderThread, TwoVoiceChannelsAtOnceDecodeAsEachAlone) {
  const auto fixture = testsupport::LoadVoiceFrames();
  FakeEngine engines[2];
  CQmThreadADec decs[2];
  for (int c = 0; c < 2; ++c) {
    SetUpVoice(decs[c], engines[c], c);
    // Channel 1 plays the fixture backwards, so the channels differ.
    for (size_t i = 0; i < fixture.size(); ++i) engines[c].Add(fixture[c == 0 ? i : fixture.size() - 1 - i]);
  }
  for (auto& d : decs) ASSERT_EQ(d.Start(), 1);
  std::vector<Block> blocks[2];
  std::thread second([&] { EXPECT_TRUE(Consumer(decs[1]).Take(fixture.size(), &blocks[1])); });
  EXPECT_TRUE(Consumer(decs[0]).Take(fixture.size(), &blocks[0]));
  second.join();
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(blocks[c].size(), fixture.size());
    for (size_t i = 0; i < fixture.size(); ++i)
      ASSERT_EQ(blocks[c][i].pcm, DecodeVoiceAlone(fixture[c == 0 ? i : fixture.size() - 1 - i])) << c << " " << i;
  }
}

TEST(AudioDecoderThread, WithoutAChannelItOnlyIdles) {
  FakeEngine engine;
  CQmThreadADec dec;
  SetUpVoice(dec, engine, 0);
  dec.SetChannel(-1);
  engine.Add(testsupport::LoadVoiceFrames().at(0));
  ASSERT_EQ(dec.Start(), 1);
  EXPECT_FALSE(WaitUntil([&] { return engine.fetches.load() > 0; }, 400ms));
  dec.Stop();
  EXPECT_EQ(engine.fetches.load(), 0);
}

// A channel without frames suspends itself; the engine's resume, whenever it
// lands, brings it back, and a Stop while suspended returns at once.
TEST(AudioDecoderThread, SuspendsWhenIdleAndResumesWithoutLosingTheWakeUp) {
  const auto fixture = testsupport::LoadVoiceFrames();
  FakeEngine engine;
  CQmThreadADec dec;
  SetUpVoice(dec, engine, 0);
  EXPECT_EQ(dec.Resume(), 0);  // no thread yet
  EXPECT_EQ(dec.Suspend(), 0);  // only the body suspends itself
  ASSERT_EQ(dec.Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return engine.fetches.load() >= 21 && dec.IsSuspended(); }));
  const int fetchesWhileSuspended = engine.fetches.load();
  EXPECT_EQ(dec.Suspend(), 0);

  // Rounds of: frames arrive, the engine resumes the suspended thread (as its
  // 100 ms tick does, here as fast as it can), the frames decode, the thread
  // suspends again. Resume races the body's own suspend every round.
  std::atomic<bool> done{false};
  std::thread tick([&] {
    while (!done.load()) {
      if (dec.IsSuspended()) dec.Resume();
      std::this_thread::yield();
    }
  });
  std::vector<Block> blocks;
  Consumer consumer(dec);
  for (size_t round = 0; round < 3; ++round) {
    for (size_t i = 0; i < 5; ++i) engine.Add(fixture[round * 5 + i]);
    ASSERT_TRUE(consumer.Take((round + 1) * 5, &blocks)) << round;
  }
  done.store(true);
  tick.join();
  EXPECT_GT(engine.fetches.load(), fetchesWhileSuspended);
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].pcm, DecodeVoiceAlone(fixture[i])) << i;

  ASSERT_TRUE(WaitUntil([&] { return dec.IsSuspended(); }));
  const int64_t before = platform::MonotonicMs();
  dec.Stop();
  EXPECT_LT(platform::MonotonicMs() - before, 2000);  // a lost wake-up would hang here
  EXPECT_FALSE(dec.HasThread());
  EXPECT_EQ(engine.Outstanding(), 0u);
}

// Both slots full and nobody consuming: Stop ends the wait for a free slot,
// gives the frame in hand back and frees the ring.
TEST(AudioDecoderThread, StopWhileWaitingForAFreeSlot) {
  const auto fixture = testsupport::LoadVoiceFrames();
  FakeEngine engine;
  auto dec = std::make_unique<CQmThreadADec>();
  SetUpVoice(*dec, engine, 0);
  for (size_t i = 0; i < 10; ++i) engine.Add(fixture[i]);
  ASSERT_EQ(dec->Start(), 1);
  // Two frames fill the slots; the third is held while the body waits.
  ASSERT_TRUE(WaitUntil([&] { return engine.fetches.load() >= 3; }));
  AudioSlotView view;
  ASSERT_EQ(dec->PeekReadSlot(&view), 1);
  const int64_t before = platform::MonotonicMs();
  dec.reset();  // the destructor stops, joins and frees
  EXPECT_LT(platform::MonotonicMs() - before, 2000);
  EXPECT_EQ(engine.Outstanding(), 0u);
  EXPECT_EQ(engine.fetches.load(), 3);
  EXPECT_EQ(engine.released.load(), 3);
}
