/*
 * Builds an AVI file in three stages: a 328-byte header block, then chunks appended through the
 * buffer, then the index and the header once more with its final sizes and counts. Open,
 * WriteHeaders, WriteFrame and Finish have to come in that order, since WriteHeaders sets the time
 * base that WriteFrame measures from and Finish uses what WriteFrame has counted and indexed.
 * WriteFrame decides on filler, drop or cut and leaves the bytes to WriteChunk, which also adds
 * the entry to index_. Failed writes end in Close, which resets the counters but leaves index_ for
 * the next Open to clear.
 */
#include "media/write/QmAviWriter.h"

#include <algorithm>
#include <cstring>

#include "media/write/RecordTypes.h"

namespace media {

namespace {

constexpr uint32_t Fourcc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kVideoChunk = Fourcc("00db");
constexpr uint32_t kAudioChunk = Fourcc("01wb");
constexpr uint32_t kKeyFrameFlag = 0x10;
// Both the list size and the index offsets count from here; the header block ends 4 bytes later,
// at 328, which is why the first chunk has offset 4.
constexpr int kMoviFourccOffset = 324;

int64_t FrameMs(uint32_t seconds, uint32_t microseconds) {
  return static_cast<int64_t>(seconds) * 1000 + microseconds / 1000;
}

uint32_t VideoFourcc(int codec) {
  switch (codec) {
    case RECORD_VIDEO_H264: return Fourcc("H264");
    case RECORD_VIDEO_XVID: return Fourcc("XVID");
    default: return Fourcc("MJPG");
  }
}

}  // namespace

struct CQmAviWriter::AudioFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraWord;  // the word after cbSize
  uint32_t suggestedBufferSize;
};

const CQmAviWriter::AudioFormat& CQmAviWriter::AudioFormatFor(int audioCodec) {
  static const AudioFormat pcm32kStereo{1, 2, 32000, 128000, 4, 16, 79, 0};
  static const AudioFormat pcm8kMono{1, 1, 8000, 16000, 2, 16, 159, 0};
  static const AudioFormat imaAdpcm{0x11, 1, 8000, 4173, 84, 4, 161, 0};
  static const AudioFormat muLaw{7, 1, 8000, 8000, 1, 8, 0, 0};
  static const AudioFormat aac{0, 1, 8000, 16000, 2, 16, 159, 0};
  switch (audioCodec) {
    case RECORD_AUDIO_PCM32K_STEREO: return pcm32kStereo;
    case RECORD_AUDIO_IMA_ADPCM: return imaAdpcm;
    case RECORD_AUDIO_MULAW: return muLaw;
    case RECORD_AUDIO_AAC: return aac;
    default: return pcm8kMono;
  }
}

CQmAviWriter::CQmAviWriter() : buffer_(new uint8_t[kAviBufferSize]) { Reset(); }

CQmAviWriter::~CQmAviWriter() { Finish(); }

// Leaves index_, the picture size and the codecs as they are. It also drops unwritten bytes and
// turns gap skipping back on, so Finish or Close has to write out first and SetSkipGaps belongs
// after Open.
void CQmAviWriter::Reset() {
  riffSize_ = 0;
  videoCount_ = 0;
  audioCount_ = 0;
  audioBytes_ = 0;
  lastChunkSize_ = 0;
  lastChunkOffset_ = 0;
  lastVideoOffset_ = 0;
  anyChunk_ = false;
  moviSize_ = 0;
  baseTime_ = 0;
  lastVideoTime_ = 0;
  lastAudioTime_ = 0;
  skipGaps_ = 1;
  videoSkipped_ = 0;
  audioSkippedBytes_ = 0;
  buffered_ = 0;
}

int32_t CQmAviWriter::Open(const std::string& path, int videoCodec, int audioCodec) {
  Finish();
  Close(1);
  Reset();
  // A file that ended in a failed write leaves its entries behind; they must
  // not open the next file's index.
  index_.clear();
  if (!file_.Create(path, refused_)) return kWriterNoFile;
  videoCodec_ = videoCodec;
  audioCodec_ = audioCodec;
  return kWriterOk;
}

