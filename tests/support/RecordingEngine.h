// A test engine: CQmFrameProcCore whose hooks record every call, with the
// engine's fetch open to tests and an optional recording-file source whose
// SetPosition fails a given number of times; and the recordings it plays,
// laid by PvfBuilder from the committed streams.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/engine/QmFrameProcCore.h"
#include "media/source/QmDiskParser.h"
#include "media/source/QmPVFParser.h"
#include "support/PvfBuilder.h"

namespace testsupport {

// What a picture or sound block of a channel at a time must hold.
using ContentKey = std::pair<int, uint64_t>;  // channel, timestamp in µs
using ContentSums = std::map<ContentKey, uint64_t>;

// A recording for the engine's tests and where each of its records lies.
struct EngineRecording {
  std::string path;  // empty when the file could not be written
  std::vector<LaidRecord> records;  // in file order
  uint32_t startSeconds = 0;        // second of the first video key frame
  uint32_t endSeconds = 0;          // second of the last video key frame
  // Checksums (Checksum, H264Reference.h) of the reference decode: libavcodec
  // for every picture of every channel, decoded in file order; for voice
  // recordings, libavcodec's IMA ADPCM for every sound block.
  ContentSums pictureSums;
  ContentSums soundSums;

  std::vector<FixtureFrame> Video(int channel) const;  // in file order
  std::vector<FixtureFrame> Keys(int channel) const;
};

// Four channels of 352x240 at 25 pictures per second, three seconds with a key
// frame every second, laid `repeat` times back to back; AAC on channel 0. Each
// channel shows its own content, and channel c's pictures lie c x 9 ms after
// channel 0's, so that neither pictures nor times of two channels are alike.
RecordingPlan FourChannelPlan(int repeat = 1);
constexpr uint32_t kChannelStaggerUs = 9000;

// Lays the plan's pictures and sound and, with data, one data frame of
// channel 0 half a second into every second of the pictures, holding two
// records: type 1 with the second's number, type 2 with four bytes. `damage`
// may change the frames before they are laid.
EngineRecording WriteEngineRecording(const std::string& path, const RecordingPlan& plan, bool data = true,
                                     const std::function<void(std::vector<FixtureFrame>&)>& damage = nullptr);

// A recording-file source whose SetPosition fails while failures remain.
class FlakyPvfParser : public media::CQmPVFParser {
 public:
  std::atomic<int> failures{0};
  std::atomic<int> calls{0};
  std::atomic<int64_t> successAt{0};  // steady-clock ticks of the last successful call
  int SetPosition(uint32_t unit) override {
    calls.fetch_add(1);
    if (failures.load() > 0) {
      failures.fetch_sub(1);
      return 0;
    }
    const int r = CQmPVFParser::SetPosition(unit);
    if (r) successAt = std::chrono::steady_clock::now().time_since_epoch().count();
    return r;
  }
};

class RecordingEngine : public media::CQmFrameProcCore {
 public:
  struct Picture {
    int64_t atMs;
    int channel;
    uint64_t ts;
    int width;
    int height;
    bool blank;
    int allBlank;
    int state;     // play state when shown
    uint64_t sum;  // Checksum of the I420 picture; 0 for a blank
    uint32_t generation;  // applied-command count when shown
  };
  struct Sound {
    int64_t atMs;
    int channel;
    uint64_t ts;
    int bytes;
    int state;     // play state when played
    uint64_t sum;  // Checksum of the PCM
    uint32_t generation;  // applied-command count when played
  };
  // What each applied command made, as the engine thread's tick after it saw.
  struct Generation {
    uint32_t generation;
    int state;
    int previous;
    int64_t resetTimeUs;  // channel 0's
    double speed;
    int64_t atMs;
  };
  struct Record {
    int64_t atMs;
    uint64_t ts;  // the data frame's time
    std::vector<uint8_t> bytes;
  };
  struct Message {
    int code;
    std::array<uint8_t, media::kEngineMessagePayloadSize> payload;
  };

  // full: decoders and output threads run; otherwise the test fetches itself.
  explicit RecordingEngine(bool full = true);
  ~RecordingEngine() override { StopEngine(); }

  using media::CQmFrameProcCore::GetPendingCommand;
  using media::CQmFrameProcCore::GetPreviousState;
  using media::CQmFrameProcCore::ActiveSource;
  using media::CQmFrameProcCore::AppliedCommandCount;

  // Fetches the next frame of a channel as a decoder would, copies its
  // header, and hands it back at once. 1 with a frame.
  int FetchOne(int channel, int kind, media::FrameHeader* header);

  // Uses the flaky source for recording files from the next open on.
  void UseFlakySource(bool on) { flaky_.store(on); }
  FlakyPvfParser& Flaky() { return flakySource_; }
  // Uses a disk source of the test's own for disks from the next open on
  // (to put a fake device behind it).
  void UseTestDisk(bool on) { testDisk_.store(on); }
  media::CQmDiskParser& TestDisk() { return testDiskSource_; }

  // Posts a message from inside the message hook when this code arrives.
  void SetEchoCode(int code) { echoCode_.store(code); }

  std::vector<Message> Messages() const;
  std::vector<Picture> Pictures() const;
  std::vector<Sound> Sounds() const;
  std::vector<Record> Records() const;
  std::vector<Generation> Generations() const;
  int PauseAudioCalls() const { return pauseAudio_.load(); }
  int ResumeAudioCalls() const { return resumeAudio_.load(); }
  int FlushAudioCalls() const { return flushAudio_.load(); }
  int Ticks() const { return ticks_.load(); }
  void ClearRecords();
  int64_t SinceStartMs() const;

  // Waits until cond holds, checking every few milliseconds.
  static bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 20000);

 protected:
  media::CQmFileParser* SourceForMode(int32_t mode) override;
  int32_t OnMessage(int code, const void* payload) override;
  int32_t OnTick() override;
  int32_t FlushAudioOut() override;
  int32_t PauseAudioOut() override;
  int32_t ResumeAudioOut() override;
  int32_t OnAudioOut(int channel, const uint8_t* pcm, int bytes) override;
  int32_t OnVideoFrame(int channel, uint64_t timestampUs, const uint8_t* picture, int width, int height,
                       int allBlank) override;
  int32_t OnDataRecord(int channel, const uint8_t* record, int bytes) override;
  int32_t OnAudioFrame(int channel, const uint8_t* pcm, int bytes, const media::FrameHeader* header) override;

 private:
  FlakyPvfParser flakySource_;
  std::atomic<bool> flaky_{false};
  media::CQmDiskParser testDiskSource_;
  std::atomic<bool> testDisk_{false};
  std::atomic<int> echoCode_{0};
  std::atomic<int> pauseAudio_{0}, resumeAudio_{0}, flushAudio_{0}, ticks_{0};
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  mutable std::mutex mutex_;
  std::vector<Message> messages_;  // guarded by mutex_
  std::vector<Picture> pictures_;  // guarded by mutex_
  std::vector<Sound> sounds_;      // guarded by mutex_
  std::vector<Record> records_;    // guarded by mutex_
  std::vector<Generation> generations_;  // guarded by mutex_
};

// The pictures (blanks left out) or sounds whose content is not the
// reference's for their channel and time, each described on a line.
std::vector<std::string> ContentMismatches(const std::vector<RecordingEngine::Picture>& pictures,
                                           const ContentSums& reference);
std::vector<std::string> ContentMismatches(const std::vector<RecordingEngine::Sound>& sounds,
                                           const ContentSums& reference);

}  // namespace testsupport
