#include "media/decode/QmThreadVDec.h"

#include <cstddef>
#include <chrono>
#include <cstring>
#include <new>

#include "media/base/FrameHeader.h"
#include "media/decode/VideoDecoder.h"

namespace media {

namespace {

constexpr int kMaxSlotCount = 16;
constexpr int kFullRingWaitMs = 33;
constexpr int kConfigureRetryMs = 100;
constexpr int kAfterPictureWaitMs = 1;

int RoundUp16(int value) { return (value + 15) / 16 * 16; }

int64_t SlotTimestamp(const DecoderSlot& slot) {
  uint64_t timestamp = 0;
  std::memcpy(&timestamp, slot.header + offsetof(FrameHeader, timestamp), sizeof timestamp);
  return static_cast<int64_t>(timestamp);
}

}  // namespace

CQmThreadVDec::CQmThreadVDec() = default;

CQmThreadVDec::~CQmThreadVDec() {
  {
    std::lock_guard lock(lock_);
    fetchFrame_ = nullptr;
    releaseFrame_ = nullptr;
  }
  Stop();
}

// ---- control --------------------------------------------------------------

void CQmThreadVDec::OnStopRequested() { SignalSlotFreed(); }

void CQmThreadVDec::FreeResources() {
  {
    std::lock_guard lock(lock_);
    DestroyDecoder();
  }
  FreeBuffersGuarded();
  std::lock_guard lock(lock_);
  // Back to idle, so that a new Start builds decoder and buffers afresh.
  currentKind_ = 0;
  currentFormat_ = 0;
  currentWidth_ = 0;
  currentHeight_ = 0;
  lastPoc_ = 0;
}

int32_t CQmThreadVDec::SetPictureSize(int width, int height) {
  if (!IsValidPictureSize(width, height)) return 0;
  requestedWidth_.store(width, std::memory_order_release);
  requestedHeight_.store(height, std::memory_order_release);
  return 1;
}

// ---- configuration ----------------------------------------------------------

void CQmThreadVDec::SetChannel(int channel) {
  std::lock_guard lock(lock_);
  channel_ = channel;
}

void CQmThreadVDec::SetEngine(void* engine) {
  std::lock_guard lock(lock_);
  engine_ = engine;
}

void CQmThreadVDec::SetFetchFrame(FetchFrameFn fetchFrame) {
  std::lock_guard lock(lock_);
  fetchFrame_ = fetchFrame;
}

void CQmThreadVDec::SetReleaseFrame(ReleaseFrameFn releaseFrame) {
  std::lock_guard lock(lock_);
  releaseFrame_ = releaseFrame;
}

void CQmThreadVDec::SetDecoderKind(int kind) {
  std::lock_guard lock(lock_);
  requestedKind_ = kind;
}

void CQmThreadVDec::SetPixelFormat(int format) {
  std::lock_guard lock(lock_);
  requestedFormat_ = format;
}

int32_t CQmThreadVDec::SetSlotCount(int count) {
  if (count < 1 || count > kMaxSlotCount) return 0;
  std::lock_guard lock(lock_);
  slotCount_ = count;
  return 1;
}

void CQmThreadVDec::SetDecodedRingLock(std::mutex* decodedRingLock) {
  std::lock_guard lock(lock_);
  decodedRingLock_ = decodedRingLock;
}

int CQmThreadVDec::Channel() const {
  std::lock_guard lock(lock_);
  return channel_;
}

int CQmThreadVDec::SlotCount() const {
  std::lock_guard lock(lock_);
  return static_cast<int>(slots_.size());
}

size_t CQmThreadVDec::SlotSize() const {
  std::lock_guard lock(lock_);
  return slotSize_;
}

int CQmThreadVDec::FullSlotCount() const {
  std::lock_guard lock(lock_);
  int count = 0;
  for (const auto& slot : slots_) count += slot.full != 0 ? 1 : 0;
  return count;
}

// ---- the body ---------------------------------------------------------------

int32_t CQmThreadVDec::Body() {
  uint8_t header[kSlotHeaderSize] = {};
  SetWaitMs(1);

  while (PauseWaitMs()) {
    if (ParkIfAsked()) {
      SetWaitMs(1);
      continue;
    }

    FetchFrameFn fetchFrame;
    ReleaseFrameFn releaseFrame;
    void* engine;
    int channel;
    {
      std::lock_guard lock(lock_);
      fetchFrame = fetchFrame_;
      releaseFrame = releaseFrame_;
      engine = engine_;
      channel = channel_;
    }

    int length = 0;
    uint8_t* payload = nullptr;
    if (fetchFrame) fetchFrame(channel, kKindVideo, engine, &length, &payload, header);

    if (length <= 0 || payload == nullptr) {
      BackOffAfterEmptyFetch();
      continue;
    }

    if (!Configure()) {
      SetWaitMs(kConfigureRetryMs);
    } else {
      while (SlotAtWriteIndexFull() && !IsStopping()) {
        SetWaitMs(kFullRingWaitMs);
        if (!WaitForFreedSlot(kFullRingWaitMs)) break;
      }
      uint8_t* target = nullptr;
      {
        std::lock_guard lock(lock_);
        if (!slots_.empty()) {
          if (slots_[static_cast<size_t>(readIndex_)].full == 0) writeIndex_ = readIndex_;
          // A stop can end the wait while the ring is still full; a full slot
          // may be in the consumer's hands and is never written.
          if (slots_[static_cast<size_t>(writeIndex_)].full == 0) {
            target = ring_.get() + static_cast<size_t>(writeIndex_) * slotSize_;
            decodingSlot_ = writeIndex_;
            std::memcpy(&decodingTimestampUs_, header + offsetof(FrameHeader, timestamp), sizeof decodingTimestampUs_);
            discardDecoding_ = false;
          }
        }
      }
      // The decode runs outside the lock, so that consumers never wait for
      // it: the target slot is free, no consumer reads a free slot, and only
      // this thread writes one.
      const bool stored = target != nullptr && DecodeFrame(payload, target, length) != 0;
      if (target != nullptr) {
        std::lock_guard lock(lock_);
        if (stored && !discardDecoding_ && slotSize_ != 0) StorePictureLocked(header);
        decodingSlot_ = -1;
      }
      SetWaitMs(kAfterPictureWaitMs);
    }

    if (releaseFrame) releaseFrame(engine, payload);
  }

  return 1;
}

void CQmThreadVDec::SignalSlotFreed() {
  {
    std::lock_guard lock(slotWaitMutex_);
    slotFreed_ = true;
  }
  slotFreedCv_.notify_all();
}

bool CQmThreadVDec::WaitForFreedSlot(int ms) {
  // The wait ends early when a consumer frees a slot (the producer goes on
  // at once instead of up to a whole step later) or when Stop comes.
  std::unique_lock lock(slotWaitMutex_);
  slotFreedCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] {
    return slotFreed_ || IsStopping() || !IsRunning();
  });
  slotFreed_ = false;
  return IsRunning();
}

