// The recorder: what reaches the file (from the first video key frame on,
// everything queued before Close), rollover to numbered files, progress
// reports, failures of the output, and the queue's back-pressure with the
// writer held up by a pipe that nobody reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "media/base/EngineTypes.h"
#include "media/write/QmRecorder.h"
#include "support/AviFile.h"
#include "support/PvfBuilder.h"
#include "support/TempDir.h"
#include "support/Wait.h"

using namespace media;
using namespace testsupport;

namespace {

constexpr uint64_t kT = kDefaultStartUs;

struct Progress {
  std::mutex mutex;
  std::vector<int> percents;  // guarded by mutex
  std::vector<int> indexes;   // guarded by mutex
  static int32_t Callback(void* user, int code, const void* payload) {
    auto* self = static_cast<Progress*>(user);
    if (code != ENGINE_MSG_RECORD_PROGRESS) return 0;
    RecordProgress p;
    std::memcpy(&p, payload, sizeof p);
    std::lock_guard lock(self->mutex);
    self->percents.push_back(p.percent);
    self->indexes.push_back(p.index);
    return 1;
  }
  std::vector<int> Percents() {
    std::lock_guard lock(mutex);
    return percents;
  }
};

FixtureFrame Frame(int kind, bool key, uint64_t ts, size_t payload, int channel = 0) {
  FixtureFrame f;
  f.kind = kind;
  f.key = key;
  f.channel = channel;
  f.timestampUs = ts;
  f.width = 352;
  f.height = 240;
  f.payload = FakePayload(payload, static_cast<uint8_t>(ts / 1000));
  return f;
}

void Queue(CQmRecorder& rec, const Bytes& record) {
  FrameHeader h;
  std::memcpy(&h, record.data(), sizeof h);
  RecorderFrameInfo info{};
  ASSERT_EQ(CQmRecorder::MakeFrameInfo(&h, &info), 1);
  ASSERT_EQ(rec.Write(record.data(), static_cast<uint32_t>(record.size()), &info, sizeof info), 1);
}

SourceHeader Header() { return MakeSourceHeader(4, 4, 501, 0x0003, 0x0001); }

// Sound and a P frame before the first key frame, then key frames every
// tenth frame, with sound between.
std::vector<Bytes> Stream(int frames, size_t payload) {
  std::vector<Bytes> out;
  out.push_back(MakeRecord(Frame(kKindAudio, false, kT, 300)));
  out.push_back(MakeRecord(Frame(kKindVideo, false, kT + 1000, payload)));
  for (int i = 0; i < frames; ++i) {
    const uint64_t ts = kT + 40000 * static_cast<uint64_t>(i + 1);
    out.push_back(MakeRecord(Frame(kKindVideo, i % 10 == 0, ts, payload, i % 2)));
    if (i % 3 == 0) out.push_back(MakeRecord(Frame(kKindAudio, false, ts + 1, 300)));
  }
  return out;
}

// A pipe as the output file: its reading end is open, so the writer's open
// does not wait for one, but nothing is read until the test drains it, so
// the writer is held up once the pipe is full.
struct HeldPipe {
  std::string path;
  int readFd = -1;
  // A write end of our own: the reader never sees the end of the pipe before
  // the recorder has opened it (it opens its file at the first frame it
  // writes), only once both have closed theirs.
  int holdFd = -1;
  std::thread reader;
  uint64_t drained = 0;  // written by the reader thread; read after joining it

  explicit HeldPipe(const TempDir& dir) : path(dir.File("pipe.pvf")) {
    if (mkfifo(path.c_str(), 0600) != 0) return;
    readFd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (readFd >= 0) fcntl(readFd, F_SETFL, 0);
    if (readFd >= 0) holdFd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  }
  // Lets the reader end once the recorder has closed the pipe too.
  void EndHold() {
    if (holdFd >= 0) close(holdFd);
    holdFd = -1;
  }
  // Reads everything until every writer has closed its end.
  void Drain() {
    reader = std::thread([this] {
      std::vector<uint8_t> buf(1 << 20);
      for (;;) {
        const ssize_t n = read(readFd, buf.data(), buf.size());
        if (n <= 0) break;
        drained += static_cast<uint64_t>(n);
      }
    });
  }
  ~HeldPipe() {
    EndHold();
    if (reader.joinable()) reader.join();
    if (readFd >= 0) close(readFd);
  }
};

}  // namespace

