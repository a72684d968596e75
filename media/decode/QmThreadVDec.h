// CQmThreadVDec: the decoder thread of one video channel. It pulls the
// channel's H.264 frames from the engine through the fetch callback, decodes
// each into an I420 picture with a CVideoDecoder and leaves the pictures in a
// ring of slots that the engine's render and sync threads empty in order;
// every fetched frame goes back through the release callback. A channel with
// nothing to give makes the thread back off and finally park itself until the
// engine resumes it.
//
// The engine configures the thread (setters) before Start and calls Start,
// Stop and Resume from its control threads; SetPictureSize comes from inside
// the fetch callback, on this thread. The consumer side (slot operations,
// PeekReadSlot, VisitReadSlot) may be called from any thread.
//
// A slot's picture is either the decoder's own picture, shared with it where
// the decoder lays it out as I420 already (no copy), or a copy in the
// thread's ring, which is allocated only once a picture needs one. A picture
// in a full slot stays where it is until that slot is released: the thread
// rewrites only free slots, a shared picture is never rewritten while a slot
// holds it, and the thread rebuilds or frees its slots (on a size change and
// in Stop) only while holding the decoded-ring lock handed in with
// SetDecodedRingLock, then its own lock. A consumer that reads a picture
// outside this thread's lock must therefore hold that decoded-ring lock from
// the look at the slot until it is done with the picture. Stop and the
// destructor take that lock too: never call them while holding it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/base/DecoderSlot.h"
#include "media/decode/QmDecoderThread.h"
#include "media/decode/VideoDecoder.h"

namespace media {

class CVideoDecoder;

// Decoder kinds and pixel formats of the engine's SetVideoOutput; only H.264
// into I420 is built.
constexpr int kVideoDecoderH264 = 0;
constexpr int kVideoFormatI420 = 0;

// The size every thread starts with until a frame header gives its own.
constexpr int kDefaultPictureWidth = 704;
constexpr int kDefaultPictureHeight = 576;

// A copy of what the slot at readIndex holds, taken under the thread's lock.
struct VideoSlotView {
  int index = 0;                   // the slot's index (readIndex)
  int32_t offset = 0;              // the slot's byte offset in the ring
  int32_t full = 0;                // 0: no picture
  const uint8_t* picture = nullptr;  // the slot's picture; see the header comment for how long it stays valid
  int width = 0;                   // the picture's size, from the header copy
  int height = 0;
  int64_t timestampUs = 0;         // the header copy's timestamp
  uint8_t header[kSlotHeaderSize] = {};
};

class CQmThreadVDec : public CQmDecoderThread {
 public:
  CQmThreadVDec();
  // Clears the callbacks, stops and joins the body, then frees decoder and
  // buffers.
  ~CQmThreadVDec() override;

  // Start, Stop (which also ends a wait for a free slot, then frees decoder
  // and buffers; the object may be started again), Suspend, Resume and
  // IsSuspended come from CQmDecoderThread.

  // The size of the coming frames, from their header: 1, or 0 (nothing
  // changes) when the size is not even, non-zero and at most 4096.
  int32_t SetPictureSize(int width, int height);

  // ---- configuration, before Start ----
  void SetChannel(int channel);
  void SetEngine(void* engine);
  void SetFetchFrame(FetchFrameFn fetchFrame);
  void SetReleaseFrame(ReleaseFrameFn releaseFrame);
  void SetDecoderKind(int kind);
  void SetPixelFormat(int format);
  // Number of ring slots (1 to 16; the engine sets 2): 1, or 0 when refused.
  // Takes effect when the buffers are next built.
  int32_t SetSlotCount(int count);
  // The engine's decoded-ring lock, taken before this thread's own lock
  // whenever the ring is rebuilt or freed. Without one the thread relies on
  // its consumers reading pictures only under its own lock (VisitReadSlot).
  void SetDecodedRingLock(std::mutex* decodedRingLock);

  int Channel() const;

  // ---- consumer side: each under the lock; 0 when no slots exist, else 1 ----
  // Frees the slot at readIndex if full and advances readIndex.
  int32_t ReleaseSlot();
  // With two or more full slots, releases the one at readIndex.
  int32_t DropOldestIfBacklog();
  // Frees every slot; writeIndex = readIndex = 0.
  int32_t ClearSlots();
  // Frees the slots whose header second is not newer (direction 1) or not
  // older (otherwise) than timeUs's second; a freed slot at readIndex
  // advances readIndex.
  int32_t DropSlotsByTime(int64_t timeUs, int32_t direction);
  // Whether DropSlotsByTime would drop anything now (the picture being
  // decoded counted as stored).
  bool HasSlotsDroppedByTime(int64_t timeUs, int32_t direction) const;
  // The rule of DropSlotsByTime for one picture time: compared in whole
  // seconds, forward (1) drops pictures at or before the second of timeUs,
  // backward (0) those at or after it.
  static bool DroppedByTime(int64_t timeUs, int32_t direction, int64_t timestampUs) {
    const int64_t t = timeUs / 1000000;
    const int64_t s = timestampUs / 1000000;
    return direction == 1 ? t >= s : s >= t;
  }