bool CQmThreadVDec::SlotAtWriteIndexFull() const {
  std::lock_guard lock(lock_);
  if (slots_.empty()) return false;
  return slots_[static_cast<size_t>(writeIndex_)].full != 0;
}

void CQmThreadVDec::StorePictureLocked(const uint8_t* header) {
  DecoderSlot& slot = slots_[static_cast<size_t>(writeIndex_)];
  slot.offset = static_cast<int32_t>(static_cast<size_t>(writeIndex_) * slotSize_);
  slot.full = static_cast<int32_t>(slotSize_);
  std::memcpy(slot.header, header, kSlotHeaderSize);
  // Consumers take the picture's size from the header copy, so it names the
  // size the picture was stored at even when the frame's own header gave none
  // or one that was refused.
  const uint16_t width = static_cast<uint16_t>(currentWidth_);
  const uint16_t height = static_cast<uint16_t>(currentHeight_);
  std::memcpy(slot.header + offsetof(FrameHeader, width), &width, sizeof width);
  std::memcpy(slot.header + offsetof(FrameHeader, height), &height, sizeof height);
  writeIndex_ = (writeIndex_ + 1) % static_cast<int>(slots_.size());
}

int32_t CQmThreadVDec::Configure() {
  const int width = requestedWidth_.load(std::memory_order_acquire);
  const int height = requestedHeight_.load(std::memory_order_acquire);
  int kind;
  int format;
  bool rebuildDecoder;
  bool rebuildBuffers;
  std::mutex* decodedRingLock;
  {
    std::lock_guard lock(lock_);
    kind = requestedKind_;
    format = requestedFormat_;
    decodedRingLock = decodedRingLock_;
    const bool sizeChanged = width != currentWidth_ || height != currentHeight_;
    rebuildDecoder = sizeChanged || kind != currentKind_;
    rebuildBuffers = sizeChanged || format != currentFormat_;
  }

  if (rebuildDecoder) {
    std::lock_guard lock(lock_);
    DestroyDecoder();
    if (kind != kVideoDecoderH264) return 0;
    if (!CreateDecoder(width, height)) return 0;
    currentKind_ = kind;
  }

  if (rebuildBuffers) {
    // The render side reads pictures under the decoded-ring lock, so the
    // ring goes away only while that lock is held.
    std::unique_lock<std::mutex> ringLock;
    if (decodedRingLock) ringLock = std::unique_lock(*decodedRingLock);
    std::lock_guard lock(lock_);
    FreeBuffers();
    if (!AllocateBuffers(width, format, height)) return 0;
    currentFormat_ = format;
  }

  std::lock_guard lock(lock_);
  currentWidth_ = width;
  currentHeight_ = height;
  return 1;
}

