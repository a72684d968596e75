#include "platform/SoundDevice.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// SDL's audio subsystem starts once for the process and stays up: every
// start and end of it costs memory that SDL keeps. A start that fails (no
// sound system) is tried again by the next open.
bool StartSdlAudio() {
  static std::mutex lock;
  static bool started = false;
  std::lock_guard<std::mutex> hold(lock);
  if (!started) {
    // SDL's own handlers would take SIGINT and SIGTERM for an event queue
    // that nobody reads: the program ends on those signals itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  return started;
}

// SDL keeps an error text per thread that it never frees for threads it did
// not create; the device's callers are such threads.
struct SdlThreadState {
  ~SdlThreadState() { SDL_TLSCleanup(); }
};

// About 16 ms per device period: short enough that three pieces in flight
// never run dry at 8 kHz mono.
uint16_t PeriodSamples(uint32_t rate) {
  // The smallest power of two from 64 to 4096 that lasts at least 1/64 second: 8000 Hz gives 128
  // (16 ms), 44100 Hz gives 1024 (about 23 ms).
  uint16_t samples = 64;
  while (samples < 4096 && samples * 64u < rate) samples = static_cast<uint16_t>(samples * 2);
  return samples;
}

}  // namespace

void DeviceMessageQueue::Post(const DeviceMessage& message) {
  std::lock_guard<std::mutex> hold(mutex_);
  messages_.push_back(message);
}

// Does not wait; when the queue is empty, *out is left as it was.
bool DeviceMessageQueue::Take(DeviceMessage* out) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (messages_.empty()) return false;
  *out = messages_.front();
  messages_.pop_front();
  return true;
}

void DeviceMessageQueue::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  messages_.clear();
}

SoundDevice::SoundDevice() = default;

// Reset comes first because Close refuses while pieces are queued. It posts completions, so the
// message queue must still exist here.
SoundDevice::~SoundDevice() {
  if (IsOpen()) {
    Reset();
    Close();
  }
}

int SoundDevice::Query(const WaveFormat& format) {
  // blockAlign must be 2 for mono and 4 for stereo; avgBytesPerSec and extraBytes are not looked
  // at.
  if (format.formatTag != 1 || format.bitsPerSample != 16 || (format.channels != 1 && format.channels != 2) ||
      format.samplesPerSec == 0 || format.blockAlign != format.channels * 2)
    return kSoundBadFormat;
  return kSoundOk;
}

bool SoundDevice::IsOpen() const { return device_.load(std::memory_order_acquire) != 0; }

int SoundDevice::Open(const WaveFormat& format, DeviceMessageQueue* completions) {
  // Declared first so that its destructor runs after the SDL calls on every return path.
  const SdlThreadState cleanup;
  if (IsOpen()) return kSoundError;
  if (const int rc = Query(format); rc != kSoundOk) return rc;
  if (!StartSdlAudio()) return kSoundBadDevice;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(format.samplesPerSec);
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<uint8_t>(format.channels);
  want.samples = PeriodSamples(format.samplesPerSec);
  want.callback = &SoundDevice::Callback;
  want.userdata = this;
  {
    // The queue and the channel count are set before SDL gets the callback, so Fill never sees
    // values from an earlier opening.
    std::lock_guard<std::mutex> hold(fifoLock_);
    fifo_.clear();
    completions_ = completions;
  }
  channels_ = format.channels;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware plays.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) return kSoundBadDevice;
  // Stored with release after the setup above, so a thread that reads the id with acquire also
  // sees that setup.
  device_.store(id, std::memory_order_release);
  SDL_PauseAudioDevice(id, 0);
  return kSoundOk;
}

int SoundDevice::Close() {
  const uint32_t id = device_.load(std::memory_order_acquire);
  if (id == 0) return kSoundNotOpen;
  {
    // The lock must end with this block: SDL_CloseAudioDevice waits for SDL's thread, which may
    // itself be waiting for fifoLock_ in Fill.
    std::lock_guard<std::mutex> hold(fifoLock_);
    if (!fifo_.empty()) return kSoundStillPlaying;
  }
  // Ends SDL's thread: no callback runs after this.
  const SdlThreadState cleanup;
  SDL_CloseAudioDevice(id);
  device_.store(0, std::memory_order_release);
  {
    std::lock_guard<std::mutex> hold(fifoLock_);
    completions_ = nullptr;
  }
  return kSoundOk;
}

int SoundDevice::Prepare(WaveHeader* header) {
  if (!IsOpen()) return kSoundNotOpen;
  if (header == nullptr) return kSoundError;
  // Flags change by atomic or/and, so an update made by the device's thread at the same moment is
  // not lost.
  header->flags.fetch_or(kWaveHeaderPrepared);
  return kSoundOk;
}

int SoundDevice::Unprepare(WaveHeader* header) {
  if (!IsOpen()) return kSoundNotOpen;
  if (header == nullptr) return kSoundError;
  if (header->flags.load() & kWaveHeaderInQueue) return kSoundStillPlaying;
  header->flags.fetch_and(~kWaveHeaderPrepared);
  return kSoundOk;
}

