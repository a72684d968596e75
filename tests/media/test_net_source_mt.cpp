// The live source against a recorder peer on 127.0.0.1: login, the
// configuration document, frames received, indexed and read back exactly as
// sent, the recorder commands on the wire, and the faults of a live link
// (refused logins, a cut link, a stall, garbage, too many channels).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "media/net/CommandProtocol.h"
#include "media/net/QmHttpCmd.h"
#include "media/net/QmNetParser.h"
#include "support/RecorderPeer.h"
#include "support/Wait.h"

namespace {

using media::CQmNetParser;
using testsupport::Bytes;
using testsupport::RecorderPeer;
using testsupport::WaitUntil;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

RecorderPeer::Behaviour Recorder(std::string portXml = testsupport::PortXml(501, "2", "1")) {
  RecorderPeer::Behaviour b;
  b.portXml = std::move(portXml);
  return b;
}

int Connect(CQmNetParser& src, const RecorderPeer& peer, const std::string& password = "1234") {
  return src.Connect("127.0.0.1", peer.Port(), "admin", password);
}

// Reads every channel's video as the engine's decoders would and checks each
// frame against what the peer sent at that time; returns frames read per channel.
struct Reader {
  CQmNetParser& src;
  const RecorderPeer& peer;
  std::map<int, int> videoRead = {}, audioRead = {};
  std::map<int, uint64_t> lastTs = {};
  bool mismatch = false;
  std::string why = {};

  void Fail(const char* what, int c, uint64_t ts) {
    mismatch = true;
    why += std::string(what) + " ch" + std::to_string(c) + " ts " + std::to_string(ts) + "; ";
  }
  void Pass(int channels) {
    auto sent = peer.SentFrames();
    for (int c = 0; c < channels; ++c) {
      for (int kind : {media::kKindVideo, media::kKindAudio}) {
        const uint8_t* f = nullptr;
        if (src.ReadNext(c, kind, &f) != 1 || f == nullptr) continue;
        media::FrameHeader h;
        std::memcpy(&h, f, sizeof h);
        const Bytes payload(f + 32, f + 32 + h.payloadLength);
        bool found = false;
        // A frame read now may have been sent after the list was taken.
        if (sent.empty() || sent.back().timestampUs < h.timestamp) sent = peer.SentFrames();
        for (const auto& s : sent) {
          if (s.channel != c || s.kind != kind || s.timestampUs != h.timestamp) continue;
          found = true;
          if (kind == media::kKindVideo) {
            const auto units = testsupport::LiveUnits(c);
            if (payload != units[static_cast<size_t>(s.unitIndex)].bytes) Fail("payload", c, h.timestamp);
          }
        }
        if (!found || h.channel != c || media::FrameKind(h) != kind) Fail("not sent", c, h.timestamp);
        if (kind == media::kKindVideo) {
          if (h.timestamp <= lastTs[c]) Fail("order", c, h.timestamp);  // in order, never twice
          lastTs[c] = h.timestamp;
          ++videoRead[c];
        } else {
          ++audioRead[c];
        }
        src.ReleaseData(f);
      }
    }
  }
};

TEST(NetSource, LogsInReadsTheConfigurationAndHandsOutFramesAsSent) {
  RecorderPeer peer(Recorder(testsupport::PortXml(501, "2", "1", "Acme &amp; Sons")),
                    testsupport::MakeLiveStream(2, 0x1, 4));
  CQmNetParser src;
  ASSERT_EQ(Connect(src, peer), 1);
  EXPECT_EQ(src.IsOpen(), 1);
  EXPECT_TRUE(src.IsLinkUp());
  EXPECT_EQ(src.VideoChannels(), 2);
  EXPECT_EQ(src.AudioChannels(), 1);
  EXPECT_EQ(src.VideoMask(), 0x3);
  EXPECT_EQ(src.AudioMask(), 0x1);
  EXPECT_EQ(src.RecorderType(), 501);
  EXPECT_EQ(src.AudioCodec(), media::kAudioCodecAac);
  EXPECT_EQ(src.GetOemName(), "Acme & Sons");
  EXPECT_EQ(src.IsIndexReady(), 1);
  EXPECT_EQ(peer.HttpRequests(), 1);
  src.SetWaitForKeyFrame(1);
  src.SetSyncChannel(0);

  Reader reader{src, peer};
  ASSERT_TRUE(WaitUntil([&] {
    reader.Pass(2);
    return reader.videoRead[0] >= 30 && reader.videoRead[1] >= 30 && reader.audioRead[0] >= 10;
  }));
  EXPECT_FALSE(reader.mismatch) << reader.why;
  EXPECT_EQ(src.LiveMask(), 0x3u);
  EXPECT_GT(src.NewestKeyMs(), 0);
  EXPECT_EQ(src.LinkCount(), 1u);
  src.Close();
  EXPECT_EQ(src.IsOpen(), 0);
  EXPECT_EQ(src.VideoChannels(), 0);
}

TEST(NetSource, NothingIsReadBeforeAKeyFrameAndFiveFramesOfTheChannel) {
  auto b = Recorder();
  b.holdStream = true;
  RecorderPeer peer(b, testsupport::MakeLiveStream(2, 0, 4));
  CQmNetParser src;
  ASSERT_EQ(Connect(src, peer), 1);
  const uint8_t* f = nullptr;
  // Before the stream starts no channel is live.
  EXPECT_EQ(src.ReadNext(0, media::kKindVideo, &f), 0);
  EXPECT_EQ(src.ReadNext(1, media::kKindVideo, &f), 0);
  peer.ReleaseStream();
  ASSERT_TRUE(WaitUntil([&] { return src.LiveMask() == 0x3u; }));
  // After a playback command every channel waits again: read while fewer
  // frames have come since than a key frame and five more of the channel
  // need (a measurement the machine was too slow for is taken again).
  bool checked = false;
  for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
    const uint64_t before = src.FramesReceived();
    src.ClearLiveState();
    const uint32_t mask = src.LiveMask();
    const int32_t read = src.ReadNext(0, media::kKindVideo, &f);
    if (src.FramesReceived() - before <= 5) {
      checked = true;
      EXPECT_EQ(mask, 0u);
      EXPECT_EQ(read, 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return src.LiveMask() == 0x3u; }));
  }
  EXPECT_TRUE(checked);
}