int32_t CQmThreadVDec::CreateDecoder(int width, int height) {
  if (decoder_) return 1;
  try {
    decoder_ = std::make_unique<CVideoDecoder>();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  decodedWidth_ = RoundUp16(width);
  decodedHeight_ = RoundUp16(height);
  decoder_->Open(decodedHeight_, decodedWidth_);
  return 1;
}

void CQmThreadVDec::DestroyDecoder() {
  if (decoder_) decoder_->Close();
  decoder_.reset();
  decodedWidth_ = 0;
  decodedHeight_ = 0;
}

int32_t CQmThreadVDec::AllocateBuffers(int width, int format, int height) {
  if (format != kVideoFormatI420 || !IsValidPictureSize(width, height)) return 0;
  // Two bytes per pixel reserved, of which the I420 picture uses 1.5.
  const size_t slotSize = 2 * static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t count = static_cast<size_t>(slotCount_);
  try {
    if (!ring_) ring_ = std::make_unique<uint8_t[]>(count * slotSize);
    if (!scratch_ && (decodedWidth_ > width || decodedHeight_ > height)) {
      scratchSize_ = 2 * static_cast<size_t>(decodedWidth_) * static_cast<size_t>(decodedHeight_);
      scratch_ = std::make_unique<uint8_t[]>(scratchSize_);
    }
    if (slots_.empty()) slots_.assign(count, DecoderSlot{});
  } catch (const std::bad_alloc&) {
    FreeBuffers();
    return 0;
  }
  slotSize_ = slotSize;
  writeIndex_ = 0;
  readIndex_ = 0;
  return 1;
}

void CQmThreadVDec::FreeBuffers() {
  slots_.clear();
  scratch_.reset();
  scratchSize_ = 0;
  ring_.reset();
  slotSize_ = 0;
  writeIndex_ = 0;
  readIndex_ = 0;
}

void CQmThreadVDec::FreeBuffersGuarded() {
  std::mutex* decodedRingLock;
  {
    std::lock_guard lock(lock_);
    decodedRingLock = decodedRingLock_;
  }
  std::unique_lock<std::mutex> ringLock;
  if (decodedRingLock) ringLock = std::unique_lock(*decodedRingLock);
  std::lock_guard lock(lock_);
  FreeBuffers();
}

int32_t CQmThreadVDec::DecodeFrame(const uint8_t* payload, uint8_t* destination, int length) {
  if (!decoder_) return 0;
  const bool crop = decodedWidth_ > currentWidth_ || decodedHeight_ > currentHeight_;
  uint8_t* target = crop ? scratch_.get() : destination;
  const size_t capacity = crop ? scratchSize_ : slotSize_;
  if (!target) return 0;

  const int32_t r = decoder_->Decode(payload, length, target, capacity);
  if (r < 0) return 0;

  int32_t idr = 0;
  int32_t damaged = 0;
  int32_t poc = 0;
  decoder_->GetPictureInfo(&idr, &damaged, &poc);
  if (idr == 1) lastPoc_ = poc;
  if (damaged == 1) lastPoc_ = -1;
  // A gap in the order count means a lost picture: everything up to the next
  // IDR picture would show its damage, so it is dropped.
  if (static_cast<int64_t>(poc) - lastPoc_ > 2 || damaged == 1) {
    decoder_->Decode(nullptr, 0, scratch_.get(), scratchSize_);
    return 0;
  }
  lastPoc_ = poc;

  if (crop) {
    const size_t dw = static_cast<size_t>(decodedWidth_);
    const size_t dh = static_cast<size_t>(decodedHeight_);
    const size_t w = static_cast<size_t>(currentWidth_);
    const size_t h = static_cast<size_t>(currentHeight_);
    if (static_cast<size_t>(r) != dw * dh * 3 / 2 || w * h * 3 / 2 > slotSize_) return 0;
    const uint8_t* src = target;
    uint8_t* out = destination;
    for (size_t row = 0; row < h; ++row, out += w) std::memcpy(out, src + row * dw, w);
    const uint8_t* cb = src + dw * dh;
    const uint8_t* cr = cb + dw * dh / 4;
    for (const uint8_t* plane : {cb, cr}) {
      for (size_t row = 0; row < h / 2; ++row, out += w / 2) std::memcpy(out, plane + row * (dw / 2), w / 2);
    }
  }

  decoder_->Decode(nullptr, 0, scratch_.get(), scratchSize_);
  return 1;
}

// ---- consumer side ------------------------------------------------------------

void CQmThreadVDec::ReleaseSlotAtLocked(size_t index) {
  slots_[index].full = 0;
  if (static_cast<int>(index) == readIndex_) readIndex_ = (readIndex_ + 1) % static_cast<int>(slots_.size());
}

int32_t CQmThreadVDec::ReleaseSlot() {
  std::lock_guard lock(lock_);
  if (slots_.empty()) return 0;
  const size_t index = static_cast<size_t>(readIndex_);
  if (slots_[index].full != 0) ReleaseSlotAtLocked(index);
  SignalSlotFreed();
  return 1;
}

int32_t CQmThreadVDec::DropOldestIfBacklog() {
  std::lock_guard lock(lock_);
  if (slots_.empty()) return 0;
  int full = 0;
  for (const auto& slot : slots_) full += slot.full != 0 ? 1 : 0;
  const size_t index = static_cast<size_t>(readIndex_);
  if (full >= 2 && slots_[index].full != 0) ReleaseSlotAtLocked(index);
  SignalSlotFreed();
  return 1;
}

int32_t CQmThreadVDec::ClearSlots() {
  std::lock_guard lock(lock_);
  if (slots_.empty()) return 0;
  for (auto& slot : slots_) slot.full = 0;
  writeIndex_ = 0;
  readIndex_ = 0;
  // The picture being decoded counts as stored before the clear.
  if (decodingSlot_ >= 0) discardDecoding_ = true;
  SignalSlotFreed();
  return 1;
}

int32_t CQmThreadVDec::DropSlotsByTime(int64_t timeUs, int32_t direction) {
  std::lock_guard lock(lock_);
  if (slots_.empty()) return 0;
  const int64_t t = timeUs / 1000000;
  auto drops = [&](int64_t timestampUs) {
    const int64_t s = timestampUs / 1000000;
    return direction == 1 ? t >= s : s >= t;
  };
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (static_cast<int>(i) == decodingSlot_) {
      // The slot of the picture being decoded is tested with that picture's
      // time, as if it were stored already; its stale header must not move
      // readIndex past the place the picture goes to.
      if (drops(static_cast<int64_t>(decodingTimestampUs_))) discardDecoding_ = true;
      continue;
    }
    if (drops(SlotTimestamp(slots_[i]))) ReleaseSlotAtLocked(i);
  }
  SignalSlotFreed();
  return 1;
}

bool CQmThreadVDec::FillReadSlotViewLocked(VideoSlotView* view) const {
  if (slots_.empty() || !view) return false;
  const DecoderSlot& slot = slots_[static_cast<size_t>(readIndex_)];
  view->index = readIndex_;
  view->offset = slot.offset;
  view->full = slot.full;
  std::memcpy(view->header, slot.header, kSlotHeaderSize);
  uint16_t width = 0;
  uint16_t height = 0;
  std::memcpy(&width, slot.header + offsetof(FrameHeader, width), sizeof width);
  std::memcpy(&height, slot.header + offsetof(FrameHeader, height), sizeof height);
  view->width = width;
  view->height = height;
  view->timestampUs = SlotTimestamp(slot);
  view->picture = slot.full != 0 ? ring_.get() + slot.offset : nullptr;
  return slot.full != 0;
}

int32_t CQmThreadVDec::PeekReadSlot(VideoSlotView* view) const {
  std::lock_guard lock(lock_);
  return FillReadSlotViewLocked(view) ? 1 : 0;
}

}  // namespace media