TEST(Recorder, FileStartsAtTheFirstKeyFrameAndHoldsEverythingQueuedBeforeClose) {
  TempDir dir;
  const std::string path = dir.File("out.pvf");
  const std::vector<Bytes> stream = Stream(400, 25000);  // about 10 MB
  Progress progress;
  CQmRecorder rec;
  rec.SetCallback(&progress, &Progress::Callback);
  ASSERT_EQ(rec.OpenPvf(path, RECORD_AUDIO_AAC, Header()), 1);
  rec.SetWeightPercent(100);
  for (const Bytes& r : stream) Queue(rec, r);
  ASSERT_EQ(rec.Close(), 1);

  const Bytes file = ReadFileBytes(path);
  const std::vector<LaidRecord> back = ReadRecords(file);
  ASSERT_EQ(back.size(), stream.size() - 2);
  EXPECT_TRUE(back[0].frame.key);
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(MakeRecord(back[i].frame), stream[i + 2]) << i;
  SourceHeader h;
  std::memcpy(&h, file.data(), sizeof h);
  EXPECT_EQ(h.sizeBytes, file.size());
  EXPECT_EQ(h.recorderType, 501);
  EXPECT_EQ(h.startTime, (kT + 40000) / 1000000);

  const std::vector<int> p = progress.Percents();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.back(), 100);
  for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]);
  for (size_t i = 0; i + 1 < p.size(); ++i) EXPECT_LE(p[i], 99);
}

TEST(Recorder, ProgressFollowsTheWeightAndTheEndIsReportedOnce) {
  struct Case {
    const char* name;
    int weight;
    bool keyFrame;
    std::vector<int> expected;  // empty: only the last value is checked
    int last;
  } cases[] = {
      {"weight 0", 0, true, {0, 100}, 100},
      {"no key frame", 100, false, {-1}, -1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Progress progress;
    CQmRecorder rec;
    rec.SetCallback(&progress, &Progress::Callback);
    const std::string path = dir.File(std::string(c.name) + ".pvf");
    ASSERT_EQ(rec.OpenPvf(path, RECORD_AUDIO_AAC, Header()), 1);
    rec.SetWeightPercent(c.weight);
    for (int i = 0; i < 50; ++i)
      Queue(rec, MakeRecord(Frame(kKindVideo, c.keyFrame && i == 0, kT + 40000u * i, 2000)));
    rec.Close();
    std::vector<int> p = progress.Percents();
    // Reports of 0 while writing collapse into one, since only a rise is reported.
    EXPECT_EQ(p, c.expected);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.keyFrame);
  }
}

TEST(Recorder, RollsOverToNumberedFilesAtAKeyFrameOnceTheLimitIsReached) {
  TempDir dir;
  const std::vector<Bytes> stream = Stream(200, 9000);
  CQmRecorder rec;
  Progress progress;
  rec.SetCallback(&progress, &Progress::Callback);
  ASSERT_EQ(rec.OpenPvf(dir.File("roll.pvf"), RECORD_AUDIO_AAC, Header()), 1);
  rec.SetRolloverBytes(400000);
  for (const Bytes& r : stream) Queue(rec, r);
  rec.Close();
  EXPECT_EQ(progress.Percents().back(), 100);

  std::vector<Bytes> all;
  for (const std::string name : {"roll.pvf", "roll(1).pvf", "roll(2).pvf", "roll(3).pvf"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFileBytes(dir.File(name));
    ASSERT_FALSE(file.empty());
    SourceHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    EXPECT_EQ(h.sizeBytes, file.size());  // each file is finished
    const std::vector<LaidRecord> back = ReadRecords(file);
    ASSERT_FALSE(back.empty());
    EXPECT_TRUE(back[0].frame.key);
    for (const LaidRecord& r : back) all.push_back(MakeRecord(r.frame));
  }
  EXPECT_EQ(access(dir.File("roll(4).pvf").c_str(), F_OK), 0);
  for (int n = 4; access(dir.File("roll(" + std::to_string(n) + ").pvf").c_str(), F_OK) == 0; ++n)
    for (const LaidRecord& r : ReadRecords(ReadFileBytes(dir.File("roll(" + std::to_string(n) + ").pvf"))))
      all.push_back(MakeRecord(r.frame));
  ASSERT_EQ(all.size(), stream.size() - 2);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], stream[i + 2]) << i;
}