TEST(NetSource, TheConfigurationDocumentSetsCountsAndMasksWithinSixteenChannels) {
  struct Case {
    std::string xml;
    int ok;
    int video, audio, videoMask, audioMask;
  } cases[] = {
      {testsupport::PortXml(501, "16", "4"), 1, 16, 4, 0xFFFF, 0x000F},
      {testsupport::PortXml(501, "4", ""), 1, 4, 0, 0x000F, 0},
      {testsupport::PortXml(501, " +8xyz", "1"), 1, 8, 1, 0x00FF, 0x0001},
      {testsupport::PortXml(501, "32", "255"), 1, 16, 16, 0xFFFF, 0xFFFF},
      {testsupport::PortXml(801, "-3", "2"), 1, 0, 2, 0, 0x0003},
      {testsupport::PortXml(1200, "4", "1"), 0, 0, 0, 0, 0},  // no known format family
      {testsupport::PortXml(0, "4", "1"), 0, 0, 0, 0, 0},
      {"<Port><NUM_CAM>4</NUM_CAM>", 0, 0, 0, 0, 0},       // does not parse
      {testsupport::PortXml(501, "4", "1") + std::string(600, ' '), 1, 4, 1, 0xF, 0x1},  // cut, still parses
  };
  for (const Case& c : cases) {
    RecorderPeer peer(Recorder(c.xml), {});
    CQmNetParser src;
    EXPECT_EQ(Connect(src, peer), c.ok) << c.xml;
    EXPECT_EQ(src.IsOpen(), c.ok) << c.xml;
    if (c.ok) {
      EXPECT_EQ(src.VideoChannels(), c.video) << c.xml;
      EXPECT_EQ(src.AudioChannels(), c.audio) << c.xml;
      EXPECT_EQ(src.VideoMask(), c.videoMask) << c.xml;
      EXPECT_EQ(src.AudioMask(), c.audioMask) << c.xml;
      // Every channel number the source reports can be read without harm.
      for (int ch = 0; ch < 16; ++ch) {
        const uint8_t* f = nullptr;
        src.ReadNext(ch, media::kKindVideo, &f);
        src.SeekNewestKeyFrame(ch);
        src.SeekAudio(ch);
      }
    }
    src.Close();
  }
}

