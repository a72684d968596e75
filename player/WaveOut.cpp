#include "player/WaveOut.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace player {

using platform::kSoundOk;
using platform::kWaveHeaderPrepared;

CWaveOut::CWaveOut() = default;

CWaveOut::~CWaveOut() {
  Stop();
  state_.store(0, std::memory_order_release);
}

int32_t CWaveOut::SetFormat(const platform::WaveFormat& format) {
  std::lock_guard<std::mutex> hold(deviceLock_);
  format_ = format;
  format_.blockAlign = static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
  format_.avgBytesPerSec = format_.blockAlign * format.samplesPerSec;
  return 1;
}

platform::WaveFormat CWaveOut::GetFormat() const {
  std::lock_guard<std::mutex> hold(deviceLock_);
  return format_;
}

int32_t CWaveOut::Start() {
  std::unique_lock<std::mutex> life(lifeLock_, std::try_to_lock);
  if (!life.owns_lock()) return 0;
  if (state_.load(std::memory_order_acquire) != 0) return 0;
  return Open();
}

int32_t CWaveOut::Open() {
  state_.store(1, std::memory_order_release);
  {
    std::lock_guard<std::mutex> hold(bufferLock_);
    staged_ = 0;
    if (!ring_) ring_ = std::make_unique<media::CBuffer>(kWaveRingBytes);
    if (staging_.empty()) staging_.assign(kWavePieceBytes, 0);
  }
  StopFeeder();
  feederStop_.Reset();
  try {
    feederThread_ = std::thread([this] { FeedLoop(); });
  } catch (const std::system_error& e) {
    state_.store(0, std::memory_order_release);
    return media::HresultFromError(e.code().value());
  }
  const int32_t rc = CQmThread::Start(media::kThreadPriorityHighest);
  // An output thread that has not quite ended after a failed device open
  // refuses the start; the next block tries again instead of waiting for ever.
  if (rc != 1) state_.store(0, std::memory_order_release);
  return rc;
}

int32_t CWaveOut::Write(const uint8_t* pcm, int bytes) {
  std::lock_guard<std::mutex> hold(bufferLock_);
  if (!ring_) return 0;
  if (pcm == nullptr || bytes <= 0) return 1;
  int offset = 0;
  while (offset < bytes) {
    const int piece = std::min(bytes - offset, kWavePieceBytes - staged_);
    std::memcpy(staging_.data() + staged_, pcm + offset, static_cast<size_t>(piece));
    staged_ += piece;
    offset += piece;
    // A piece the ring refuses (it would overwrite unread sound) is dropped.
    ring_->Put(staging_.data(), static_cast<uint32_t>(staged_), nullptr, 0);
    staged_ = 0;
  }
  return 1;
}

int32_t CWaveOut::Reset() {
  std::lock_guard<std::mutex> hold(bufferLock_);
  if (ring_) ring_->Clear();
  std::fill(staging_.begin(), staging_.end(), 0);
  return 1;
}

int32_t CWaveOut::Pause() {
  std::lock_guard<std::mutex> hold(deviceLock_);
  if (device_.IsOpen()) device_.Pause();
  return 1;
}

int32_t CWaveOut::Resume() {
  std::lock_guard<std::mutex> hold(deviceLock_);
  if (device_.IsOpen()) device_.Restart();
  return 1;
}

int32_t CWaveOut::SetVolume(int level) {
  const uint32_t volume = (static_cast<uint32_t>(level) & 0xFFFFu) * 0x10001u;
  volume_.store(volume, std::memory_order_release);
  std::lock_guard<std::mutex> hold(deviceLock_);
  if (!device_.IsOpen()) return 0;
  if (muted_.load(std::memory_order_acquire)) return 1;
  return device_.SetVolume(volume) == kSoundOk ? 1 : 0;
}

int32_t CWaveOut::GetVolume() const { return static_cast<int32_t>(volume_.load(std::memory_order_acquire) & 0xFFFF); }

int32_t CWaveOut::SetMute(int on) {
  const int32_t mute = on != 0 ? 1 : 0;
  std::lock_guard<std::mutex> hold(deviceLock_);
  if (device_.IsOpen() && device_.SetVolume(mute ? 0 : volume_.load(std::memory_order_acquire)) != kSoundOk) return 0;
  muted_.store(mute, std::memory_order_release);
  return 1;
}

int32_t CWaveOut::GetMute() const { return muted_.load(std::memory_order_acquire); }