int SoundDevice::Write(WaveHeader* header) {
  if (!IsOpen()) return kSoundNotOpen;
  if (header == nullptr) return kSoundError;
  const uint32_t flags = header->flags.load();
  if (!(flags & kWaveHeaderPrepared)) return kSoundUnprepared;
  if (flags & kWaveHeaderInQueue) return kSoundStillPlaying;
  Piece piece;
  piece.header = header;
  if (header->length > 0) {
    if (header->data == nullptr) return kSoundError;
    piece.bytes.assign(header->data, header->data + header->length);
  }
  // The bytes were copied before taking the lock, so SDL's thread does not wait for that copy. The
  // flags change under it, so Fill cannot complete the header before it is marked as queued.
  std::lock_guard<std::mutex> hold(fifoLock_);
  header->flags.fetch_and(~kWaveHeaderDone);
  if (piece.bytes.empty()) {
    // Nothing to play: it comes back at once.
    Complete(header);
    return kSoundOk;
  }
  header->flags.fetch_or(kWaveHeaderInQueue);
  fifo_.push_back(std::move(piece));
  return kSoundOk;
}

int SoundDevice::Pause() {
  const uint32_t id = device_.load(std::memory_order_acquire);
  if (id == 0) return kSoundNotOpen;
  // Queued pieces and their positions stay, so their headers remain in flight and Restart goes on
  // from the same byte.
  SDL_PauseAudioDevice(id, 1);
  return kSoundOk;
}

int SoundDevice::Restart() {
  const uint32_t id = device_.load(std::memory_order_acquire);
  if (id == 0) return kSoundNotOpen;
  SDL_PauseAudioDevice(id, 0);
  return kSoundOk;
}

// Returns headers oldest first, including one that is partly played. The device is not paused or
// closed, so new pieces can be written right after.
int SoundDevice::Reset() {
  if (!IsOpen()) return kSoundNotOpen;
  std::lock_guard<std::mutex> hold(fifoLock_);
  for (Piece& piece : fifo_) Complete(piece.header);
  fifo_.clear();
  return kSoundOk;
}

int SoundDevice::SetVolume(uint32_t volume) {
  if (!IsOpen()) return kSoundNotOpen;
  // Relaxed order is enough because no other data depends on this value. It is kept across Close
  // and Open.
  volume_.store(volume, std::memory_order_relaxed);
  return kSoundOk;
}

void SoundDevice::ApplyVolume(int16_t* samples, size_t count, int channels, uint32_t volume) {
  const int32_t left = static_cast<int32_t>(volume & 0xFFFF);
  const int32_t right = channels == 2 ? static_cast<int32_t>(volume >> 16) : left;
  if (left == 0xFFFF && right == 0xFFFF) return;
  for (size_t i = 0; i < count; ++i) {
    const int32_t level = (channels == 2 && (i & 1)) ? right : left;
    // The product fits in 32 bits even at -32768 * 65535. With volume 0x80004000 the left level is
    // 0x4000, so a left sample of 10000 becomes 2500.
    samples[i] = static_cast<int16_t>(samples[i] * level / 0xFFFF);
  }
}

void SoundDevice::Complete(WaveHeader* header) {
  // Both flag changes come before the post, so the thread that takes the message can unprepare or
  // rewrite the header at once.
  header->flags.fetch_and(~kWaveHeaderInQueue);
  header->flags.fetch_or(kWaveHeaderDone);
  if (completions_ != nullptr) completions_->Post({kWaveOutDone, header});
}

void SoundDevice::Callback(void* self, uint8_t* stream, int len) { static_cast<SoundDevice*>(self)->Fill(stream, len); }

void SoundDevice::Fill(uint8_t* stream, int len) {
  size_t filled = 0;
  const size_t want = static_cast<size_t>(len);
  {
    std::lock_guard<std::mutex> hold(fifoLock_);
    // One call may use several pieces and one piece may last several calls: for 512 bytes, pieces
    // of 300 and 400 give 300 and 212, and the second stays queued with played at 212.
    while (filled < want && !fifo_.empty()) {
      Piece& piece = fifo_.front();
      const size_t n = std::min(want - filled, piece.bytes.size() - piece.played);
      std::memcpy(stream + filled, piece.bytes.data() + piece.played, n);
      filled += n;
      piece.played += n;
      if (piece.played == piece.bytes.size()) {
        // Must come before pop_front, which destroys the piece that this reference names.
        Complete(piece.header);
        fifo_.pop_front();
      }
    }
  }
  // An empty queue plays silence; nothing is invented in its place.
  if (filled < want) std::memset(stream + filled, 0, want - filled);
  // Only the copied bytes are scaled, since silence needs no volume, and it happens after the lock
  // is released so that writers do not wait for it.
  ApplyVolume(reinterpret_cast<int16_t*>(stream), filled / 2, channels_, volume_.load(std::memory_order_relaxed));
}

}  // namespace platform
