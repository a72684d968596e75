// CBuffer: a byte ring with a first-in-first-out queue of entries, each with
// up to 128 bytes of the caller's description. One producer and one consumer
// may use it at once; a chunk returned by Get stays intact only until later
// Puts reach its bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace media {

constexpr int kBufferInfoSize = 128;

struct BufferEntry {
  uint32_t offset;
  uint32_t length;
  int32_t reserved;  // always -1
  uint8_t info[kBufferInfoSize];
};

struct BufferChunk {
  uint8_t* data = nullptr;
  int32_t length = 0;
};

class CBuffer {
 public:
  CBuffer(uint32_t capacity, bool owns = true);
  virtual ~CBuffer();
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;

  // Appends a chunk: 1, or 0 when it is empty, larger than the ring, or would
  // overwrite a queued entry.
  int Put(const void* data, uint32_t len, const void* info, int infoLen);
  // The oldest entry: 1, or 0 when the queue is empty (out untouched).
  int Get(BufferChunk* out, int pop, void* info, int infoLen);
  // Zero-fills the data and empties the queue; the write position stays.
  int Clear();
  // Bytes from the oldest queued byte to the end of the newest chunk.
  int32_t GetUsed() const;
  // Fill level in whole percent, halves going up.
  int32_t GetPercent() const;
  uint32_t Capacity() const { return capacity_; }

 private:
  int32_t UsedLocked() const;

  mutable std::mutex mutex_;
  uint8_t* data_ = nullptr;   // guarded by mutex_
  uint32_t capacity_ = 0;     // fixed after construction
  bool owns_;
  uint32_t writePos_ = 0;     // guarded by mutex_
  std::deque<BufferEntry> queue_;  // guarded by mutex_
};

}  // namespace media