bool CQmAviWriter::FlushBuffer() {
  if (buffered_ == 0) return true;
  const bool ok = file_.Write(buffer_.get(), buffered_);
  // Emptied even when the write failed, so the Close that follows does not write the same bytes
  // again.
  buffered_ = 0;
  return ok;
}

int32_t CQmAviWriter::BufferedWrite(const void* bytes, size_t length) {
  if (!file_.IsOpen()) return kWriterNoFile;
  // A length above the buffer size always lands in this branch first, so the earlier bytes are in
  // the file before the large write goes straight to it.
  if (buffered_ + length > kAviBufferSize) {
    if (!FlushBuffer()) return kWriterWriteFailed;
  }
  if (length > kAviBufferSize) {
    if (!file_.WriteOrZeros(bytes, length)) return kWriterWriteFailed;
  } else {
    AppendToBuffer(buffer_.get(), buffered_, bytes, length);
  }
  return static_cast<int32_t>(length);
}

void CQmAviWriter::PutLe32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

void CQmAviWriter::BuildHeaderBlock(uint8_t* b) const {
  std::memset(b, 0, kAviHeaderBytes);
  auto u32 = [b](int at, uint32_t v) { std::memcpy(b + at, &v, 4); };
  auto u16 = [b](int at, uint16_t v) { std::memcpy(b + at, &v, 2); };
  const AudioFormat& a = AudioFormatFor(audioCodec_);
  const uint32_t fourcc = VideoFourcc(videoCodec_);
  const auto w = static_cast<uint32_t>(width_);
  const auto h = static_cast<uint32_t>(height_);
  const uint32_t fps = static_cast<uint32_t>(fps_);
  u32(0, Fourcc("RIFF"));
  u32(4, static_cast<uint32_t>(riffSize_));
  u32(8, Fourcc("AVI "));
  u32(12, Fourcc("LIST"));
  // Each size counts from the byte after its own field: 20 + 296 = 316, where the movi list
  // begins, and the two inner lists fill 96 to 212 and 220 to 316. A field that moves or grows has
  // to change these sums with it.
  u32(16, 296);
  u32(20, Fourcc("hdrl"));
  u32(24, Fourcc("avih"));
  u32(28, 56);
  u32(32, 1000000u / fps);
  u32(36, 564252);
  u32(44, 0x810);
  u32(48, static_cast<uint32_t>(videoCount_));
  u32(56, 2);
  u32(60, 96517);
  u32(64, w);
  u32(68, h);
  u32(88, Fourcc("LIST"));
  u32(92, 116);
  u32(96, Fourcc("strl"));
  u32(100, Fourcc("strh"));
  u32(104, 56);
  u32(108, Fourcc("vids"));
  u32(112, fourcc);
  u32(128, fps);
  u32(132, fps * fps);
  u32(140, static_cast<uint32_t>(videoCount_));
  u32(144, 96517);
  u16(160, static_cast<uint16_t>(w));
  u16(162, static_cast<uint16_t>(h));
  u32(164, Fourcc("strf"));
  u32(168, 40);
  u32(172, 40);
  u32(176, w);
  u32(180, h);
  u16(184, 1);
  u16(186, 24);
  u32(188, fourcc);
  u32(192, w * h * 3);
  u32(212, Fourcc("LIST"));
  u32(216, 96);
  u32(220, Fourcc("strl"));
  u32(224, Fourcc("strh"));
  u32(228, 56);
  u32(232, Fourcc("auds"));
  u32(252, a.blockAlign);
  u32(256, a.avgBytesPerSec);
  // Counted in blocks, the stream's unit of dwScale / dwRate, so that the
  // header's length agrees with the sound the chunks hold.
  u32(264, static_cast<uint32_t>(audioBytes_ / std::max<uint16_t>(a.blockAlign, 1)));
  u32(268, a.suggestedBufferSize);
  u32(276, a.blockAlign);
  u32(288, Fourcc("strf"));
  u32(292, 20);
  u16(296, a.formatTag);
  u16(298, a.channels);
  u32(300, a.samplesPerSec);
  u32(304, a.avgBytesPerSec);
  u16(308, a.blockAlign);
  u16(310, a.bitsPerSample);
  u16(312, 0);
  u16(314, a.extraWord);
  u32(316, Fourcc("LIST"));
  u32(320, static_cast<uint32_t>(moviSize_));
  u32(324, Fourcc("movi"));
}