// Outputs where no file can be written, with `played` the file being played.
struct Unwritable {
  const char* name;
  std::string path;
};
std::vector<Unwritable> UnwritableOutputs(const TempDir& dir, const std::string& played, const std::string& name) {
  return {{"missing folder", dir.File("none/" + name)},
          {"full device", "/dev/full"},
          {"the played file", played},
          {"the played file by another name", dir.File("./played.pvf")}};
}

TEST(Recorder, AnOutputThatCannotBeWrittenEndsAsFailure) {
  TempDir dir;
  const std::string played = dir.File("played.pvf");
  const Bytes original(2 * kUnit, 0x42);
  ASSERT_TRUE(WriteFileBytes(played, original));
  for (const Unwritable& c : UnwritableOutputs(dir, played, "out.pvf")) {
    SCOPED_TRACE(c.name);
    Progress progress;
    CQmRecorder rec;
    rec.SetCallback(&progress, &Progress::Callback);
    rec.SetProtectedFile(played);
    ASSERT_EQ(rec.OpenPvf(c.path, RECORD_AUDIO_AAC, Header()), 1);
    rec.SetWeightPercent(100);
    for (const Bytes& r : Stream(60, 20000)) Queue(rec, r);
    EXPECT_EQ(rec.Close(), 0);
    const std::vector<int> p = progress.Percents();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), -1);
  }
  EXPECT_EQ(ReadFileBytes(played), original);
  EXPECT_NE(access(dir.File("none").c_str(), F_OK), 0);
}

TEST(Recorder, PathsAndFramesThatCanNeverFitAreRefused) {
  CQmRecorder rec;
  EXPECT_EQ(rec.OpenPvf(std::string(512, 'a'), RECORD_AUDIO_AAC, Header()), 0);
  EXPECT_FALSE(rec.IsOpen());
  const Bytes r = MakeRecord(Frame(kKindVideo, true, kT, 100));
  RecorderFrameInfo info{};
  EXPECT_EQ(rec.Write(r.data(), static_cast<uint32_t>(r.size()), &info, sizeof info), 0);
  TempDir dir;
  ASSERT_EQ(rec.OpenPvf(dir.File(std::string(511 - dir.path().size() - 1, 'b')), RECORD_AUDIO_AAC, Header()), 1);
  std::vector<uint8_t> huge(kRecorderQueueBytes + 1, 1);
  EXPECT_EQ(rec.Write(huge.data(), static_cast<uint32_t>(huge.size()), &info, sizeof info), 0);
  rec.Close();
  EXPECT_EQ(rec.Write(r.data(), static_cast<uint32_t>(r.size()), &info, sizeof info), 0);
}