TEST(NetSource, AFailedConfigurationQueryFailsTheConnect) {
  auto b = Recorder();
  b.httpStatus = 500;
  RecorderPeer peer(b, {});
  CQmNetParser src;
  EXPECT_EQ(Connect(src, peer), 0);
  EXPECT_EQ(src.IsOpen(), 0);
  EXPECT_EQ(peer.HttpRequests(), 1);
}

TEST(NetSource, ARefusedLoginEndsTheConnectionWithoutRetry) {
  struct Case {
    const char* name;
    std::string password;
    int loginResult;
    bool withoutMarker;
  } cases[] = {{"wrong password", "4321", 1, false},
               {"result 2", "1234", 2, false},
               {"no marker", "1234", 1, true}};
  for (const Case& c : cases) {
    auto b = Recorder();
    b.loginResult = c.loginResult;
    b.replyWithoutMarker = c.withoutMarker;
    RecorderPeer peer(b, testsupport::MakeLiveStream(1, 0, 1));
    CQmNetParser src;
    EXPECT_EQ(Connect(src, peer, c.password), 0) << c.name;
    EXPECT_EQ(src.LinkState(), CQmNetParser::Link::Refused) << c.name;
    EXPECT_EQ(src.IsOpen(), 0);
    EXPECT_EQ(peer.LoginAttempts(), 1) << c.name;
    EXPECT_EQ(peer.HttpRequests(), 0) << c.name;
  }
}

TEST(NetSource, CommandsReachTheRecorderAsTheirPackets) {
  RecorderPeer peer(Recorder(), testsupport::MakeLiveStream(1, 0, 2));
  CQmNetParser src;
  EXPECT_EQ(src.SendKey(12), 0);  // not connected: nothing is sent
  ASSERT_EQ(Connect(src, peer), 1);
  EXPECT_EQ(src.SendKey(12), 1);
  EXPECT_EQ(src.SendPlayCommand(media::DVR_PLAY_REVERSE, 1), 1);
  EXPECT_EQ(src.SendLayout(0x000F), 1);
  EXPECT_EQ(src.SendKey(0x1FF), 1);
  ASSERT_TRUE(WaitUntil([&] { return peer.Commands().size() >= 4; }));
  const std::vector<Bytes> want = {media::BuildKeyPacket(12), media::BuildPlayPacket(4, 1),
                                   media::BuildLayoutPacket(0xF), media::BuildKeyPacket(0xFF)};
  EXPECT_EQ(peer.Commands(), want);
  const Bytes key12 = {0x00, 0x00, 0x01, 0xFE, '0', '0', '1', '0', '0', '0', '8', '5', '0', '0', '0', 'C'};
  EXPECT_EQ(peer.Commands()[0], key12);
  src.Close();
  EXPECT_EQ(src.SendLayout(1), 0);
}

TEST(NetSource, ACutLinkIsRebuiltWithinSecondsAndFramesComeAgain) {
  auto b = Recorder();
  b.cutAfterRecords = 60;  // about a second of two channels
  RecorderPeer peer(b, testsupport::MakeLiveStream(2, 0, 4));
  CQmNetParser src;
  ASSERT_EQ(Connect(src, peer), 1);
  src.SetSyncChannel(0);
  ASSERT_TRUE(WaitUntil([&] { return peer.Logins() >= 2; }, std::chrono::seconds(10)));
  const auto cut = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return src.LinkCount() >= 2 && src.IsLinkUp(); }, std::chrono::seconds(10)));
  EXPECT_LT(MsSince(cut), 5000);
  Reader reader{src, peer};
  ASSERT_TRUE(WaitUntil([&] {
    reader.Pass(2);
    return reader.videoRead[0] >= 10;
  }));
  EXPECT_FALSE(reader.mismatch) << reader.why;
  EXPECT_EQ(src.IsOpen(), 1);
}