int32_t CQmAviWriter::WriteHeaders(uint32_t firstSeconds, int width, int height, uint32_t firstMicroseconds) {
  if (!file_.IsOpen()) return kWriterNoFile;
  // Bytes still buffered belong at the end of the file; after the seek they would land on top of
  // the header.
  if (!FlushBuffer()) return Close(kWriterWriteFailed);
  if (!file_.SeekTo(0)) {
    index_.clear();
    return Close(kWriterNoFile);
  }
  width_ = width;
  height_ = height;
  uint8_t block[kAviHeaderBytes];
  BuildHeaderBlock(block);
  if (BufferedWrite(block, sizeof block) != kAviHeaderBytes) return Close(kWriterWriteFailed);
  baseTime_ = FrameMs(firstSeconds, firstMicroseconds);
  return kWriterOk;
}

// A chunk takes its 8-byte header plus its even size, so after a first chunk of 100 bytes at
// offset 4 the next one is at 112.
uint32_t CQmAviWriter::NextChunkOffset() const {
  return anyChunk_ ? static_cast<uint32_t>(lastChunkOffset_) + static_cast<uint32_t>(lastChunkSize_) + 8 : 4;
}

// An odd length is rounded up, 101 to 102, and the size field and the index entry both hold the
// rounded value. The entry is added only after every byte was accepted, so a failed chunk is never
// listed.
bool CQmAviWriter::WriteChunk(uint32_t id, uint32_t flags, const uint8_t* data, uint32_t length) {
  const uint32_t size = (length + 1) & ~1u;
  uint8_t head[8];
  PutLe32(head, id);
  PutLe32(head + 4, size);
  if (BufferedWrite(head, sizeof head) < 0) return false;
  if (BufferedWrite(data, length) < 0) return false;
  if (size != length) {
    const uint8_t pad = 0;
    if (BufferedWrite(&pad, 1) < 0) return false;
  }
  const uint32_t offset = NextChunkOffset();
  index_.push_back(AviIndexEntry{id, flags, offset, size});
  lastChunkSize_ = static_cast<int32_t>(size);
  lastChunkOffset_ = static_cast<int32_t>(offset);
  anyChunk_ = true;
  if (id == kVideoChunk) lastVideoOffset_ = static_cast<int32_t>(offset);
  return true;
}

int32_t CQmAviWriter::Fail() { return Close(kWriterWriteFailed); }

