// CQmThreadADec: the decoder thread of one audio channel. It pulls the
// channel's compressed audio frames from the engine through the fetch and
// release callbacks, decodes each to 16-bit PCM through a CAudioDecoder
// (AAC or the recorder's voice frames) and leaves the PCM in a ring of two
// DecoderSlots that the engine's audio thread empties.
//
// Callers: the engine configures the object (setters, Create*Decoder) before
// Start, starts and stops it from its control thread and resumes it from its
// engine thread; the engine's audio thread is the one consumer of the slots
// (PeekReadSlot, ReleaseSlot). The body suspends itself when idle.
//
// Lock order: this object's lock, then the engine's frame-fetch lock (the
// release callback runs while the lock is held). The engine must never call
// into this object while it holds its frame-fetch lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/base/DecoderSlot.h"
#include "media/base/FrameHeader.h"
#include "media/decode/QmDecoderThread.h"

namespace media {

class CAudioDecoder;

// Slot sizes the engine sets for each codec: bytes of PCM room per slot.
constexpr int32_t kAacSlotSize = 8192;
constexpr int32_t kVoiceSlotSize = 320;

// What the consumer sees of the slot at readIndex. `pcm` stays valid until
// that slot is released with ReleaseSlot (the producer writes only free slots,
// and the ring is freed only by Stop).
struct AudioSlotView {
  const uint8_t* pcm = nullptr;
  int32_t bytes = 0;  // the slot's `full`: PCM bytes held
  uint8_t header[kSlotHeaderSize] = {};
};

class CQmThreadADec : public CQmDecoderThread {
 public:
  CQmThreadADec();
  // Clears the callbacks and stops the thread (joined before anything goes).
  ~CQmThreadADec() override;

  // Start, Stop (which then closes and deletes the decoder and frees the
  // slots and the ring), Suspend, Resume, IsSuspended and IsStopping come
  // from CQmDecoderThread.

  // ---- configuration (engine, before Start; each takes the lock) ----
  // The engine may hold the lock across a group of calls (lock/unlock below).
  void SetSlotSize(int32_t bytes);   // kAacSlotSize or kVoiceSlotSize
  void SetSlotCount(int32_t count);  // the engine sets 2
  void SetCodec(int32_t codec);      // kAudioCodecAac or kAudioCodecVoice
  void SetChannel(int32_t channel);  // 0..15; -1: the thread only idles
  void SetCallbacks(FetchFrameFn fetch, ReleaseFrameFn release, void* engine);
  // An existing decoder stays (1). Otherwise create one and open FAAD2 /
  // reset the shared voice state: 1 on success, 0 on failure.
  int32_t CreateAacDecoder();
  int32_t CreateVoiceDecoder();

  // BasicLockable over the object's lock (recursive), for the engine's
  // set-up under the lock.
  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }

  // ---- consumer (engine's audio thread) ----
  // Under the lock: 1 and the slot at readIndex when it is full, else 0.
  int32_t PeekReadSlot(AudioSlotView* out) const;
  // Under the lock: frees the slot at readIndex when it is full and advances
  // readIndex. 1, or 0 without slots.
  int32_t ReleaseSlot();

  // ---- state read by the engine without the lock ----
  int32_t GetChannel() const { return channel_.load(std::memory_order_acquire); }
  int32_t GetCodec() const;
  int32_t GetSlotSize() const;

 private:
  struct Config {
    int32_t channel;
    FetchFrameFn fetch;
    ReleaseFrameFn release;
    void* engine;
  };
  Config ReadConfig() const;
  bool AllocateBuffers();
  void FreeBuffers();
  bool WriteSlotIsFull() const;
  // Decodes into the slot at writeIndex and fills it; under the lock.
  // True when the PCM went into the read slot of an empty ring.
  bool DecodeIntoWriteSlot(const uint8_t* payload, int32_t length, const uint8_t* header);
  int32_t DecodeFrame(const uint8_t* payload, int32_t length, uint8_t* target, size_t capacity);
  void DestroyDecoder();
  int32_t Body() override;
  void FreeResources() override;

  std::atomic<int32_t> channel_{-1};

  mutable std::recursive_mutex lock_;
  FetchFrameFn fetchFrame_ = nullptr;      // guarded by lock_
  ReleaseFrameFn releaseFrame_ = nullptr;  // guarded by lock_
  void* engine_ = nullptr;                 // guarded by lock_
  int32_t slotCount_ = 1;                  // guarded by lock_
  int32_t slotSize_ = 0;                   // guarded by lock_
  int32_t ringSize_ = 0;                   // guarded by lock_; slotSize x slotCount at allocation
  std::vector<uint8_t> ring_;              // guarded by lock_; allocated on the first frame
  std::vector<DecoderSlot> slots_;         // guarded by lock_; allocated on the first frame
  int32_t codec_ = 1;                      // guarded by lock_; kAudioCodecVoice
  int32_t pcmBytes_ = 0;                   // guarded by lock_
  int32_t writeIndex_ = 0;                 // guarded by lock_
  int32_t readIndex_ = 0;                  // guarded by lock_
  std::unique_ptr<CAudioDecoder> decoder_; // guarded by lock_
};

}  // namespace media