TEST(Recorder, MakeFrameInfoReadsTheFrameHeader) {
  struct Case {
    int kind;
    bool key;
    int stream;
    int infoKind;
  } cases[] = {{kKindVideo, true, 0, 0}, {kKindVideo, false, 0, 1}, {kKindAudio, false, 1, 2}, {kKindData, false, 2, 3}};
  for (const Case& c : cases) {
    FixtureFrame f = Frame(c.kind, c.key, kT + 123456, 10);
    f.streamByte = 7;
    const FrameHeader h = MakeFrameHeader(f);
    RecorderFrameInfo info{};
    info.topDown = 1;
    ASSERT_EQ(CQmRecorder::MakeFrameInfo(&h, &info), 1);
    EXPECT_EQ(info.stream, c.stream);
    EXPECT_EQ(info.kind, c.infoKind);
    EXPECT_EQ(info.streamByte, 7);
    EXPECT_EQ(info.seconds, static_cast<int32_t>(kT / 1000000));
    EXPECT_EQ(info.microseconds, 123456);
    EXPECT_EQ(info.width, 352);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.topDown, 1);  // left as the caller set it
  }
}

TEST(Recorder, AHeldUpWriterFillsTheQueueAndWriteWaitsAtNinetyFivePercent) {
  TempDir dir;
  HeldPipe pipe(dir);
  ASSERT_GE(pipe.readFd, 0);
  ASSERT_GE(pipe.holdFd, 0);
  CQmRecorder rec;
  Progress progress;
  rec.SetCallback(&progress, &Progress::Callback);
  ASSERT_EQ(rec.OpenPvf(pipe.path, RECORD_AUDIO_AAC, Header()), 1);
  const Bytes key = MakeRecord(Frame(kKindVideo, true, kT, 1'000'000));
  const Bytes other = MakeRecord(Frame(kKindVideo, false, kT + 40000, 1'000'000));
  Queue(rec, key);
  // Every put below the threshold returns although the writer cannot write:
  // the producer never waits for the file.
  const size_t fits = static_cast<size_t>(kRecorderQueueBytes * 0.93) / other.size();
  for (size_t i = 0; i < fits; ++i) Queue(rec, other);
  EXPECT_EQ(rec.BackPressureWaits(), 0u);

  std::atomic<int> written{0};
  std::thread producer([&] {
    for (int i = 0; i < 4; ++i) {
      Queue(rec, other);
      written.fetch_add(1);
    }
  });
  // The queue reaches 95 % and the producer waits, step after step.
  ASSERT_TRUE(WaitUntil([&] { return rec.BackPressureWaits() >= 3; }));
  EXPECT_LT(written.load(), 4);

  // Reading the pipe lets the writer go on; the producer's frames go in.
  pipe.Drain();
  producer.join();
  EXPECT_EQ(written.load(), 4);
  rec.Close();
  pipe.EndHold();
  pipe.reader.join();
  // Everything queued went through the pipe; a pipe cannot take the final
  // header at its start, so the recording still ends as failure.
  EXPECT_GE(pipe.drained, (fits + 5) * other.size());
  EXPECT_EQ(progress.Percents().back(), -1);
}

TEST(Recorder, CloseWhileAProducerWaitsEndsItsWrite) {
  TempDir dir;
  HeldPipe pipe(dir);
  ASSERT_GE(pipe.readFd, 0);
  ASSERT_GE(pipe.holdFd, 0);
  CQmRecorder rec;
  ASSERT_EQ(rec.OpenPvf(pipe.path, RECORD_AUDIO_AAC, Header()), 1);
  const Bytes key = MakeRecord(Frame(kKindVideo, true, kT, 2'000'000));
  FrameHeader h;
  std::memcpy(&h, key.data(), sizeof h);
  RecorderFrameInfo info{};
  CQmRecorder::MakeFrameInfo(&h, &info);
  std::atomic<int> result{-1};
  std::thread producer([&] {
    int r = 1;
    while (r == 1) r = rec.Write(key.data(), static_cast<uint32_t>(key.size()), &info, sizeof info);
    result.store(r);
  });
  ASSERT_TRUE(WaitUntil([&] { return rec.BackPressureWaits() >= 1; }));
  pipe.Drain();
  rec.Close();
  producer.join();
  EXPECT_EQ(result.load(), 0);
}