TEST(NetSource, AStallClearsTheChannelsAndTheLinkIsRetried) {
  auto b = Recorder();
  b.stallAfterRecords = 40;
  RecorderPeer peer(b, testsupport::MakeLiveStream(2, 0, 4));
  std::atomic<int64_t> now{1};
  CQmNetParser::Options o;
  o.clockMs = [&] { return now.load(); };
  o.socketTiming.recvWaitPolls = 5;  // 50 ms per failed receive
  // Ten seconds of stall before the link drops: the watchdog's steps below
  // must be seen before a new link brings the channels back, however slowly
  // this test runs.
  o.failedReceiveLimit = 200;
  CQmNetParser src(o);
  ASSERT_EQ(Connect(src, peer), 1);
  ASSERT_TRUE(WaitUntil([&] { return (src.VideoPresentMask() & 0x3u) == 0x3u; }));
  // The recorder stops sending; a second later by the source's clock the
  // watchdog clears the channels.
  ASSERT_TRUE(WaitUntil([&] { return src.FramesReceived() >= 40; }));
  now.store(now.load() + 999);
  // A watchdog pass at 999 ms of silence leaves the channel alone.
  ASSERT_TRUE(WaitUntil([&] { return src.SilenceMs(0) >= 999; }));
  EXPECT_EQ(src.SilenceMs(0), 999);
  EXPECT_EQ(src.VideoPresentMask() & 0x1u, 0x1u);
  now.store(now.load() + 2);
  ASSERT_TRUE(WaitUntil([&] { return (src.VideoPresentMask() & 0x3u) == 0; }));
  // The last frame time is forgotten with the bit.
  ASSERT_TRUE(WaitUntil([&] { return src.SilenceMs(0) == 1000; }));
  // The failed receives drop the link, and the next pass builds it again.
  ASSERT_TRUE(WaitUntil([&] { return peer.Logins() >= 2 && src.LinkCount() >= 2; }, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitUntil([&] { return (src.VideoPresentMask() & 0x1u) != 0; }));
}

TEST(NetSource, GarbageAndForeignChannelsAreSkippedAndTheStreamStaysInStep) {
  // A sealed header of channel 20 with a payload, then bytes that are no header.
  testsupport::FixtureFrame foreign;
  foreign.channel = 20;
  foreign.payload = Bytes(5000, 0x50);
  Bytes garbage = testsupport::MakeRecord(foreign);
  for (int i = 0; i < 777; ++i) garbage.push_back(static_cast<uint8_t>(i * 37 + 11));
  testsupport::FixtureFrame huge;  // a length beyond any ring: damage
  huge.frameLength = 0x7FFFFFFF;
  const Bytes hugeRecord = testsupport::MakeRecord(huge);
  garbage.insert(garbage.end(), hugeRecord.begin(), hugeRecord.begin() + 32);
  auto b = Recorder();
  b.garbageAtRecord = 30;
  b.garbage = garbage;
  RecorderPeer peer(b, testsupport::MakeLiveStream(2, 0, 4));
  CQmNetParser::Options o;
  o.ringSize = 256 * 1024;  // laps the ring several times too
  CQmNetParser src(o);
  ASSERT_EQ(Connect(src, peer), 1);
  src.SetSyncChannel(0);
  Reader reader{src, peer};
  ASSERT_TRUE(WaitUntil([&] {
    reader.Pass(2);
    return reader.videoRead[0] >= 60 && reader.videoRead[1] >= 60;
  }));
  EXPECT_FALSE(reader.mismatch) << reader.why;
  EXPECT_EQ(src.LinkCount(), 1u);  // found its framing again without a reconnect
  EXPECT_EQ(peer.Logins(), 1);
}

TEST(NetSource, CloseReturnsPromptlyWhileTheReceiveThreadWaits) {
  struct Case {
    const char* name;
    bool stall;
  } cases[] = {{"stalled stream", true}, {"reconnect waiting for its login reply", false}};
  for (const Case& c : cases) {
    auto b = Recorder();
    if (c.stall) b.stallAfterRecords = 5;
    b.silentAfterFirstLogin = !c.stall;
    RecorderPeer peer(b, testsupport::MakeLiveStream(1, 0, 2));
    CQmNetParser src;
    ASSERT_EQ(Connect(src, peer), 1);
    if (!c.stall) {
      peer.DropLinks();
      ASSERT_TRUE(WaitUntil([&] { return peer.LoginAttempts() >= 2; })) << c.name;
    } else {
      ASSERT_TRUE(WaitUntil([&] { return peer.SentFrames().size() >= 5; })) << c.name;
    }
    const auto start = Clock::now();
    src.Close();
    EXPECT_LT(MsSince(start), 1000) << c.name;
    EXPECT_EQ(src.IsOpen(), 0);
  }
}

TEST(NetSource, ConnectRefusesAPortOutsideTheRange) {
  CQmNetParser src;
  for (int port : {0, -1, 65536, 70000}) EXPECT_EQ(src.Connect("127.0.0.1", port, "admin", "1234"), 0) << port;
}

// Frames of channel 0 with payloads of the given sizes, 10 ms apart, all key frames.
std::vector<testsupport::LiveFrame> SizedFrames(const std::vector<size_t>& payloads) {
  std::vector<testsupport::LiveFrame> frames;
  for (size_t i = 0; i < payloads.size(); ++i) {
    testsupport::LiveFrame f;
    f.key = true;
    f.payload = testsupport::FakePayload(payloads[i], static_cast<uint8_t>(0x10 + i));
    f.offsetUs = static_cast<int64_t>(i) * 10000;
    frames.push_back(std::move(f));
  }
  return frames;
}

TEST(NetSource, AFrameThatWouldReachTheRingsEndStartsAtItsBeginning) {
  struct Case {
    const char* name;
    std::vector<size_t> payloads;     // frame lengths are 32 more
    std::vector<uint32_t> offsets;    // where each lands in a ring of 1000 bytes
    std::vector<uint32_t> laps;
  } cases[] = {
      {"exactly the bytes left", {468, 468}, {0, 0}, {0, 1}},
      {"one byte fewer, then a header with one byte left", {468, 467, 100}, {0, 500, 0}, {0, 0, 1}},
      {"a whole ring", {968, 10}, {0, 0}, {1, 2}},
  };
  for (const Case& c : cases) {
    auto b = Recorder(testsupport::PortXml(501, "1", "0"));
    b.loop = false;
    RecorderPeer peer(b, SizedFrames(c.payloads));
    CQmNetParser::Options o;
    o.ringSize = 1000;
    CQmNetParser src(o);
    ASSERT_EQ(Connect(src, peer), 1) << c.name;
    ASSERT_TRUE(WaitUntil([&] { return src.FramesReceived() == c.payloads.size(); })) << c.name;
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      media::FrameIndexEntry e;
      ASSERT_EQ(src.GetEntry(0, media::kKindVideo, static_cast<int32_t>(i), &e), 1) << c.name;
      EXPECT_EQ(e.offset, c.offsets[i]) << c.name << " frame " << i;
      EXPECT_EQ(e.unit, c.laps[i]) << c.name << " frame " << i;
      EXPECT_EQ(e.frameLength, c.payloads[i] + 32) << c.name;
    }
    // The newest frame reads as sent; one whose bytes were written over is
    // refused instead of handing out another frame's bytes.
    const int32_t last = static_cast<int32_t>(c.payloads.size()) - 1;
    const uint8_t* f = nullptr;
    ASSERT_EQ(src.ReadEntry(0, media::kKindVideo, last, &f), 1) << c.name;
    EXPECT_EQ(f[32 + 5], static_cast<uint8_t>(0x10 + last)) << c.name;
    src.ReleaseData(f);
    f = nullptr;
    EXPECT_EQ(src.ReadEntry(0, media::kKindVideo, 0, &f), 0) << c.name;
    EXPECT_EQ(f, nullptr);
    src.Close();
  }
}