  // Fills `view` with the slot at readIndex: 1 when the slot holds a picture,
  // 0 when it is free or no slots exist.
  int32_t PeekReadSlot(VideoSlotView* view) const;
  // Calls visit(const VideoSlotView&) under the thread's lock, so the picture
  // cannot change or go away while visit runs; visit may call the slot
  // operations. Returns PeekReadSlot's result; visit runs only when it is 1.
  template <typename Visit>
  int32_t VisitReadSlot(Visit&& visit) const {
    std::lock_guard lock(lock_);
    VideoSlotView view;
    if (!FillReadSlotViewLocked(&view)) return 0;
    visit(static_cast<const VideoSlotView&>(view));
    return 1;
  }

  // For tests and diagnostics: the counts and sizes the buffers were built for.
  int SlotCount() const;
  size_t SlotSize() const;
  int FullSlotCount() const;
  // Bytes of ring allocated for copied pictures (0 while every picture is shared).
  size_t RingBytes() const;

 private:
  int32_t Configure();
  int32_t CreateDecoder(int width, int height);
  void DestroyDecoder();
  int32_t AllocateBuffers(int width, int format, int height);
  void FreeBuffers();
  // Frees the ring under the decoded-ring lock (when there is one) and then
  // the thread's own lock.
  void FreeBuffersGuarded();
  // Decodes a frame and applies the order-count rule: 1 with the picture to
  // store in *picture, 0 when there is none or it is dropped.
  int32_t DecodeFrame(const uint8_t* payload, int length, SharedPicture* picture);
  // Allocates the ring for copied pictures if it is missing; under lock_.
  bool EnsureRingLocked();
  bool SlotAtWriteIndexFull() const;
  void SignalSlotFreed();
  bool WaitForFreedSlot(int ms);
  // `shared`: the picture the slot holds without a copy, or an empty one when
  // the picture was copied into the ring.
  // True when the picture went into the read slot of an empty ring.
  bool StorePictureLocked(const uint8_t* header, SharedPicture shared);
  bool FillReadSlotViewLocked(VideoSlotView* view) const;
  void ReleaseSlotAtLocked(size_t index);
  int32_t Body() override;
  void OnStopRequested() override;
  void FreeResources() override;

  // Re-entered by consumers that call slot operations from a visitor.
  mutable std::recursive_mutex lock_;
  std::vector<DecoderSlot> slots_;       // guarded by lock_
  // guarded by lock_: per slot, the shared picture it holds (empty when its
  // picture is in the ring or it is free).
  std::vector<SharedPicture> held_;
  // guarded by lock_; slotCount x slotSize once a picture needed a copy. The
  // bytes of a free slot are the body's, those of a full slot the consumer's.
  std::unique_ptr<uint8_t[]> ring_;
  size_t ringBytes_ = 0;                 // guarded by lock_
  // Written under lock_ by the body (or by Stop after the join), which also
  // reads it without it.
  size_t slotSize_ = 0;
  int slotCount_ = 1;                    // guarded by lock_: the count for the next build
  int writeIndex_ = 0;                   // guarded by lock_
  int readIndex_ = 0;                    // guarded by lock_
  int decodingSlot_ = -1;                // guarded by lock_: the free slot being decoded into, or -1
  uint64_t decodingTimestampUs_ = 0;     // guarded by lock_: that picture's header time
  bool discardDecoding_ = false;         // guarded by lock_: a clear or drop took it before its store
  int channel_ = 0;                      // guarded by lock_
  void* engine_ = nullptr;               // guarded by lock_
  FetchFrameFn fetchFrame_ = nullptr;    // guarded by lock_
  ReleaseFrameFn releaseFrame_ = nullptr;  // guarded by lock_
  std::mutex* decodedRingLock_ = nullptr;  // guarded by lock_
  int requestedKind_ = kVideoDecoderH264;  // guarded by lock_
  int requestedFormat_ = kVideoFormatI420;  // guarded by lock_

  // The body's own: the decoder, the order count and the
  // configuration the decoder and buffers were built for. Only the body (and
  // Stop, after the join) touches them; buffer rebuilds happen under lock_.
  std::unique_ptr<CVideoDecoder> decoder_;
  int decodedWidth_ = 0;
  int decodedHeight_ = 0;
  int lastPoc_ = 0;
  int currentKind_ = 0;
  int currentFormat_ = 0;
  int currentWidth_ = 0;
  int currentHeight_ = 0;

  // Written by SetPictureSize inside the fetch, read by the body.
  std::atomic<int> requestedWidth_{kDefaultPictureWidth};
  std::atomic<int> requestedHeight_{kDefaultPictureHeight};

  // Wakes the body's wait for a free slot; taken after lock_, never before it.
  std::mutex slotWaitMutex_;
  std::condition_variable slotFreedCv_;
  bool slotFreed_ = false;  // guarded by slotWaitMutex_
};

}  // namespace media
