// CQmPVFParser: the source for recording files (".PVF"): a SourceHeader in the
// first 140 bytes of unit 0, then frame records in 64 KB units. It opens the
// file read-only, reads the header, scans units into the frame index and hands
// out frames in buffers of its own (read with pread, so a file truncated or
// replaced while open can never fault the process). Everything else is the
// base's.
#pragma once

#include <list>
#include <memory>

#include "media/source/QmFileParser.h"
#include "platform/File.h"

namespace media {

class CQmPVFParser : public CQmFileParser {
 public:
  CQmPVFParser() = default;
  ~CQmPVFParser() override;

  int Close() override;
  int IsOpen() override;
  uint64_t GetSourceSize() override;
  int ReleaseData(const uint8_t* frame) override;
  int ReadUnits(uint64_t firstUnit, uint64_t lastUnit, const uint8_t** out) override;
  int OpenSource(const std::string& path) override;
  int ReadHeader() override;
  int ScanUnits(uint32_t firstUnit, uint32_t lastUnit, std::array<CQmFrameIdx, kMaxChannels>& indexes) override;
  int ReleaseAll() override;
  int ReadEntry(int channel, int kind, int32_t index, const uint8_t** out) override;

  // Reads the record at (unit, offset) into a buffer of its own and checks its
  // header: 1 with *out at the header, or 0. Needs nothing locked.
  int MapFrame(uint32_t unit, uint32_t offset, const uint8_t** out);

  // Buffers handed out and not yet released.
  size_t OutstandingBuffers();
  // Released frame buffers kept for the next frames.
  size_t SpareBuffers();

 private:
  struct View {
    const uint8_t* frame;  // what the read handed out
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;  // bytes of `bytes` when it may serve another frame, else 0
  };

  // A buffer of at least `length` bytes for a frame: a spare one or a new one
  // (an empty list when none can be had).
  std::list<View> TakeFrameBuffer(size_t length);
  // Keeps a released frame buffer for reuse, within the spare limits; under the cursor lock.
  void KeepSpareLocked(std::list<View>& from, std::list<View>::iterator it);

  int64_t ReadSourceBytes(uint64_t offset, void* buffer, size_t len) override;
  uint64_t RecordRoom(uint64_t offset) override;

  // Opened by OpenSource, closed by Close; read concurrently with pread.
  platform::ReadOnlyFile file_;
  std::atomic<bool> open_{false};
  std::atomic<uint64_t> fileSize_{0};
  std::list<View> views_;  // guarded by the cursor lock
  // guarded by the cursor lock: frame buffers released and kept, so that
  // playing does not allocate a buffer for every frame.
  std::list<View> spare_;
  size_t spareBytes_ = 0;  // guarded by the cursor lock
};

}  // namespace media