int32_t CWaveOut::GetBufferLevel() const {
  std::lock_guard<std::mutex> hold(bufferLock_);
  return ring_ ? ring_->GetPercent() : 0;
}

bool CWaveOut::OpenDevice() {
  std::lock_guard<std::mutex> hold(deviceLock_);
  if (platform::SoundDevice::Query(format_) != kSoundOk) return false;
  completions_.Clear();
  if (device_.Open(format_, &completions_) != kSoundOk) return false;
  // The level and mute are the device's before the feeder, which needs this
  // lock, can hand it the first piece: sound written while the device was
  // opening never plays at the device's own level.
  device_.SetVolume(muted_.load(std::memory_order_acquire) ? 0 : volume_.load(std::memory_order_acquire));
  headers_ = std::make_unique<platform::WaveHeader[]>(kWaveHeaderCount);
  nextHeader_ = 0;
  return true;
}

int32_t CWaveOut::Run() {
  if (!OpenDevice()) {
    state_.store(0, std::memory_order_release);
    return 1;
  }
  state_.store(2, std::memory_order_release);
  while (CQmThread::Pause(1)) {
    platform::DeviceMessage message;
    if (!completions_.Take(&message) || message.code != platform::kWaveOutDone) continue;
    std::lock_guard<std::mutex> hold(deviceLock_);
    if (device_.IsOpen()) device_.Unprepare(message.header);
  }
  state_.store(0, std::memory_order_release);
  return 1;
}

void CWaveOut::FeedLoop() {
  while (!feederStop_.WaitFor(1)) {
    std::lock_guard<std::mutex> device(deviceLock_);
    if (!headers_) continue;
    // Still with the device: nothing this pass.
    if (headers_[nextHeader_].flags.load() & kWaveHeaderPrepared) continue;
    // The entry stays queued while the device copies it, so no Put or Clear
    // can touch its bytes meanwhile; it is taken off only then.
    std::lock_guard<std::mutex> buffer(bufferLock_);
    if (!ring_) continue;
    media::BufferChunk chunk;
    if (!ring_->Get(&chunk, 0, nullptr, 0)) continue;
    QueueHeader(chunk);
    ring_->Get(&chunk, 1, nullptr, 0);
  }
}

void CWaveOut::QueueHeader(const media::BufferChunk& chunk) {
  platform::WaveHeader& header = headers_[nextHeader_];
  header.data = chunk.data;
  header.length = static_cast<uint32_t>(chunk.length);
  header.flags.store(0);
  if (!device_.IsOpen()) {
    nextHeader_ = (nextHeader_ + 1) % kWaveHeaderCount;
    return;
  }
  if (device_.Prepare(&header) == kSoundOk && device_.Write(&header) == kSoundOk) {
    nextHeader_ = (nextHeader_ + 1) % kWaveHeaderCount;
    return;
  }
  // The piece is dropped; a header left prepared would never come back and
  // would stop the sound for good.
  device_.Unprepare(&header);
  header.flags.store(0);
}

void CWaveOut::StopFeeder() {
  feederStop_.Set();
  if (feederThread_.joinable()) feederThread_.join();
}

void CWaveOut::UnprepareHeaders() {
  for (int i = 0; i < kWaveHeaderCount; ++i) {
    std::lock_guard<std::mutex> hold(deviceLock_);
    if (headers_ && device_.IsOpen()) device_.Unprepare(&headers_[i]);
  }
}

void CWaveOut::FreeBuffers() {
  std::lock_guard<std::mutex> hold(bufferLock_);
  if (ring_) ring_->Clear();
  ring_.reset();
  staging_.clear();
  staged_ = 0;
}

void CWaveOut::Stop() {
  std::lock_guard<std::mutex> life(lifeLock_);
  StopFeeder();
  // Joined, not only waited for: the body uses the device and the headers.
  CQmThread::StopAndJoin();
  UnprepareHeaders();
  {
    std::lock_guard<std::mutex> hold(deviceLock_);
    if (device_.IsOpen()) {
      device_.Reset();
      device_.Close();
    }
  }
  FreeBuffers();
  {
    std::lock_guard<std::mutex> hold(deviceLock_);
    headers_.reset();
  }
  completions_.Clear();
  state_.store(0, std::memory_order_release);
}

int32_t StartMmTimer() { return 1; }

void StopMmTimer() {}

}  // namespace player
