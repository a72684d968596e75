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

size_t CQmThreadVDec::RingBytes() const {
  std::lock_guard lock(lock_);
  return ringBytes_;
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
      int target = -1;
      {
        std::lock_guard lock(lock_);
        if (!slots_.empty()) {
          if (slots_[static_cast<size_t>(readIndex_)].full == 0) writeIndex_ = readIndex_;
          // A stop can end the wait while the ring is still full; a full slot
          // may be in the consumer's hands and is never written.
          if (slots_[static_cast<size_t>(writeIndex_)].full == 0) {
            target = writeIndex_;
            decodingSlot_ = writeIndex_;
            std::memcpy(&decodingTimestampUs_, header + offsetof(FrameHeader, timestamp), sizeof decodingTimestampUs_);
            discardDecoding_ = false;
          }
        }
      }
      // The decode and any copy run outside the lock, so that consumers never
      // wait for them: the target slot is free, no consumer reads a free slot,
      // and only this thread writes one.
      SharedPicture picture;
      bool stored = target >= 0 && DecodeFrame(payload, length, &picture) != 0;
      // A picture laid out as the slot's own needs no copy; any other (a
      // cropped size, or rows the decoder keeps wider) is copied into the ring.
      const bool share = stored && picture.tight && picture.width == currentWidth_ && picture.height == currentHeight_;
      if (stored && !share) {
        uint8_t* destination = nullptr;
        {
          std::lock_guard lock(lock_);
          if (EnsureRingLocked()) destination = ring_.get() + static_cast<size_t>(target) * slotSize_;
        }
        stored = destination != nullptr &&
                 CopyI420(picture, currentWidth_, currentHeight_, destination, slotSize_) > 0;
        picture = SharedPicture{};
      }
      bool filledReadSlot = false;
      if (target >= 0) {
        std::lock_guard lock(lock_);
        if (stored && !discardDecoding_ && slotSize_ != 0) filledReadSlot = StorePictureLocked(header, std::move(picture));
        decodingSlot_ = -1;
      }
      if (filledReadSlot) NotifyConsumer();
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

bool CQmThreadVDec::StorePictureLocked(const uint8_t* header, SharedPicture shared) {
  const bool readSlot = writeIndex_ == readIndex_ && slots_[static_cast<size_t>(readIndex_)].full == 0;
  DecoderSlot& slot = slots_[static_cast<size_t>(writeIndex_)];
  slot.offset = static_cast<int32_t>(static_cast<size_t>(writeIndex_) * slotSize_);
  // A shared picture holds only the picture's own bytes, a ring slot its whole size.
  slot.full = static_cast<int32_t>(shared.owner ? I420PictureBytes(currentWidth_, currentHeight_) : slotSize_);
  held_[static_cast<size_t>(writeIndex_)] = std::move(shared);
  std::memcpy(slot.header, header, kSlotHeaderSize);
  // Consumers take the picture's size from the header copy, so it names the
  // size the picture was stored at even when the frame's own header gave none
  // or one that was refused.
  const uint16_t width = static_cast<uint16_t>(currentWidth_);
  const uint16_t height = static_cast<uint16_t>(currentHeight_);
  std::memcpy(slot.header + offsetof(FrameHeader, width), &width, sizeof width);
  std::memcpy(slot.header + offsetof(FrameHeader, height), &height, sizeof height);
  writeIndex_ = (writeIndex_ + 1) % static_cast<int>(slots_.size());
  return readSlot;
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
  // Two bytes per pixel reserved, of which the I420 picture uses 1.5. The
  // ring itself waits for the first picture that needs a copy, so that a
  // size that no picture has yet reserves nothing.
  const size_t slotSize = 2 * static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t count = static_cast<size_t>(slotCount_);
  try {
    if (slots_.empty()) slots_.assign(count, DecoderSlot{});
    if (held_.size() != slots_.size()) held_.assign(slots_.size(), SharedPicture{});
  } catch (const std::bad_alloc&) {
    FreeBuffers();
    return 0;
  }
  slotSize_ = slotSize;
  writeIndex_ = 0;
  readIndex_ = 0;
  return 1;
}

bool CQmThreadVDec::EnsureRingLocked() {
  if (ring_) return true;
  if (slots_.empty() || slotSize_ == 0) return false;
  const size_t bytes = slots_.size() * slotSize_;
  ring_.reset(new (std::nothrow) uint8_t[bytes]());
  if (!ring_) return false;
  ringBytes_ = bytes;
  return true;
}

void CQmThreadVDec::FreeBuffers() {
  slots_.clear();
  held_.clear();
  ring_.reset();
  ringBytes_ = 0;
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

int32_t CQmThreadVDec::DecodeFrame(const uint8_t* payload, int length, SharedPicture* picture) {
  if (!decoder_) return 0;
  const int32_t r = decoder_->DecodeShared(payload, length, picture);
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
    *picture = SharedPicture{};
    decoder_->Decode(nullptr, 0, nullptr, 0);
    return 0;
  }
  lastPoc_ = poc;
  // The picture must cover the size it is stored at and fit its slot.
  if (picture->width != decodedWidth_ || picture->height != decodedHeight_ ||
      I420PictureBytes(currentWidth_, currentHeight_) > slotSize_) {
    *picture = SharedPicture{};
    return 0;
  }
  decoder_->Decode(nullptr, 0, nullptr, 0);
  return 1;
}

// ---- consumer side ------------------------------------------------------------

void CQmThreadVDec::ReleaseSlotAtLocked(size_t index) {
  slots_[index].full = 0;
  held_[index] = SharedPicture{};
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
  for (auto& picture : held_) picture = SharedPicture{};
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
  auto drops = [&](int64_t timestampUs) { return DroppedByTime(timeUs, direction, timestampUs); };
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

bool CQmThreadVDec::HasSlotsDroppedByTime(int64_t timeUs, int32_t direction) const {
  std::lock_guard lock(lock_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (static_cast<int>(i) == decodingSlot_) {
      if (!discardDecoding_ && DroppedByTime(timeUs, direction, static_cast<int64_t>(decodingTimestampUs_))) return true;
    } else if (slots_[i].full != 0 && DroppedByTime(timeUs, direction, SlotTimestamp(slots_[i]))) {
      return true;
    }
  }
  return false;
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
  const SharedPicture& shared = held_[static_cast<size_t>(readIndex_)];
  view->picture = slot.full == 0 ? nullptr : shared.owner ? shared.planes[0] : ring_.get() + slot.offset;
  return slot.full != 0;
}

int32_t CQmThreadVDec::PeekReadSlot(VideoSlotView* view) const {
  std::lock_guard lock(lock_);
  return FillReadSlotViewLocked(view) ? 1 : 0;
}

}  // namespace media
