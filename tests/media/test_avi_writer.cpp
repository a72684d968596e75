// The AVI writer: the stored layout (header block, chunks, padding, idx1),
// the real-time schedule (filler, early frames, gaps), failures of the file,
// and the file read back by libavformat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "media/write/QmAviWriter.h"
#include "media/write/RecordTypes.h"
#include "support/AviFile.h"
#include "support/TempDir.h"

using namespace media;
using namespace testsupport;

namespace {

constexpr uint32_t kT0 = 1'700'000'000;

struct Clip {
  int stream;        // 0 video, 1 audio
  int length;
  uint32_t atMs;     // after kT0
  uint8_t fill = 0x11;
};

// Opens, writes the headers at kT0 with a 64x48 picture, then the clips; the
// results of WriteFrame and the fill counts go to the vectors.
struct AviRun {
  std::vector<int32_t> results;
  std::vector<int> fills;
  int32_t finish = 0;
  Bytes file;
  AviLayout layout;
};

AviRun WriteClips(const std::string& path, int videoCodec, int audioCodec, int skipGaps, const std::vector<Clip>& clips) {
  AviRun r;
  CQmAviWriter w;
  EXPECT_EQ(w.Open(path, videoCodec, audioCodec), 1);
  w.SetSkipGaps(skipGaps);
  EXPECT_EQ(w.WriteHeaders(kT0, 64, 48, 0), 1);
  for (const Clip& c : clips) {
    Bytes data(static_cast<size_t>(c.length), c.fill);
    int fill = -1;
    r.results.push_back(w.WriteFrame(c.stream, c.stream == 0 ? 1 : 0, c.length, data.data(), kT0 + c.atMs / 1000,
                                     (c.atMs % 1000) * 1000, &fill));
    r.fills.push_back(fill);
  }
  r.finish = w.Finish();
  r.file = ReadFileBytes(path);
  r.layout = ParseAviLayout(r.file);
  return r;
}

std::vector<Clip> VideoAt(int count, uint32_t stepMs, uint32_t fromMs = 0, int length = 100) {
  std::vector<Clip> v;
  for (int i = 0; i < count; ++i) v.push_back(Clip{0, length, fromMs + static_cast<uint32_t>(i) * stepMs});
  return v;
}

}  // namespace

TEST(AviWriter, HeaderBlockHoldsTheStreamsOfEachAudioFormat) {
  struct Case {
    int audioCodec;
    uint16_t channels;
    uint32_t rate;
    uint32_t avg;
    uint16_t align;
  } cases[] = {
      {RECORD_AUDIO_PCM32K_STEREO, 2, 32000, 128000, 4},
      {RECORD_AUDIO_PCM8K_MONO, 1, 8000, 16000, 2},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audioCodec);
    const AviRun r = WriteClips(dir.File("h.avi"), RECORD_VIDEO_MJPG, c.audioCodec, 1, VideoAt(3, 33));
    ASSERT_EQ(r.finish, 1);
    const AviLayout& a = r.layout;
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.riffSize, r.file.size() - 8);
    EXPECT_EQ(a.microSecPerFrame, 33333u);
    EXPECT_EQ(a.flags, 0x810u);
    EXPECT_EQ(a.totalFrames, 3u);
    EXPECT_EQ(a.streams, 2u);
    EXPECT_EQ(a.width, 64u);
    EXPECT_EQ(a.height, 48u);
    EXPECT_EQ(a.videoHandler, "MJPG");
    EXPECT_EQ(a.compression, "MJPG");
    EXPECT_EQ(a.videoScale, 30u);
    EXPECT_EQ(a.videoRate, 900u);
    EXPECT_EQ(a.videoLength, 3u);
    EXPECT_EQ(a.formatTag, 1);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.samplesPerSec, c.rate);
    EXPECT_EQ(a.avgBytesPerSec, c.avg);
    EXPECT_EQ(a.blockAlign, c.align);
    EXPECT_EQ(a.bitsPerSample, 16);
    EXPECT_EQ(a.audioScale, c.align);
    EXPECT_EQ(a.audioRate, c.avg);
    EXPECT_EQ(a.audioSampleSize, c.align);
    EXPECT_EQ(a.moviFourccAt, 324u);
    EXPECT_EQ(a.moviSize, a.indexAt - 324);
  }
}

