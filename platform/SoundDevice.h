// The sound output device, on SDL2 audio, in the model of the system's
// wave-out device: the caller prepares headers, writes them, and gets each
// one back through a completion message posted to a queue that its own
// thread reads. Written bytes are copied into the device at once, so a header
// may point into memory that is reused as soon as Write returns; the header
// itself counts as in flight until its bytes have been handed to the sound
// system, and comes back marked done.
//
// Volume is applied in software to each sample as it leaves, so a change is
// heard within one device period. One thread opens and closes a device; any
// thread may call the other operations on an open device.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

// A PCM format as the system's wave format record describes it.
struct WaveFormat {
  uint16_t formatTag = 1;  // PCM
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraBytes = 0;
};

// Header flags, as the system's wave headers carry them.
constexpr uint32_t kWaveHeaderDone = 0x01;
constexpr uint32_t kWaveHeaderPrepared = 0x02;
constexpr uint32_t kWaveHeaderInQueue = 0x10;

struct WaveHeader {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  std::atomic<uint32_t> flags{0};  // the device changes them while the header is in flight
};

// Results, in the system's codes.
constexpr int kSoundOk = 0;
constexpr int kSoundError = 1;
constexpr int kSoundBadDevice = 2;
constexpr int kSoundNotOpen = 5;
constexpr int kSoundBadFormat = 32;
constexpr int kSoundStillPlaying = 33;
constexpr int kSoundUnprepared = 34;

// The code of the message that returns a written header.
constexpr uint32_t kWaveOutDone = 0x3BD;

struct DeviceMessage {
  uint32_t code = 0;
  WaveHeader* header = nullptr;
};

// A thread's own message queue. Any thread posts; the owner takes.
class DeviceMessageQueue {
 public:
  void Post(const DeviceMessage& message);
  // The oldest message, removed; false when there is none.
  bool Take(DeviceMessage* out);
  void Clear();

 private:
  std::mutex mutex_;
  std::deque<DeviceMessage> messages_;  // guarded by mutex_
};

class SoundDevice {
 public:
  SoundDevice();
  ~SoundDevice();
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  // Whether a device would take the format (16-bit PCM, 1 or 2 channels);
  // opens nothing.
  static int Query(const WaveFormat& format);

  // Opens the default output and starts it playing; completions go to the
  // queue, which must outlive the open device.
  int Open(const WaveFormat& format, DeviceMessageQueue* completions);
  // Fails with kSoundStillPlaying while headers are in flight (Reset first).
  int Close();
  bool IsOpen() const;

  int Prepare(WaveHeader* header);
  // Fails with kSoundStillPlaying while the header is in flight.
  int Unprepare(WaveHeader* header);
  // Queues a copy of the header's bytes; the header is in flight until done.
  int Write(WaveHeader* header);
  int Pause();
  int Restart();
  // Drops every byte not yet played and returns every header in flight.
  int Reset();
  // Low 16 bits the left level, high 16 bits the right, 0xFFFF unchanged;
  // mono output uses the left level.
  int SetVolume(uint32_t volume);

  // Applies the volume to 16-bit samples in place: each sample times its
  // level / 65535, truncated toward 0.
  static void ApplyVolume(int16_t* samples, size_t count, int channels, uint32_t volume);

 private:
  struct Piece {
    std::vector<uint8_t> bytes;
    size_t played = 0;
    WaveHeader* header = nullptr;
  };

  static void Callback(void* self, uint8_t* stream, int len);
  void Fill(uint8_t* stream, int len);
  // Marks the header done and posts it back; fifoLock_ held.
  void Complete(WaveHeader* header);

  std::atomic<uint32_t> device_{0};  // SDL device id, 0 when closed
  int channels_ = 0;                 // set while the device is closed
  std::atomic<uint32_t> volume_{0xFFFFFFFFu};

  std::mutex fifoLock_;           // guards the fields below; taken by the sound system's thread
  std::deque<Piece> fifo_;        // written bytes not yet played, in order
  DeviceMessageQueue* completions_ = nullptr;
};

}  // namespace platform
