#include "media/base/Buffer.h"

#include <cstring>
#include <new>

namespace media {

CBuffer::CBuffer(uint32_t capacity, bool owns) : owns_(owns) {
  data_ = new (std::nothrow) uint8_t[capacity > 0 ? capacity : 1];
  capacity_ = data_ ? capacity : 0;
}

CBuffer::~CBuffer() {
  // The area is ours in every case: nothing hands the ring an outside area.
  delete[] data_;
}

int CBuffer::Put(const void* data, uint32_t len, const void* info, int infoLen) {
  if (capacity_ == 0 || data == nullptr || len == 0 || len > capacity_) return 0;
  std::lock_guard lock(mutex_);
  uint32_t pos = writePos_;
  const bool restart = static_cast<uint64_t>(pos) + len > capacity_;
  if (restart) pos = 0;
  if (!queue_.empty()) {
    // Queued bytes run from the oldest entry's offset to the write position,
    // wrapping past the end of the area when the write position is not after
    // it. A write position equal to that offset means the ring is full.
    const uint32_t oldest = queue_.front().offset;
    const bool wrapped = writePos_ <= oldest;
    bool fits;
    if (wrapped) {
      fits = !restart && pos + len <= oldest;
    } else {
      fits = !restart || len <= oldest;
    }
    if (!fits) return 0;
  }
  std::memcpy(data_ + pos, data, len);
  BufferEntry e{};
  e.offset = pos;
  e.length = len;
  e.reserved = -1;
  if (info != nullptr && infoLen >= 0 && infoLen <= kBufferInfoSize) std::memcpy(e.info, info, infoLen);
  queue_.push_back(e);
  writePos_ = pos + len;
  return 1;
}

int CBuffer::Get(BufferChunk* out, int pop, void* info, int infoLen) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return 0;
  const BufferEntry& e = queue_.front();
  out->data = data_ + e.offset;
  out->length = static_cast<int32_t>(e.length);
  if (info != nullptr && infoLen >= 0 && infoLen <= kBufferInfoSize) std::memcpy(info, e.info, infoLen);
  if (pop == 1) queue_.pop_front();
  return 1;
}

int CBuffer::Clear() {
  std::lock_guard lock(mutex_);
  if (capacity_ > 0) std::memset(data_, 0, capacity_);
  queue_.clear();
  return 1;
}

int32_t CBuffer::UsedLocked() const {
  if (queue_.empty()) return 0;
  int64_t d = static_cast<int64_t>(queue_.back().offset) - queue_.front().offset;
  if (d < 0) d += capacity_;
  return static_cast<int32_t>(d + queue_.back().length);
}

int32_t CBuffer::GetUsed() const {
  std::lock_guard lock(mutex_);
  return UsedLocked();
}

int32_t CBuffer::GetPercent() const {
  if (capacity_ == 0) return 0;
  const float percent = static_cast<float>(static_cast<double>(GetUsed()) / capacity_ * 100.0);
  return static_cast<int32_t>(percent + 0.5f);
}

}  // namespace media