TEST(NetSource, AReaderThatCaughtUpWaitsAndTheNewestKeyFrameCanBeReadAgain) {
  auto b = Recorder(testsupport::PortXml(501, "1", "1"));
  b.loop = false;
  auto stream = testsupport::MakeLiveStream(1, 0x1, 2);
  RecorderPeer peer(b, stream);
  CQmNetParser src;
  ASSERT_EQ(Connect(src, peer), 1);
  src.SetSyncChannel(0);
  ASSERT_TRUE(WaitUntil([&] { return src.FramesReceived() == stream.size(); }));
  std::map<int, std::vector<uint64_t>> read;
  for (int kind : {media::kKindVideo, media::kKindAudio}) {
    for (int i = 0; i < 1000; ++i) {
      const uint8_t* f = nullptr;
      const int r = src.ReadNext(0, kind, &f);
      if (r == 1 && f == nullptr) continue;  // sound re-aligned to the pictures
      if (r != 1) break;
      media::FrameHeader h;
      std::memcpy(&h, f, sizeof h);
      read[kind].push_back(h.timestamp);
      src.ReleaseData(f);
    }
  }
  ASSERT_GE(read[media::kKindVideo].size(), 10u);
  ASSERT_GE(read[media::kKindAudio].size(), 2u);
  // Caught up: nothing more, and nothing handed out twice.
  for (int kind : {media::kKindVideo, media::kKindAudio}) {
    const uint8_t* f = nullptr;
    for (int i = 0; i < 3; ++i) EXPECT_NE(src.ReadNext(0, kind, &f) == 1 && f != nullptr, true) << kind;
    auto& ts = read[kind];
    EXPECT_TRUE(std::is_sorted(ts.begin(), ts.end()));
    EXPECT_EQ(std::adjacent_find(ts.begin(), ts.end()), ts.end()) << kind;
  }
  // Live play after a pause starts again at the newest key frame, even one
  // that was read before.
  ASSERT_EQ(src.SeekNewestKeyFrame(0), 1);
  const uint8_t* f = nullptr;
  ASSERT_EQ(src.ReadNext(0, media::kKindVideo, &f), 1);
  ASSERT_NE(f, nullptr);
  media::FrameHeader h;
  std::memcpy(&h, f, sizeof h);
  EXPECT_TRUE(media::IsKeyFrame(h));
  EXPECT_EQ(static_cast<int64_t>(h.timestamp / 1000), src.NewestKeyMs());
  src.ReleaseData(f);
}

