/*
 * Runs the producer loop of a PCM ring and the calls by which a consumer drains it. Each pass of
 * Body copies the configuration, fetches one compressed frame, waits while the write slot is full,
 * decodes into it and hands the frame back. A slot's `full` count carries the state between the
 * two sides: the producer sets it and moves writeIndex_, ReleaseSlot zeroes it and moves
 * readIndex_. One recursive lock guards this state, so methods that hold it can call others that
 * take it again.
 */
#include "media/decode/QmThreadADec.h"

#include <cstring>
#include <new>

#include "media/decode/AudioDecoder.h"

namespace media {

namespace {

constexpr int32_t kIdleWaitMs = 100;     // a thread without a channel
constexpr int32_t kFullRingWaitMs = 10;  // both slots full

}  // namespace

CQmThreadADec::CQmThreadADec() = default;

CQmThreadADec::~CQmThreadADec() {
  {
    std::lock_guard lock(lock_);
    fetchFrame_ = nullptr;
    releaseFrame_ = nullptr;
  }
  // Has to run here, while this class's members and its Body and FreeResources overrides still
  // exist; a base destructor would come too late for them.
  Stop();
}

void CQmThreadADec::FreeResources() {
  std::lock_guard lock(lock_);
  DestroyDecoder();
  FreeBuffers();
}

// ---- configuration ----

void CQmThreadADec::SetSlotSize(int32_t bytes) {
  std::lock_guard lock(lock_);
  slotSize_ = bytes;
}

void CQmThreadADec::SetSlotCount(int32_t count) {
  std::lock_guard lock(lock_);
  slotCount_ = count;
}

void CQmThreadADec::SetCodec(int32_t codec) {
  std::lock_guard lock(lock_);
  codec_ = codec;
}

// Takes no lock because channel_ is atomic; Body picks the new value up at its next ReadConfig.
void CQmThreadADec::SetChannel(int32_t channel) { channel_.store(channel, std::memory_order_release); }

void CQmThreadADec::SetCallbacks(FetchFrameFn fetch, ReleaseFrameFn release, void* engine) {
  std::lock_guard lock(lock_);
  fetchFrame_ = fetch;
  releaseFrame_ = release;
  engine_ = engine;
}

int32_t CQmThreadADec::CreateAacDecoder() {
  std::lock_guard lock(lock_);
  if (decoder_) return 1;
  decoder_.reset(new (std::nothrow) CAudioDecoder());
  if (!decoder_) return 0;
  return decoder_->OpenAac() == 0 ? 1 : 0;
}

int32_t CQmThreadADec::CreateVoiceDecoder() {
  std::lock_guard lock(lock_);
  if (decoder_) return 1;
  decoder_.reset(new (std::nothrow) CAudioDecoder());
  if (!decoder_) return 0;
  return decoder_->ResetVoice() == 0 ? 1 : 0;
}

int32_t CQmThreadADec::GetCodec() const {
  std::lock_guard lock(lock_);
  return codec_;
}

int32_t CQmThreadADec::GetSlotSize() const {
  std::lock_guard lock(lock_);
  return slotSize_;
}

// ---- consumer ----

int32_t CQmThreadADec::PeekReadSlot(AudioSlotView* out) const {
  std::lock_guard lock(lock_);
  if (!out || slots_.empty()) return 0;
  const DecoderSlot& slot = slots_[static_cast<size_t>(readIndex_)];
  if (slot.full == 0) return 0;
  out->pcm = ring_.data() + slot.offset;
  out->bytes = slot.full;
  std::memcpy(out->header, slot.header, sizeof out->header);
  return 1;
}

int32_t CQmThreadADec::ReleaseSlot() {
  std::lock_guard lock(lock_);
  if (slots_.empty()) return 0;
  DecoderSlot& slot = slots_[static_cast<size_t>(readIndex_)];
  // Releasing a free slot leaves readIndex_ where it is, so the reader can't run ahead of the
  // writer and take pictures of PCM out of order.
  if (slot.full != 0) {
    slot.full = 0;
    readIndex_ = (readIndex_ + 1) % static_cast<int32_t>(slots_.size());
  }
  return 1;
}

// ---- the body ----

CQmThreadADec::Config CQmThreadADec::ReadConfig() const {
  std::lock_guard lock(lock_);
  return Config{channel_.load(std::memory_order_acquire), fetchFrame_, releaseFrame_, engine_};
}

bool CQmThreadADec::AllocateBuffers() {
  std::lock_guard lock(lock_);
  // Buffers are built once and kept, so a size or count set later has no effect until FreeBuffers
  // has run.
  if (!ring_.empty() && !slots_.empty()) return true;
  if (slotSize_ <= 0 || slotCount_ <= 0) return false;
  const int64_t ringSize = static_cast<int64_t>(slotSize_) * slotCount_;
  try {
    ring_.assign(static_cast<size_t>(ringSize), 0);
    slots_.assign(static_cast<size_t>(slotCount_), DecoderSlot{});
  } catch (const std::bad_alloc&) {
    // ring_ may already be allocated when slots_ throws; clearing both keeps them either both
    // filled or both empty.
    FreeBuffers();
    return false;
  }
  ringSize_ = static_cast<int32_t>(ringSize);
  writeIndex_ = 0;
  readIndex_ = 0;
  return true;
}

void CQmThreadADec::FreeBuffers() {
  std::lock_guard lock(lock_);
  slots_.clear();
  slots_.shrink_to_fit();
  ring_.clear();
  ring_.shrink_to_fit();
  ringSize_ = 0;
  writeIndex_ = 0;
  readIndex_ = 0;
}

void CQmThreadADec::DestroyDecoder() {
  std::lock_guard lock(lock_);
  // Relies on codec_ still naming the codec the decoder was opened for.
  if (decoder_ && codec_ == kAudioCodecAac) decoder_->CloseAac();
  decoder_.reset();
}

bool CQmThreadADec::WriteSlotIsFull() const {
  std::lock_guard lock(lock_);
  // Without slots this is false, so a failed allocation doesn't hold Body in its wait; the frame
  // is then released undecoded.
  return !slots_.empty() && slots_[static_cast<size_t>(writeIndex_)].full != 0;
}

int32_t CQmThreadADec::DecodeFrame(const uint8_t* payload, int32_t length, uint8_t* target, size_t capacity) {
  std::lock_guard lock(lock_);
  pcmBytes_ = 0;
  if (!decoder_) return 0;
  if (codec_ == kAudioCodecAac) {
    if (decoder_->DecodeAac(payload, length) != 0) return 0;
    // PCM larger than the slot (six channels, say) is dropped whole.
    if (decoder_->Samples() > 0 && decoder_->CopyPcm(decoder_->Pcm(), decoder_->Samples(), target, capacity) != 0)
      return 0;
    pcmBytes_ = decoder_->PcmBytes();
    return 1;
  }
  if (codec_ == kAudioCodecVoice) {
    if (decoder_->DecodeVoice(payload, length, target, capacity) != 0) return 0;
    pcmBytes_ = decoder_->PcmBytes();
    return 1;
  }
  return 0;
}

bool CQmThreadADec::DecodeIntoWriteSlot(const uint8_t* payload, int32_t length, const uint8_t* header) {
  std::lock_guard lock(lock_);
  if (slots_.empty() || ring_.empty()) return false;
  DecoderSlot& slot = slots_[static_cast<size_t>(writeIndex_)];
  // Reached only when stopping cut the wait short: a full slot may be in the
  // consumer's hands.
  if (slot.full != 0) return false;
  // Taken before writeIndex_ moves. Slots fill in order, so a free write slot at readIndex_ means
  // an empty ring: with both at 0 the first frame gives true, the next, into slot 1, false.
  const bool readSlot = writeIndex_ == readIndex_;
  // Derived from the allocated ring, since slotSize_ may have been changed since. A 16384-byte
  // ring of 2 slots gives 8192 each, and slot 1 starts at 8192.
  const size_t slotBytes = static_cast<size_t>(ringSize_) / slots_.size();
  const size_t offset = slotBytes * static_cast<size_t>(writeIndex_);
  // On failure or empty output the slot stays free and writeIndex_ stays put, so the next frame
  // reuses it.
  if (DecodeFrame(payload, length, ring_.data() + offset, slotBytes) && pcmBytes_ != 0) {
    slot.offset = static_cast<int32_t>(offset);
    slot.full = pcmBytes_;
    std::memcpy(slot.header, header, kSlotHeaderSize);
    writeIndex_ = (writeIndex_ + 1) % static_cast<int32_t>(slots_.size());
    return readSlot;
  }
  return false;
}

int32_t CQmThreadADec::Body() {
  uint8_t header[kSlotHeaderSize] = {};
  SetWaitMs(1);
  while (PauseWaitMs()) {
    if (ParkIfAsked()) {
      SetWaitMs(1);
      continue;
    }
    const Config config = ReadConfig();
    if (config.channel < 0) {
      SetWaitMs(kIdleWaitMs);
      continue;
    }
    int length = 0;
    uint8_t* payload = nullptr;
    if (config.fetch) config.fetch(config.channel, kKindAudio, config.engine, &length, &payload, header);
    if (length <= 0 || !payload) {
      BackOffAfterEmptyFetch();
      continue;
    }
    AllocateBuffers();
    // The lock is free between checks, which lets the consumer call ReleaseSlot.
    while (WriteSlotIsFull() && !IsStopping() && IsRunning()) {
      SetWaitMs(kFullRingWaitMs);
      Pause(kFullRingWaitMs);
    }
    bool filledReadSlot;
    {
      std::lock_guard lock(lock_);
      filledReadSlot = DecodeIntoWriteSlot(payload, length, header);
      // Given back through the callbacks that fetched it, even when the
      // destructor has cleared them meanwhile: the engine still owns the frame.
      if (config.release) config.release(config.engine, payload);
      SetWaitMs(1);
    }
    // Called after the lock is dropped, so a woken consumer needn't wait for this thread to let go
    // of it.
    if (filledReadSlot) NotifyConsumer();
  }
  return 1;
}

}  // namespace media
