// CWaveOut: plays the decoded sound of one channel on the sound device. The
// player sets the PCM format when a source opens and hands it blocks of
// 16-bit PCM from the engine's audio thread; the blocks are cut into pieces
// of at most 8320 bytes in a 1 MiB ring, a feeder thread hands one piece at a
// time to one of three device headers, and the output thread (this object's
// own thread) owns the device and takes back the returned headers. The device
// opens with the first block after a stop and closes at Stop.
//
// Threads: the engine's audio thread calls Start, Write, GetBufferLevel and
// Reset; the engine thread Pause, Resume, Reset and the mute calls; the UI
// thread SetFormat, the volume and mute calls and Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/base/Buffer.h"
#include "media/base/QmThread.h"
#include "platform/Event.h"
#include "platform/SoundDevice.h"

namespace player {

constexpr uint32_t kWaveRingBytes = 0x100000;
constexpr int kWavePieceBytes = 8320;
constexpr int kWaveHeaderCount = 3;
constexpr uint32_t kWaveInitialVolume = 0x00008000;

class CWaveOut : public media::CQmThread {
 public:
  CWaveOut();
  ~CWaveOut() override;

  // The output thread: opens the device, then takes back returned headers.
  int32_t Run() override;
  // Opens the output when it is stopped: 1 when it started, 0 otherwise
  // (already running or opening, or a stop under way).
  virtual int32_t Start();
  // Ends both threads, closes the device and frees the ring; a later Start
  // opens everything again.
  virtual void Stop();
  virtual int32_t Pause();
  virtual int32_t Resume();
  virtual int32_t Open();

  // Stores the format with its block alignment and byte rate derived; used
  // at the next device open. Returns 1.
  int32_t SetFormat(const platform::WaveFormat& format);
  platform::WaveFormat GetFormat() const;
  // Queues the PCM in pieces of at most 8320 bytes: 0 without a ring, else 1.
  int32_t Write(const uint8_t* pcm, int bytes);
  // Drops the queued sound; pieces already with the device play out. Returns 1.
  int32_t Reset();
  // level 0..65535 on both channels; 1, or 0 without a device or when the
  // device refuses it. Stored either way, and held back while muted.
  int32_t SetVolume(int level);
  int32_t GetVolume() const;
  // 1, or 0 when the device refuses; any non-zero `on` mutes.
  int32_t SetMute(int on);
  int32_t GetMute() const;
  // The ring's fill level in percent, 0 without a ring.
  int32_t GetBufferLevel() const;
  // 0 stopped, 1 opening, 2 running.
  int32_t GetState() const { return state_.load(std::memory_order_acquire); }

 private:
  bool OpenDevice();
  void FeedLoop();
  void QueueHeader(const media::BufferChunk& chunk);
  void StopFeeder();
  void UnprepareHeaders();
  void FreeBuffers();

  // Serialises Start/Open with Stop, so that no open runs into a stop.
  std::mutex lifeLock_;

  std::thread feederThread_;     // started and joined under lifeLock_
  platform::Event feederStop_;

  mutable std::mutex deviceLock_;  // guards the fields below
  platform::SoundDevice device_;
  std::unique_ptr<platform::WaveHeader[]> headers_;
  int nextHeader_ = 0;
  platform::WaveFormat format_;

  // The output thread's message queue; the device posts returned headers to it.
  platform::DeviceMessageQueue completions_;

  mutable std::mutex bufferLock_;  // guards the fields below; the ring has its own lock as well
  std::unique_ptr<media::CBuffer> ring_;
  std::vector<uint8_t> staging_;
  int staged_ = 0;

  std::atomic<uint32_t> volume_{kWaveInitialVolume};
  std::atomic<int32_t> muted_{0};
  std::atomic<int32_t> state_{0};
};

// Kept for the player's life in place of the system's 1 ms timer resolution,
// which this system's waits do not need: the pair does no work.
int32_t StartMmTimer();
void StopMmTimer();

}  // namespace player