// A session joins a channel's stream inside a group: the first read passes
// over every frame before the first key frame and hands out that key frame.
// A read may also drop the frame it reads (no out pointer): it still moves on
// and still sets the sync channel's time.
TEST(NetSource, AReadPassesOverTheFramesBeforeTheFirstKeyFrameAndMayDropWhatItReads) {
  auto b = Recorder(testsupport::PortXml(501, "1", "0"));
  b.loop = false;
  const auto stream = testsupport::MakeLiveStream(1, 0, 2, testsupport::JoinPoint::MidGop);
  ASSERT_FALSE(stream.front().key);
  RecorderPeer peer(b, stream);
  CQmNetParser src;
  ASSERT_EQ(Connect(src, peer), 1);
  src.SetWaitForKeyFrame(1);
  src.SetSyncChannel(0);
  ASSERT_TRUE(WaitUntil([&] { return src.FramesReceived() == stream.size() && src.LiveMask() == 0x1u; }));
  std::vector<RecorderPeer::Sent> video;
  for (const auto& s : peer.SentFrames())
    if (s.kind == media::kKindVideo) video.push_back(s);
  size_t key = 0;
  while (key < video.size() && !video[key].key) ++key;
  ASSERT_GT(key, 0u);
  ASSERT_LT(key + 10, video.size());
  auto readTs = [&](size_t want) {
    const uint8_t* f = nullptr;
    ASSERT_EQ(src.ReadNext(0, media::kKindVideo, &f), 1) << want;
    ASSERT_NE(f, nullptr);
    media::FrameHeader h;
    std::memcpy(&h, f, sizeof h);
    EXPECT_EQ(h.timestamp, video[want].timestampUs) << want;
    EXPECT_EQ(media::IsKeyFrame(h), video[want].key) << want;
    src.ReleaseData(f);
  };
  readTs(key);
  for (size_t i = key + 1; i <= key + 3; ++i) ASSERT_EQ(src.ReadNext(0, media::kKindVideo, nullptr), 1) << i;
  EXPECT_EQ(src.SyncSeconds(), video[key + 3].timestampUs / 1000000);
  readTs(key + 4);
  EXPECT_EQ(src.ReadEntry(0, media::kKindVideo, static_cast<int32_t>(key + 6), nullptr), 1);
  src.Close();
}