namespace {

constexpr int kCompositeWidth = 720;
constexpr int kCompositeHeight = 540;

// A 24-bit bottom-up picture of the composite's size: bands of colour, with
// noise when asked (noise makes large JPEGs), and the first pixel blue 255,
// green 216, red 255, so that the raw bytes begin like a JPEG.
Bytes Composite(int n, bool noise) {
  Bytes p(static_cast<size_t>(kCompositeWidth) * kCompositeHeight * 3);
  uint32_t seed = static_cast<uint32_t>(n) * 2654435761u + 1;
  for (size_t i = 0; i < p.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    p[i] = static_cast<uint8_t>((i / (kCompositeWidth * 3 * 20)) * 9 + n + (noise ? (seed >> 24) : 0));
  }
  p[0] = 0xFF;
  p[1] = 0xD8;
  p[2] = 0xFF;
  return p;
}

RecorderFrameInfo PictureInfo(uint64_t ts, bool key) {
  RecorderFrameInfo info{};
  info.stream = 0;
  info.kind = key ? 0 : 1;
  info.seconds = static_cast<int32_t>(ts / 1000000);
  info.microseconds = static_cast<int32_t>(ts % 1000000);
  info.width = kCompositeWidth;
  info.height = kCompositeHeight;
  return info;
}

RecorderFrameInfo SoundInfo(uint64_t ts) {
  RecorderFrameInfo info{};
  info.stream = 1;
  info.kind = 2;
  info.seconds = static_cast<int32_t>(ts / 1000000);
  info.microseconds = static_cast<int32_t>(ts % 1000000);
  return info;
}

// Pictures every 33 ms (the render pass) and 8 kHz mono blocks every 20 ms
// for `ms`; the first pictures' frames are not key frames.
void RecordShown(CQmRecorder& rec, int ms, bool noise) {
  int n = 0;
  int soundAt = 0;
  for (int at = 0; at <= ms; at += 33, ++n) {
    const uint64_t ts = kT + static_cast<uint64_t>(at) * 1000;
    while (soundAt <= at) {
      const Bytes pcm(320, static_cast<uint8_t>(soundAt / 20));
      const RecorderFrameInfo si = SoundInfo(kT + static_cast<uint64_t>(soundAt) * 1000);
      ASSERT_EQ(rec.Write(pcm.data(), static_cast<uint32_t>(pcm.size()), &si, sizeof si), 1);
      soundAt += 20;
    }
    const Bytes picture = Composite(n, noise);
    const RecorderFrameInfo pi = PictureInfo(ts, n >= 3 && n % 25 == 3);
    ASSERT_EQ(rec.Write(picture.data(), static_cast<uint32_t>(picture.size()), &pi, sizeof pi), 1);
  }
}

}  // namespace

TEST(RecorderAvi, RawPicturesBecomeAnMjpgStreamAlignedWithTheSound) {
  TempDir dir;
  const std::string path = dir.File("shown.avi");
  CQmRecorder rec;
  ASSERT_EQ(rec.OpenAvi(path, RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), 1);
  RecordShown(rec, 3000, false);
  rec.Close();

  const AviLayout layout = ParseAviLayout(ReadFileBytes(path));
  ASSERT_TRUE(layout.ok);
  EXPECT_TRUE(layout.hasIndex);
  EXPECT_EQ(layout.width, 720u);
  EXPECT_EQ(layout.height, 540u);
  // From the first key frame (at 99 ms) to the last picture (2970 ms) at 30 a second.
  const double seconds = (2970 - 99) / 1000.0;
  EXPECT_NEAR(layout.videoLength, seconds * 30 + 1, 2);
  uint64_t soundBytes = 0;
  for (const AviChunkRecord& c : layout.chunks)
    if (c.id == "01wb") soundBytes += c.size;
  EXPECT_NEAR(static_cast<double>(soundBytes), seconds * 16000, 2 * 320);

  const LibavRead read = ReadWithLibav(path);
  ASSERT_TRUE(read.opened);
  ASSERT_EQ(read.streams.size(), 2u);
  EXPECT_EQ(read.streams[0].codec, "mjpeg");
  EXPECT_EQ(read.streams[0].width, 720);
  EXPECT_EQ(read.streams[0].height, 540);
  EXPECT_DOUBLE_EQ(read.streams[0].frameRate, 30.0);
  EXPECT_EQ(read.streams[1].codec, "pcm_s16le");
  EXPECT_EQ(read.streams[1].sampleRate, 8000);
  EXPECT_EQ(read.streams[1].channels, 1);
  int pictures = 0;
  for (const LibavPacket& p : read.packets) {
    if (p.stream != 0 || p.size == 0) continue;
    ++pictures;
    int w = 0;
    int h = 0;
    ASSERT_TRUE(DecodeMjpeg(p.data, &w, &h)) << pictures;
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 540);
  }
  EXPECT_NEAR(pictures, seconds * 30, 2);
}

