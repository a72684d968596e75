// CQmAviWriter: one AVI 1.0 file (RIFF "AVI " with an "idx1" index) with one
// video stream and one audio stream, for the recorder. Every chunk is placed
// against real time: before a chunk the writer compares what its stream has
// written with what the time since the first frame calls for, adds filler for
// what is missing (an empty index entry for video, so the previous picture
// stands; silent chunks for sound), drops frames that come too early and, when
// asked to, treats a forward jump of a second or more as a cut instead of
// filling it. Output is gathered in a 3 MiB buffer.
//
// Not thread-safe: the recorder calls it under its writer lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/write/OutputFile.h"

namespace media {

struct AviIndexEntry {
  uint32_t chunkId;
  uint32_t flags;   // 0x10 for a key frame
  uint32_t offset;  // from the "movi" fourcc to the chunk's header
  uint32_t size;    // the chunk's size field
};
static_assert(sizeof(AviIndexEntry) == 16);

constexpr size_t kAviBufferSize = 0x300000;
constexpr int kAviHeaderBytes = 328;

class CQmAviWriter {
 public:
  CQmAviWriter();
  ~CQmAviWriter();
  CQmAviWriter(const CQmAviWriter&) = delete;
  CQmAviWriter& operator=(const CQmAviWriter&) = delete;

  // The file that Open must never write over (the one being played).
  void SetRefusedFile(const FileIdentity& identity) { refused_ = identity; }

  // Completes a file still open, then creates path: 1, or -3.
  int32_t Open(const std::string& path, int videoCodec, int audioCodec);
  // The header block at offset 0 with the picture size; the first frame's
  // time becomes the base of the schedule. 1, -3 or -4.
  int32_t WriteHeaders(uint32_t firstSeconds, int width, int height, uint32_t firstMicroseconds);
  // One chunk (stream 0 video, 1 audio): the chunk's size field, 0 when the
  // frame is dropped as too early, -3 without a file, -4 when a write failed
  // (the file is then closed). *fillCount: filler entries added before it.
  int32_t WriteFrame(int stream, int key, int length, const uint8_t* data, uint32_t seconds,
                     uint32_t microseconds, int* fillCount);
  // Index and final header: 1, -3 or -4. Always ends closed.
  int32_t Finish();
  // Writes out the buffer and closes: result, or -4 when that failed.
  int32_t Close(int32_t result);
  void Reset();
  void SetSkipGaps(int on) { skipGaps_ = on != 0 ? 1 : 0; }

  bool IsOpen() const { return file_.IsOpen(); }
  // Bytes in the file; what still waits in the buffer is not counted.
  uint64_t FilePosition() const { return file_.IsOpen() ? file_.Position() : 0; }
  int32_t VideoCount() const { return videoCount_; }
  int32_t AudioCount() const { return audioCount_; }

 private:
  struct AudioFormat;
  static const AudioFormat& AudioFormatFor(int audioCodec);

  int32_t BufferedWrite(const void* bytes, size_t length);
  bool FlushBuffer();
  void PutLe32(uint8_t* at, uint32_t v);
  void BuildHeaderBlock(uint8_t* block) const;
  uint32_t NextChunkOffset() const;
  // Chunk header, data (zeros when data is null) and pad byte, and its index entry.
  bool WriteChunk(uint32_t id, uint32_t flags, const uint8_t* data, uint32_t length);
  int32_t Fail();

  OutputFile file_;
  FileIdentity refused_;
  int16_t fps_ = 30;
  int32_t width_ = 640;
  int32_t height_ = 480;
  std::vector<AviIndexEntry> index_;
  int32_t riffSize_ = 0;
  int32_t videoCount_ = 0;   // index entries of video, filler included
  int32_t audioCount_ = 0;   // audio chunks, filler included
  int64_t audioBytes_ = 0;   // audio bytes written, filler included
  int32_t videoCodec_ = 0;
  int32_t audioCodec_ = 0;
  int32_t lastChunkSize_ = 0;
  int32_t lastChunkOffset_ = 0;
  int32_t lastVideoOffset_ = 0;
  bool anyChunk_ = false;
  int32_t moviSize_ = 0;
  int64_t baseTime_ = 0;
  int64_t lastVideoTime_ = 0;
  int64_t lastAudioTime_ = 0;
  int32_t skipGaps_ = 1;
  int32_t videoSkipped_ = 0;
  int64_t audioSkippedBytes_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t buffered_ = 0;
};

}  // namespace media