TEST(AviWriter, ChunksArePaddedToEvenSizesAndIndexedFromTheMoviFourcc) {
  TempDir dir;
  const AviRun r = WriteClips(dir.File("c.avi"), RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO, 1,
                           {Clip{0, 5, 0, 0xAB}, Clip{0, 8, 33, 0xCD}});
  ASSERT_EQ(r.results, (std::vector<int32_t>{6, 8}));
  const AviLayout& a = r.layout;
  ASSERT_EQ(a.chunks.size(), 2u);
  EXPECT_EQ(a.chunks[0].at, 328u);
  EXPECT_EQ(a.chunks[0].size, 6u);
  EXPECT_EQ(r.file[328 + 8 + 4], 0xAB);
  EXPECT_EQ(r.file[328 + 8 + 5], 0x00);  // the pad byte
  ASSERT_EQ(a.index.size(), 2u);
  EXPECT_EQ(a.index[0].id, "00db");
  EXPECT_EQ(a.index[0].offset, 4u);
  EXPECT_EQ(a.index[0].size, 6u);
  EXPECT_EQ(a.index[0].flags, 0x10u);
  EXPECT_EQ(a.index[1].offset, 4u + 14u);
  EXPECT_EQ(a.chunks[1].at, a.moviFourccAt + a.index[1].offset);
  EXPECT_EQ(a.indexSize, 32u);
}

TEST(AviWriter, FinishingAThousandChunksWritesTheirIndexAndTheFinalSizes) {
  TempDir dir;
  std::vector<Clip> clips;  // exactly on the 30 fps schedule
  for (uint32_t i = 0; i < 1000; ++i) clips.push_back(Clip{0, 40, i * 100 / 3});
  const AviRun r = WriteClips(dir.File("k.avi"), RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO, 1, clips);
  ASSERT_EQ(r.finish, 1);
  const AviLayout& a = r.layout;
  EXPECT_TRUE(a.hasIndex);
  ASSERT_EQ(a.chunks.size(), 1000u);
  EXPECT_EQ(a.indexSize, 16000u);
  EXPECT_EQ(r.file.size(), a.indexAt + 8 + 16000);
  EXPECT_EQ(a.riffSize, r.file.size() - 8);
  for (size_t i = 0; i < a.index.size() && i < a.chunks.size(); ++i)
    ASSERT_EQ(a.moviFourccAt + a.index[i].offset, a.chunks[i].at) << i;
}

TEST(AviWriter, VideoScheduleFillsPausesUnlessGapsAreSkippedAndDropsEarlyPictures) {
  struct Case {
    const char* name;
    int codec;
    int skipGaps;
    std::vector<Clip> clips;
    size_t chunks;        // video chunks in the file
    uint32_t entries;     // video index entries (dwLength)
  };
  std::vector<Clip> pause = VideoAt(10, 33);
  for (const Clip& c : VideoAt(10, 33, 2330)) pause.push_back(c);
  const std::vector<Clip> fast = VideoAt(30, 16);  // 60 pictures a second for half a second
  const Case cases[] = {
      // The pause from 297 ms to 2330 ms calls for about 60 more entries.
      {"pause filled", RECORD_VIDEO_MJPG, 0, pause, 20, 20 + 60},
      // With gaps skipped the schedule restarts from the new time.
      {"pause skipped", RECORD_VIDEO_MJPG, 1, pause, 20, 20},
      // Once two pictures ahead, pictures are dropped: 15 of 30 remain, give or take one.
      {"early MJPG", RECORD_VIDEO_MJPG, 1, fast, 16, 16},
      {"early H264", RECORD_VIDEO_H264, 1, fast, 30, 30},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AviRun r = WriteClips(dir.File("s.avi"), c.codec, RECORD_AUDIO_PCM8K_MONO, c.skipGaps, c.clips);
    ASSERT_EQ(r.finish, 1);
    EXPECT_NEAR(static_cast<double>(r.layout.chunks.size()), static_cast<double>(c.chunks), 1.0);
    EXPECT_NEAR(static_cast<double>(r.layout.videoLength), static_cast<double>(c.entries), 1.0);
    EXPECT_EQ(r.layout.index.size(), r.layout.videoLength);
    size_t empty = 0;
    for (const AviIndexRecord& e : r.layout.index) {
      if (e.size != 0) continue;
      ++empty;
      // An empty entry stands for the last picture: it points at a video chunk.
      bool atVideo = false;
      for (const AviChunkRecord& ch : r.layout.chunks)
        atVideo |= ch.id == "00db" && ch.at == r.layout.moviFourccAt + e.offset;
      EXPECT_TRUE(atVideo);
    }
    EXPECT_EQ(empty, r.layout.videoLength - r.layout.chunks.size());
  }
}