TEST(NetSource, CloseFromAnotherThreadEndsAConnectWaitingForItsLoginReply) {
  testsupport::LoopbackListener silent;  // accepts, never answers
  ASSERT_TRUE(silent.Valid());
  CQmNetParser src;
  auto connect = std::async(std::launch::async, [&] { return src.Connect("127.0.0.1", silent.Port(), "admin", "1234"); });
  testsupport::Fd server = silent.Accept();
  ASSERT_TRUE(server.Valid());
  uint8_t login[44];
  ASSERT_TRUE(testsupport::ReadExact(server.Get(), login, sizeof login));  // the login is out, its reply awaited
  const auto start = Clock::now();
  src.Close();
  ASSERT_EQ(connect.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(connect.get(), 0);
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(src.IsOpen(), 0);
}

TEST(NetSource, ALoginRefusedOnReconnectEndsTheRetries) {
  auto b = Recorder();
  b.refuseAfterFirstLogin = true;
  RecorderPeer peer(b, testsupport::MakeLiveStream(1, 0, 4));
  CQmNetParser src;
  ASSERT_EQ(Connect(src, peer), 1);
  peer.DropLinks();
  ASSERT_TRUE(WaitUntil([&] { return src.LinkState() == CQmNetParser::Link::Refused; }));
  EXPECT_EQ(peer.LoginAttempts(), 2);
  // Retries would come after 100 ms, then 200 ms, 400 ms and so on.
  EXPECT_FALSE(WaitUntil([&] { return peer.LoginAttempts() > 2; }, std::chrono::milliseconds(3500)));
  EXPECT_EQ(src.IsOpen(), 1);  // the session stays until it is closed
  EXPECT_EQ(src.SendKey(1), 0);
  src.Close();
}

TEST(NetSource, TheSyncChannelsRateFallingByMoreThanFiveFramesRebuildsTheLink) {
  struct Case {
    int secondWindow;  // frames of the sync channel in the window after one of 26
    bool rebuilt;
  } cases[] = {{19, true}, {20, true}, {21, false}, {26, false}};
  for (const Case& c : cases) {
    RecorderPeer peer(Recorder(testsupport::PortXml(501, "1", "0")), testsupport::MakeLiveStream(1, 0, 8));
    // The clock follows the frames received (the count goes up before a
    // frame's time is read), so the windows hold exactly the frames meant,
    // however fast the frames come: a window closes with the first video
    // frame after more than a second, the first with frame 26 (26 frames),
    // the second with frame 26 + secondWindow (frames 27 on).
    std::atomic<CQmNetParser*> self{nullptr};
    const uint64_t second = 25 + static_cast<uint64_t>(c.secondWindow);
    CQmNetParser::Options o;
    o.clockMs = [&]() -> int64_t {
      const CQmNetParser* p = self.load();
      const uint64_t n = p ? p->FramesReceived() : 0;
      return n <= 25 ? 1 : n <= second ? 1002 : 2004;
    };
    CQmNetParser src(o);
    self.store(&src);
    ASSERT_EQ(Connect(src, peer), 1);
    src.SetSyncChannel(0);
    ASSERT_TRUE(WaitUntil([&] { return src.FramesReceived() >= second + 4 || src.LinkCount() > 1; }));
    if (c.rebuilt) {
      ASSERT_TRUE(WaitUntil([&] { return src.LinkCount() > 1 || peer.Logins() > 1; }));
    }
    EXPECT_EQ(src.LinkCount() > 1 || peer.Logins() > 1, c.rebuilt) << c.secondWindow;
    src.Close();
  }
}

// A recorder that reboots refuses connects for a while: the source tries
// again 100 ms after the first failed attempt, doubling the pause up to five
// seconds, and starts again from 100 ms once a link has been built.
TEST(NetSource, ALostLinkIsRetriedAfter100MsDoublingToFiveSecondsAndAfreshAfterEachLink) {
  RecorderPeer peer(Recorder(), testsupport::MakeLiveStream(1, 0, 4));
  CQmNetParser src;
  ASSERT_EQ(Connect(src, peer), 1);
  struct Episode {
    int refused;
    std::vector<int64_t> gapsMs;  // between one attempt and the next, the last one accepted
  } episodes[] = {
      {8, {100, 200, 400, 800, 1600, 3200, 5000, 5000}},
      {2, {100, 200}},
  };
  for (const Episode& e : episodes) {
    const uint64_t frames = src.FramesReceived();
    ASSERT_TRUE(WaitUntil([&] { return src.IsLinkUp() && src.FramesReceived() > frames + 5; }));
    const size_t before = peer.AttemptTimes().size();
    const int logins = peer.Logins();
    peer.RefuseConnects(e.refused);
    peer.DropLinks();
    ASSERT_TRUE(WaitUntil([&] { return peer.Logins() > logins; }, std::chrono::seconds(40))) << e.refused;
    const auto times = peer.AttemptTimes();
    ASSERT_EQ(times.size(), before + e.gapsMs.size() + 1) << e.refused;
    for (size_t i = 0; i < e.gapsMs.size(); ++i) {
      const int64_t gap =
          std::chrono::duration_cast<std::chrono::milliseconds>(times[before + i + 1] - times[before + i]).count();
      const int64_t want = e.gapsMs[i];
      // An attempt itself takes a moment; a pause never falls short.
      EXPECT_GE(gap, want - 20) << "gap " << i << " of episode " << e.refused;
      EXPECT_LE(gap, want + std::max<int64_t>(400, want / 4)) << "gap " << i << " of episode " << e.refused;
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return src.LinkCount() == 3u && src.IsLinkUp(); }));
  src.Close();
}