int32_t CQmAviWriter::WriteFrame(int stream, int key, int length, const uint8_t* data, uint32_t seconds,
                                 uint32_t microseconds, int* fillCount) {
  int fillLocal = 0;
  int& fill = fillCount ? *fillCount : fillLocal;
  fill = 0;
  if (!file_.IsOpen()) return kWriterNoFile;
  if (length < 0 || (length > 0 && data == nullptr)) return 0;
  const int64_t now = FrameMs(seconds, microseconds);
  const auto elapsedMs = static_cast<int32_t>(now - baseTime_);
  const auto len = static_cast<uint32_t>(length);
  if (stream == 0) {
    // Pictures left out by earlier cuts count as done, otherwise the next frame would fill the gap
    // after all.
    const int64_t done = static_cast<int64_t>(videoCount_) + videoSkipped_;
    const bool skip = skipGaps_ == 1 && lastVideoTime_ != 0 && now - lastVideoTime_ >= 1000;
    lastVideoTime_ = now;
    // At 500 ms and 30 frames per second 15 pictures are due; with 12 done, three empty entries go
    // before this frame.
    int64_t missing = static_cast<int64_t>(elapsedMs) * fps_ / 1000 - done;
    if (!skip && missing > 0) {
      // No data in the file: the previous picture stands for the missing ones.
      for (int64_t i = 0; i < missing; ++i)
        index_.push_back(AviIndexEntry{kVideoChunk, 0, static_cast<uint32_t>(lastVideoOffset_), 0});
    }
    // Two or more pictures ahead is too early. H.264 pictures are kept all the same, since later
    // ones may be predicted from them.
    if (missing < -1) {
      if (videoCodec_ != RECORD_VIDEO_H264) return 0;
      missing = 0;
    }
    if (skip) {
      // After a cut at 5000 ms with 30 pictures done, the 120 missing ones are booked here, and
      // the schedule goes on from the new time.
      videoSkipped_ += static_cast<int32_t>(missing);
      missing = 0;
    }
    fill = missing > 0 ? static_cast<int>(missing) : 0;
    videoCount_ += fill;
    if (!WriteChunk(kVideoChunk, key == 1 ? kKeyFrameFlag : 0, data, len)) return Fail();
    videoCount_ += 1;
  } else {
    // Sound is scheduled by bytes: the player hands over blocks of whatever
    // size the decoder gives, so a count of chunks says nothing about time.
    const AudioFormat& a = AudioFormatFor(audioCodec_);
    const int64_t align = std::max<uint16_t>(a.blockAlign, 1);
    const int64_t done = audioBytes_ + audioSkippedBytes_;
    const bool skip = skipGaps_ == 1 && lastAudioTime_ != 0 && now - lastAudioTime_ >= 1000;
    lastAudioTime_ = now;
    // Only whole blocks are due: 500 ms of IMA ADPCM gives 2086 bytes, cut to 2016, which is 24
    // blocks of 84.
    int64_t expected = static_cast<int64_t>(elapsedMs) * a.avgBytesPerSec / 1000;
    expected -= expected % align;
    int64_t missing = expected - done;
    // An empty frame must not get in here: the filler is cut to its length, and with 0 the loop
    // would not end. With 320 bytes per frame, 800 missing bytes become chunks of 320, 320 and
    // 160.
    if (!skip && missing >= align && len > 0) {
      int64_t left = missing - missing % align;
      while (left > 0) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(left, len));
        if (!WriteChunk(kAudioChunk, 0, nullptr, n)) return Fail();
        audioBytes_ += n;
        ++audioCount_;
        ++fill;
        left -= n;
      }
    }
    // More than one block ahead of the schedule: too early.
    if (missing < -static_cast<int64_t>(len)) return 0;
    if (skip) audioSkippedBytes_ += missing;
    if (!WriteChunk(kAudioChunk, 0, data, len)) return Fail();
    audioBytes_ += len;
    audioCount_ += 1;
  }
  return static_cast<int32_t>((len + 1) & ~1u);
}

int32_t CQmAviWriter::Finish() {
  if (!file_.IsOpen()) return kWriterNoFile;
  if (index_.empty()) return Close(kWriterOk);
  // Position leaves out buffered bytes, so both flushes have to come before the sizes are taken
  // from it. The sizes in turn must be set before WriteHeaders copies them into the block.
  if (!FlushBuffer()) return Fail();
  moviSize_ = static_cast<int32_t>(file_.Position() - kMoviFourccOffset);
  uint8_t head[8];
  PutLe32(head, Fourcc("idx1"));
  PutLe32(head + 4, static_cast<uint32_t>(index_.size() * sizeof(AviIndexEntry)));
  if (BufferedWrite(head, sizeof head) < 0) return Fail();
  if (BufferedWrite(index_.data(), index_.size() * sizeof(AviIndexEntry)) < 0) return Fail();
  if (!FlushBuffer()) return Fail();
  riffSize_ = static_cast<int32_t>(file_.Position() - 8);
  const int32_t r = WriteHeaders(0, width_, height_, 0);
  if (r != kWriterOk) return r;
  index_.clear();
  return Close(kWriterOk);
}

int32_t CQmAviWriter::Close(int32_t result) {
  if (file_.IsOpen()) {
    const bool flushed = FlushBuffer();
    const bool closed = file_.Close();
    // An error passed in is kept; only a success turns into kWriterWriteFailed.
    if ((!flushed || !closed) && result > 0) result = kWriterWriteFailed;
  }
  Reset();
  return result;
}

}  // namespace media