TEST(AviWriter, SoundIsScheduledByBytesWhateverTheBlockSize) {
  struct Case {
    const char* name;
    int audioCodec;
    int block;        // bytes per block
    uint32_t firstMs; // time of the first block after the first picture
    uint32_t stepMs;  // block duration
    int blocks;
    int silentBefore; // filler chunks before the first block
  } cases[] = {
      // 8 kHz mono arriving 500 ms late: 25 silent chunks of its own size.
      {"voice late", RECORD_AUDIO_PCM8K_MONO, 320, 500, 20, 10, 25},
      // AAC blocks of 2048 stereo samples at 32 kHz (64 ms): in time, no filler.
      {"aac blocks", RECORD_AUDIO_PCM32K_STEREO, 8192, 0, 64, 30, 0},
      // Small voice blocks at their own pace are all kept.
      {"small blocks", RECORD_AUDIO_PCM8K_MONO, 160, 0, 10, 100, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Clip> clips{Clip{0, 100, 0}};
    for (int i = 0; i < c.blocks; ++i) clips.push_back(Clip{1, c.block, c.firstMs + static_cast<uint32_t>(i) * c.stepMs, 0x33});
    // A second picture after the sound.
    clips.push_back(Clip{0, 100, c.firstMs + static_cast<uint32_t>(c.blocks) * c.stepMs});
    const AviRun r = WriteClips(dir.File("a.avi"), RECORD_VIDEO_MJPG, c.audioCodec, 1, clips);
    ASSERT_EQ(r.finish, 1);
    EXPECT_EQ(r.fills[1], c.silentBefore);
    int real = 0;
    int silent = 0;
    uint64_t bytes = 0;
    for (const AviChunkRecord& ch : r.layout.chunks) {
      if (ch.id != "01wb") continue;
      bytes += ch.size;
      if (r.file[ch.at + 8] == 0x33) ++real; else ++silent;
    }
    EXPECT_EQ(real, c.blocks);
    EXPECT_EQ(silent, c.silentBefore);
    // The stream's length in blocks agrees with the bytes it holds.
    EXPECT_EQ(r.layout.audioLength, bytes / r.layout.blockAlign);
    // The main header counts the pictures alone, as the video stream does,
    // however many sound chunks lie between them.
    size_t videoEntries = 0;
    for (const AviIndexRecord& e : r.layout.index)
      if (e.id == "00db") ++videoEntries;
    EXPECT_EQ(r.layout.totalFrames, r.layout.videoLength);
    EXPECT_EQ(r.layout.videoLength, videoEntries);
    if (c.silentBefore > 0) {
      EXPECT_EQ(bytes, static_cast<uint64_t>(c.silentBefore + c.blocks) * c.block);
    }
  }
}

TEST(AviWriter, FailuresOfTheFileAreReportedAndNeverWriteOverTheRefusedFile) {
  TempDir dir;
  {
    CQmAviWriter w;
    EXPECT_EQ(w.Open(dir.File("missing/x.avi"), RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), -3);
    EXPECT_EQ(w.WriteHeaders(kT0, 64, 48, 0), -3);
    EXPECT_EQ(w.WriteFrame(0, 1, 3, reinterpret_cast<const uint8_t*>("abc"), kT0, 0, nullptr), -3);
    EXPECT_EQ(w.Finish(), -3);
    struct stat st {};
    EXPECT_NE(stat(dir.File("missing").c_str(), &st), 0);
  }
  {
    // A full device takes the buffered bytes without complaint; the failure
    // shows when they are written out, at the latest when the file is finished.
    CQmAviWriter w;
    ASSERT_EQ(w.Open("/dev/full", RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), 1);
    ASSERT_EQ(w.WriteHeaders(kT0, 64, 48, 0), 1);
    Bytes data(1000, 1);
    ASSERT_GT(w.WriteFrame(0, 1, 1000, data.data(), kT0, 0, nullptr), 0);
    EXPECT_EQ(w.Finish(), -4);
    EXPECT_FALSE(w.IsOpen());
  }
  {
    const std::string played = dir.File("played.pvf");
    ASSERT_TRUE(WriteFileBytes(played, Bytes(4096, 0x5A)));
    ASSERT_EQ(link(played.c_str(), dir.File("other-name.avi").c_str()), 0);
    CQmAviWriter w;
    w.SetRefusedFile(IdentityOfFile(played));
    EXPECT_EQ(w.Open(played, RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), -3);
    EXPECT_EQ(w.Open(dir.File("other-name.avi"), RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), -3);
    EXPECT_EQ(ReadFileBytes(played), Bytes(4096, 0x5A));
    EXPECT_EQ(w.Open(dir.File("fine.avi"), RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO), 1);
  }
}

TEST(AviWriter, AFileWithoutChunksKeepsZeroSizesAndCounts) {
  TempDir dir;
  const AviRun r = WriteClips(dir.File("e.avi"), RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM8K_MONO, 1, {});
  EXPECT_EQ(r.finish, 1);
  ASSERT_EQ(r.file.size(), 328u);
  EXPECT_EQ(r.layout.riffSize, 0u);
  EXPECT_EQ(r.layout.moviSize, 0u);
  EXPECT_EQ(r.layout.totalFrames, 0u);
}

TEST(AviWriter, LibavformatReadsTheStreamsAndDecodesEveryPicture) {
  TempDir dir;
  const std::string path = dir.File("p.avi");
  CQmAviWriter w;
  ASSERT_EQ(w.Open(path, RECORD_VIDEO_MJPG, RECORD_AUDIO_PCM32K_STEREO), 1);
  ASSERT_EQ(w.WriteHeaders(kT0, 160, 120, 0), 1);
  int pictures = 0;
  for (int ms = 0; ms < 2000; ms += 32) {
    if (ms % 64 == 0) {
      const Bytes pcm(8192, static_cast<uint8_t>(ms));
      ASSERT_GT(w.WriteFrame(1, 0, static_cast<int>(pcm.size()), pcm.data(), kT0 + ms / 1000, (ms % 1000) * 1000, nullptr), 0);
    }
    const Bytes jpeg = MakeJpeg(160, 120, static_cast<uint8_t>(ms / 16));
    ASSERT_FALSE(jpeg.empty());
    if (w.WriteFrame(0, 1, static_cast<int>(jpeg.size()), jpeg.data(), kT0 + ms / 1000, (ms % 1000) * 1000, nullptr) > 0)
      ++pictures;
  }
  ASSERT_EQ(w.Finish(), 1);

  const LibavRead read = ReadWithLibav(path);
  ASSERT_TRUE(read.opened);
  ASSERT_EQ(read.streams.size(), 2u);
  EXPECT_EQ(read.streams[0].codec, "mjpeg");
  EXPECT_EQ(read.streams[0].width, 160);
  EXPECT_EQ(read.streams[0].height, 120);
  EXPECT_DOUBLE_EQ(read.streams[0].frameRate, 30.0);
  EXPECT_EQ(read.streams[1].codec, "pcm_s16le");
  EXPECT_EQ(read.streams[1].sampleRate, 32000);
  EXPECT_EQ(read.streams[1].channels, 2);
  int video = 0;
  uint64_t soundBytes = 0;
  for (const LibavPacket& p : read.packets) {
    if (p.stream == 0 && p.size > 0) {
      ++video;
      int pw = 0;
      int ph = 0;
      EXPECT_TRUE(DecodeMjpeg(p.data, &pw, &ph)) << video;
      EXPECT_EQ(pw, 160);
    } else if (p.stream == 1) {
      soundBytes += static_cast<uint64_t>(p.size);
    }
  }
  EXPECT_EQ(video, pictures);
  // Two seconds of sound at 128,000 bytes a second.
  EXPECT_NEAR(static_cast<double>(soundBytes), 2 * 128000.0, 8192.0);
}