// A recorder that stops sending without closing the connection (hung, or a
// pulled cable): the link that carried frames is given up after five seconds
// without a byte and built again. One that has sent nothing from the start
// (no camera) keeps its link and is not logged in to again and again.
TEST(NetSource, ALinkThatFellSilentIsRebuiltAndOneSilentFromTheStartIsKept) {
  struct Case {
    const char* name;
    bool carriedFrames;
  } cases[] = {{"silent after 40 frames", true}, {"silent from the start", false}};
  for (const Case& c : cases) {
    auto b = Recorder();
    if (c.carriedFrames) {
      b.stallAfterRecords = 40;
    } else {
      b.holdStream = true;
    }
    RecorderPeer peer(b, testsupport::MakeLiveStream(2, 0, 4));
    CQmNetParser src;
    ASSERT_EQ(Connect(src, peer), 1) << c.name;
    if (c.carriedFrames) {
      ASSERT_TRUE(WaitUntil([&] { return src.FramesReceived() >= 40; })) << c.name;
      const auto silentSince = Clock::now();
      ASSERT_TRUE(WaitUntil([&] { return peer.Logins() >= 2; }, std::chrono::seconds(30))) << c.name;
      const int64_t ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(peer.AttemptTimes().back() - silentSince).count();
      std::printf("%s: logged in again %lld ms after the last frame\n", c.name, static_cast<long long>(ms));
      EXPECT_GE(ms, 4900) << c.name;
      EXPECT_LE(ms, 9000) << c.name;
      ASSERT_TRUE(WaitUntil([&] { return src.LinkCount() >= 2 && src.IsLinkUp(); })) << c.name;
    } else {
      EXPECT_FALSE(WaitUntil([&] { return peer.LoginAttempts() > 1; }, std::chrono::seconds(8))) << c.name;
      EXPECT_TRUE(src.IsLinkUp()) << c.name;
      EXPECT_EQ(src.LinkCount(), 1u) << c.name;
    }
    src.Close();
  }
}

TEST(HttpQuery, TakesOnlyAPlainHostAndAValidPort) {
  struct Case {
    std::string server;
    int port;
    int ok;
  } cases[] = {{"127.0.0.1", 80, 1},         {"recorder-7.example", 8080, 1}, {"", 80, 0},
               {"127.0.0.1", 0, 0},          {"127.0.0.1", 65536, 0},         {"evil.example/x?", 80, 0},
               {"user@127.0.0.1", 80, 0},    {"127.0.0.1:81", 80, 0},         {"127.0.0.1 ", 80, 0}};
  for (const Case& c : cases) {
    media::CQmHttpCmd http;
    EXPECT_EQ(http.Connect(c.server, c.port), c.ok) << c.server << ":" << c.port;
  }
}

}  // namespace