TEST(RecorderAvi, APathWhereNoFileCanBeWrittenIsRefusedAtTheOpen) {
  TempDir dir;
  const std::string played = dir.File("played.pvf");
  const Bytes original(2 * kUnit, 0x42);
  ASSERT_TRUE(WriteFileBytes(played, original));
  CQmRecorder rec;
  rec.SetProtectedFile(played);
  for (const Unwritable& c : UnwritableOutputs(dir, played, "shown.avi")) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rec.OpenAvi(c.path, RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), 0);
    EXPECT_FALSE(rec.IsOpen());
  }
  EXPECT_EQ(ReadFileBytes(played), original);
  EXPECT_NE(access(dir.File("none").c_str(), F_OK), 0);
  // A path that takes a file is accepted; the file is made by the first key
  // frame, and a recording that never had one wrote nothing.
  const std::string path = dir.File("shown.avi");
  ASSERT_EQ(rec.OpenAvi(path, RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), 1);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  const Bytes pcm(320, 1);
  const RecorderFrameInfo si = SoundInfo(kT);
  ASSERT_EQ(rec.Write(pcm.data(), static_cast<uint32_t>(pcm.size()), &si, sizeof si), 1);
  EXPECT_EQ(rec.Close(), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // A file already there is looked at, not changed, until there is something to write.
  const std::string kept = dir.File("kept.avi");
  ASSERT_TRUE(WriteFileBytes(kept, original));
  ASSERT_EQ(rec.OpenAvi(kept, RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), 1);
  EXPECT_EQ(rec.Close(), 0);
  EXPECT_EQ(ReadFileBytes(kept), original);
  // With pictures it is finished whole.
  ASSERT_EQ(rec.OpenAvi(path, RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), 1);
  RecordShown(rec, 500, false);
  EXPECT_EQ(rec.Close(), 1);
  EXPECT_TRUE(ParseAviLayout(ReadFileBytes(path)).ok);
}

TEST(RecorderAvi, RollsOverToNumberedFilesThatEachPlay) {
  TempDir dir;
  CQmRecorder rec;
  ASSERT_EQ(rec.OpenAvi(dir.File("roll.avi"), RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), 1);
  // Any written byte reaches the limit: the file rolls over at the first key
  // frame once its first buffer has gone out.
  rec.SetRolloverBytes(1);
  RecordShown(rec, 4000, true);
  rec.Close();
  for (const std::string name : {"roll.avi", "roll(1).avi"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFileBytes(dir.File(name));
    const AviLayout layout = ParseAviLayout(file);
    ASSERT_TRUE(layout.ok);
    EXPECT_EQ(layout.riffSize, file.size() - 8);
    EXPECT_TRUE(layout.hasIndex);
    const LibavRead read = ReadWithLibav(dir.File(name));
    ASSERT_TRUE(read.opened);
    int decoded = 0;
    for (const LibavPacket& p : read.packets)
      if (p.stream == 0 && p.size > 0) decoded += DecodeMjpeg(p.data, nullptr, nullptr) ? 1 : 0;
    EXPECT_GT(decoded, 0);
  }
}
