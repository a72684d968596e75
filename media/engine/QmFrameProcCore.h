// CQmFrameProcCore: the media engine. It owns one source object of each kind
// and makes one of them active, creates the per-channel video and audio
// decoder threads for it, runs its engine thread (the 100 ms loop that
// applies play commands) and four output threads (render, video sync, audio,
// data) that pace decoded pictures, sound and data records against one clock,
// and delivers its messages in order on its own message thread.
//
// The owner (the player) derives from it and overrides the hooks (On*,
// *AudioOut). Hooks run on the engine's threads: OnMessage on the message
// thread, OnTick and the audio-output controls on the engine thread,
// OnVideoFrame / OnChannelState / OnFrameShown on the render thread,
// OnAudioOut / OnAudioFrame on the audio thread, OnDataRecord on the data
// thread. No engine lock is held around a hook, except the decoded-ring lock
// around OnVideoFrame of a decoded picture and around OnFrameShown: both are
// handed a pointer into a decoder's ring, and only that lock keeps the slot
// from being released, rewritten or reallocated while the hook reads it.
//
// Opening, closing, play commands, seeks and getters are called from one
// controlling thread (the UI thread). Getters read shared words without a lock.
//
// Lock order: an audio decoder's lock -> frame-fetch lock -> the source's
// cursor lock -> its map lock -> a frame index's lock; clock lock -> a decoder
// ring's lock; decoded-ring lock -> a decoder ring's lock -> (the player's)
// video window locks; decoded-ring lock -> audio gate -> end lock (a command
// changing the state). The engine takes no decoder lock while it holds the
// frame-fetch lock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/DecoderSlot.h"
#include "media/base/EngineTypes.h"
#include "media/base/FrameHeader.h"
#include "media/net/QmNetParser.h"
#include "media/source/QmDiskParser.h"
#include "media/source/QmPVFParser.h"
#include "media/base/QmThread.h"
#include "media/decode/QmThreadADec.h"
#include "media/decode/QmThreadVDec.h"
#include "media/write/QmRecorder.h"
#include "platform/Event.h"

namespace media {

class CQmFileParser;

class CQmFrameProcCore : public CQmThread {
 public:
  // Parts of the engine that tests may leave out, so that they can drive the
  // frame fetch themselves. The player keeps the defaults.
  struct Options {
    bool startDecoders = true;
    bool startOutputThreads = true;
  };

  CQmFrameProcCore();
  ~CQmFrameProcCore() override;

  // The engine thread body.
  int32_t Run() override;

  // ---- export and recording ----
  // The export thread's body: reads the range in chunks and queues the kept
  // frames to the recorder, which finishes the file when the thread ends.
  virtual int32_t RunExport();
  virtual int32_t StartRecord(const char* path, int channel, int format, int noAudio);
  virtual int32_t StopRecord(int channel);
  virtual int32_t StopAllRecord();
  virtual int32_t ReadFrame(int channel, int kind, int index, int* payloadLength, uint8_t** payload,
                            uint8_t* header);
  // Exports units [firstUnit, lastUnit) of the source being played into a
  // new recording file (path: UTF-8); a first unit after the last wraps round
  // the end of the source, equal units export all of it. 1 when the export
  // runs; 0 without a source, while another export or a recording of what
  // is shown runs, or when the recorder cannot be opened. Progress and end come as
  // ENGINE_MSG_RECORD_PROGRESS messages (100 done, -1 failed).
  virtual int32_t StartExport(uint64_t firstUnit, uint64_t lastUnit, const char* path, int singleFile, int noAudio);
  virtual int32_t Export(const char* source, const char* path, int64_t from, int64_t to, int channelMask,
                         int singleFile, int noAudio);
  // Ends the export after its current chunk; the file written so far is
  // finished, without a final progress message.
  virtual int32_t StopExport();

  // ---- hooks (the engine's own bodies do nothing) ----
  virtual int32_t OnMessage(int code, const void* payload);
  virtual int32_t OnTick();
  virtual int32_t GetAudioOutLevel();
  virtual int32_t FlushAudioOut();
  virtual int32_t PauseAudioOut();
  virtual int32_t ResumeAudioOut();
  virtual int32_t OnAudioOut(int channel, const uint8_t* pcm, int bytes);
  virtual int32_t OnVideoFrame(int channel, uint64_t timestampUs, const uint8_t* picture, int width, int height,
                               int allBlank);
  virtual int32_t OnChannelState(int channel, int hasPicture);
  virtual int32_t GetFileChannelMasks(const char* path, int* masks);
  virtual int32_t GetFileTimeRange(const char* path, int* start, int* end);
  virtual int32_t QueueGpsDistance(const char* path, int from, int to);
  virtual int32_t OnDataRecord(int channel, const uint8_t* record, int bytes);
  virtual int32_t OnFrameShown(int zero, const uint8_t* picture, int bytes, const FrameHeader* header);
  virtual int32_t OnAudioFrame(int channel, const uint8_t* pcm, int bytes, const FrameHeader* header);

  // ---- opening and closing (UI thread) ----
  // 1 when the source opened and the engine thread runs; 0 otherwise, with
  // the source closed. A previous source is closed first.
  int32_t OpenFile(const std::string& path, int isDisk);
  // Why the last disk open failed at opening the device, in a plain sentence
  // (empty when it did not): a device this user may not read, for one.
  std::string LastDiskOpenError() const { return diskSource_.LastOpenError(); }
  // Connects to a recorder (host: name or address, port 1..65535; texts
  // UTF-8) and plays its live stream. The password is handed to the network
  // source, which keeps it only while the session needs it.
  int32_t OpenNetwork(const std::string& host, int port, const std::string& user, const std::string& password);
  int32_t Close();

  // The recorder that exports and the player's AVI recording write through.
  CQmRecorder& GetRecorder() { return recorder_; }
  // The export lock: held by the export thread around each chunk, and by the
  // player around its recording hooks and still capture.
  std::recursive_mutex& ExportLock() { return exportLock_; }
  bool IsExporting() const { return exportSource_.load() != nullptr; }

  // ---- getters (any thread, no lock) ----
  int32_t IsOpen() const;
  int32_t GetSourceMode() const { return sourceMode_.load(); }
  std::string GetSourcePath() const;
  std::string GetOemName() const;
  uint64_t GetSourceSize() const;
  int32_t GetActiveChannelCount() const;
  int32_t GetVideoChannelCount() const;
  int32_t GetAudioChannelCount() const;
  int32_t GetVideoChannelMask() const;
  int32_t GetAudioChannelMask() const;
  int32_t GetAudioCodec() const;
  int64_t GetStartTime() const;
  int64_t GetEndTime() const;
  int64_t GetStartUnit() const;
  int64_t GetEndUnit() const;
  int32_t GetTimeZoneOffset() const { return timeZoneOffset_.load(); }
  int64_t GetCurrentUnit();
  int64_t GetPlayTime();
  int32_t GetPlayState() const { return playState_.load(); }
  double GetSpeed() const { return speed_.load(); }
  int32_t GetRepeat() const { return repeat_.load(); }

  // ---- setters ----
  int32_t SetVideoOutput(int decoderKind, int pixelFormat);
  int32_t SetExportFrameLog(int on);
  int32_t SetRepeat(int on);
  int32_t SetAutoPlayAfterSeek(int on);
  int32_t SetFrameRepeatCheck(int on);

  // ---- play commands (UI thread; 1 accepted, 0 refused) ----
  int32_t Play();
  int32_t Pause();
  int32_t PlayReverse();
  int32_t FastForward(double speed);
  int32_t FastReverse(double speed);
  int32_t StepForward();
  int32_t StepBackward();
  int32_t SeekToPosition(int64_t unitOffset);
  int32_t SeekToTime(int64_t seconds);

  // ---- recorder commands (UI thread; through the network source whatever
  // the source mode; 0 when it has no link) ----
  int32_t SendKey(int keyCode);
  int32_t SendLayout(int channelMask);
  // DVR_PLAY_* with its fast flag; after a command that moves the recorder's
  // playback, every channel waits again for a key frame.
  int32_t SendPlayCommand(int command, int fast);
  // The network source's link to its recorder (for the owner's status).
  CQmNetParser::Link GetNetworkLink() const { return netSource_.LinkState(); }

  // ---- messages ----
  int32_t PostEngineMessage(int code, const void* payload);
  // The callback handed to the sources and the recorder, with the engine as user.
  static int32_t SourceCallback(void* user, int code, const void* payload);

  // ---- the decoders' callbacks ----
  static int32_t FetchFrame(int channel, int kind, void* user, int* payloadLength, uint8_t** payload,
                            uint8_t* header);
  static void ReleaseFrame(void* user, const uint8_t* payload);

 protected:
  explicit CQmFrameProcCore(const Options& options);

  // The frame fetch behind FetchFrame; the caller holds the frame-fetch lock.
  int32_t FetchByState(int channel, int kind, int* payloadLength, uint8_t** payload, uint8_t* header);
  // For subclasses that fetch like a decoder (tests): takes the lock.
  int32_t FetchLocked(int channel, int kind, int* payloadLength, uint8_t** payload, uint8_t* header);
  void ReleaseLocked(const uint8_t* payload);
  int32_t GetPendingCommand() const { return pendingCommand_.load(); }
  int32_t GetPreviousState() const { return previousState_.load(); }
  CQmFileParser* ActiveSource() const { return activeSource_.load(); }
  // Counts the commands the engine thread has applied, so that an observer
  // can tell each application from the next.
  uint32_t AppliedCommandCount() const { return appliedCount_.load(); }
  // The reset time that the last applied command gave a channel.
  int64_t ChannelResetTime(int channel) const {
    return channel >= 0 && channel < kMaxChannels ? channels_[channel].resetTime.load() : 0;
  }
  // The timestamp of the data frame whose records OnDataRecord is handed.
  uint64_t DataRecordTime() const { return dataRecordTs_.load(); }
  // The engine's own source object for a source mode; null for the kinds
  // that this build has no source for. Tests substitute their own.
  virtual CQmFileParser* SourceForMode(int32_t mode);
  CQmNetParser& NetworkSource() { return netSource_; }
  // Ends every engine thread, closes the source and stops the message thread.
  // A subclass that overrides hooks calls it first in its destructor, so that
  // no engine thread calls a hook of a half-destroyed object.
  void StopEngine();

 private:
  // What a failed seek leaves for the engine thread to replay, of the same kind.
  enum class RetryKind { None, Position, Time, Restart };
  struct SeekRetry {
    RetryKind kind = RetryKind::None;
    int64_t argument = 0;  // unit offset (Position), seconds (Time), unit (Restart)
    int64_t target = 0;    // Restart only: the seek target
  };

  // One output thread, the stop event that ends it, and the wake-up that
  // ends its longer waits early (stop sets it too).
  struct OutputThread {
    std::thread thread;
    platform::Event stop;
    platform::Wake wake;
  };

  // Per-channel state, 16 entries; `channelArraysReady_` says whether the
  // arrays count as allocated (from attach to stop).
  struct ChannelState {
    std::atomic<int32_t> stepCounter{0};       // video-sync thread
    std::atomic<int32_t> reposition{0};        // engine thread sets, video-sync clears
    std::atomic<int64_t> resetTime{0};         // engine thread sets, video-sync reads
    int64_t baseTs = 0;                        // guarded by clockLock_
    int64_t baseMs = 0;                        // guarded by clockLock_
    std::atomic<int64_t> lastShownTs{0};       // render thread
    std::atomic<int32_t> repeatCount{0};       // render thread
    std::atomic<int32_t> blankShown{0};        // render thread
    std::atomic<int64_t> shownTs{0};           // render thread sets, video-sync reads: last picture shown
    // Render thread: the command generation and time of the first picture
    // the channel had to show under that command.
    std::atomic<uint32_t> firstGeneration{0};
    std::atomic<int64_t> firstTs{0};
    // Decoder threads set, video-sync reads: the command generation and the
    // time of the channel's last video frame fetched.
    std::atomic<uint32_t> fetchGeneration{0};
    std::atomic<int64_t> fetchTs{0};
  };

  void ResetState();
  bool AttachSource();
  int32_t FailOpen();
  void CreateVideoDecoders();
  void CreateAudioDecoders();
  void CreateChannelArrays();
  void FreeChannelArrays();
  void StopAll();
  void StopOutputThread(OutputThread& t);
  void DeleteDecoders();
  void CloseActiveSource();
  int32_t StartEngine();
  void MessageThreadProc();
  // A wait that ends at once when the engine stops (StopAll).
  void WaitMs(int64_t ms);

  // ---- play control (engine thread) ----
  void ApplyCommand(int32_t command);
  void RetrySeek(int64_t& autoPlayAt);
  void ResumeIdleDecoders();
  void ResetPlayRange();
  void RestartRange(uint32_t generation);
  int32_t SeekRangeStart(int64_t unit, int64_t target, uint32_t generation);
  void IssueCommand(int32_t command);
  // A command of the engine's own (the stop at the end, the pause after a
  // step or a search, the play after a restart) is decided on what was seen
  // under the command generation `generation` (AppliedCommandCount); it is
  // issued only while that generation is current and no command of the user
  // waits to be applied, so it never overrides one. True when issued.
  // `beforeIssue` runs just before, with the command lock held.
  bool IssueOwnCommand(int32_t command, uint32_t generation, bool speedToOne,
                       const std::function<void()>& beforeIssue = nullptr);
  bool OwnCommandAllowed(uint32_t generation);
  // The engine thread's side: takes the command that waits, if any.
  bool TakePendingCommand(int32_t* command, uint64_t* issue);
  void SetRetry(RetryKind kind, int64_t argument, int64_t target);
  int64_t ClearRetry();  // returns the retry delay to wait
  int64_t PlaybackUnit(CQmFileParser* src) const;
  bool TimeSeekPending(int64_t* seconds) const;
  bool PositionSeekPending() const;
  void CheckEndOfData();

  // ---- export ----
  int32_t OpenExportFile(const std::string& path, int audioCodec, uint64_t firstUnit, uint64_t lastUnit);
  // Walks the units of one chunk and queues the kept frames. `bytes` may run
  // past the `rangeUnits` units that are exported, to hold a frame that
  // starts in them. 1 when the chunk is done; -u to resume at its unit u; 0
  // when a frame starting in its first unit does not fit, with *needBytes
  // the bytes from the chunk's start that would hold it (0: none can).
  int64_t ExportChunk(const uint8_t* data, uint64_t bytes, uint64_t rangeUnits, int percent, uint64_t* needBytes);
  void StopExportThread();

  // ---- clock and output threads ----
  void ResetClock();
  void EstablishClock();  // clockLock_ held
  int32_t VideoLead(int channel, int state, uint64_t ts, int* lead);
  int32_t PausedLead(int channel, uint64_t ts, int* lead);
  void RenderThreadProc();
  void AudioThreadProc();
  void DataThreadProc();
  void SyncThreadProc();
  // What one video-sync pass found about how long it may sleep. While every
  // picture it looked at only waits for its due time, or, late, for being
  // shown, and nothing else was acted on, no pass decides differently before
  // the earliest such time unless something the pass read changes; each such
  // change wakes the thread (WakeWatchers, a picture in an empty ring, a
  // decoder suspending itself, a picture shown that a late one waits for).
  struct SyncWaitPlan {
    bool steady = true;
    int64_t dueMs = INT64_MAX;   // from now, the earliest time a pass may decide differently
    int32_t waitingShown = 0;    // channels whose late picture waits to be shown
    int64_t waitingTs[kMaxChannels] = {};  // those pictures' times
    void Due(int64_t ms) { dueMs = std::min(dueMs, ms); }
  };
  // The video-sync thread's wait after a pass whose own wait was `wait`:
  // true when the thread is to end.
  bool SyncWait(int wait, SyncWaitPlan& plan);
  // Wakes the video-sync and audio threads: something their decisions read
  // changed (a command, its speed or its state, the clock base, the end masks).
  void WakeWatchers();
  void CheckRangeEnd(int64_t seconds);
  int32_t CheckChannelLive(int channel, uint32_t generation);
  int32_t CheckNetworkLead(int channel, uint64_t ts, int lead);
  int32_t HandleTransition(int channel, int state, int previous, uint32_t generation);
  // Each of these acts only while the command generation it was decided
  // under is still current.
  int32_t PurgeByDirection(int channel, int state, int previous, uint32_t generation);
  // Whether the purge of a new direction drops a picture of this time.
  bool StaleByDirection(int channel, int state, int previous, uint64_t ts) const;
  void RepositionChannel(int channel, int state, int previous, uint32_t generation);
  // Run by ApplyCommand with endLock_ held, as the state changes.
  void ClearEndMasks(int state, int previous, int readingBefore);
  int32_t HoldForStep(int channel, int state, uint32_t generation);
  int32_t RestartAfterStop(int state, int previous, uint32_t generation);
  // The command generation with the state and the previous state it made.
  struct StateSnapshot {
    uint32_t generation;
    int32_t state;
    int32_t previous;
  };
  StateSnapshot Snapshot();
  // Updates channel bits of the at-end mask from a read made under `generation`.
  void MarkAtEnd(int32_t bits, bool atEnd, uint32_t generation);
  int32_t SyncChannel() const;
  int64_t NowMs() const { return clock_.ElapsedMs(); }
  // Hands the blank picture to the picture hook.
  void ShowBlank(int channel, const std::vector<uint8_t>& blank, int width, int height, int allBlank);
  void MakeBlankPicture(std::vector<uint8_t>& blank, int width, int height);
  // Releases the read slot of a channel's video ring under the decoded-ring
  // lock, unless a command has been applied since `generation`: then false.
  bool DropPicture(int channel, uint32_t generation);
  // Runs `act` under the decoded-ring lock while `generation` is still the
  // count of applied commands; false, without running it, once a newer
  // command is applied. A purge, drop, reposition or clear decided under one
  // command never acts on the next: the reset times and the reposition flags
  // change with the count under the same lock.
  template <class Act>
  bool UnderCommand(uint32_t generation, Act&& act) {
    std::lock_guard lock(decodedRingLock_);
    if (appliedCount_.load() != generation) return false;
    act();
    return true;
  }
  bool IsRecordedSource() const { return sourceMode_.load() != SOURCE_NETWORK; }

  // One render pass every this many milliseconds.
  static constexpr int kRenderPeriodMs = 33;
  // The longest sleep of the video-sync and audio threads while pictures or
  // sound flow: that of their idle polls.
  static constexpr int kLongestPollMs = 33;

  const Options options_;

  // ---- owned objects ----
  CQmStopwatch clock_;
  CQmPVFParser fileSource_;
  CQmDiskParser diskSource_;
  CQmNetParser netSource_;

  // ---- source state (written by the controlling thread while the engine
  // thread and its workers are stopped; read by them while they run) ----
  std::mutex sourceLock_;  // guards closing the previous source in the opens and the destructor
  std::atomic<CQmFileParser*> activeSource_{nullptr};
  std::atomic<int32_t> sourceMode_{SOURCE_FILE};
  std::string sourcePath_;  // controlling thread only
  std::atomic<int32_t> exportFrameLog_{0};
  int32_t activeChannelCount_ = 0;
  int32_t videoChannelCount_ = 0;
  int32_t audioChannelCount_ = 0;
  int32_t videoMask_ = 0;
  int32_t audioMask_ = 0;
  int32_t allChannelsMask_ = 0;
  std::atomic<int32_t> audioCodec_{AUDIO_CODEC_VOICE};
  int32_t decoderKind_ = 0;
  int32_t pixelFormat_ = 0;
  std::unique_ptr<CQmThreadVDec[]> videoDecoders_;
  std::unique_ptr<CQmThreadADec[]> audioDecoders_;
  std::atomic<bool> channelArraysReady_{false};
  std::array<ChannelState, kMaxChannels> channels_;

  // ---- threads ----
  OutputThread render_, sync_, audio_, data_;
  platform::Event abortWaits_;  // set by StopAll: ends every engine wait at once

  // ---- play state (shared words) ----
  std::atomic<int32_t> pendingCommand_{0};
  std::atomic<int32_t> appliedCommand_{0};
  std::atomic<int32_t> playState_{PLAY_STATE_READY};
  std::atomic<int32_t> previousState_{0};
  std::atomic<int32_t> fetchState_{0};
  std::atomic<double> speed_{1.0};
  std::atomic<int32_t> repeat_{0};
  std::atomic<int32_t> freeze_{0};
  std::atomic<int64_t> seekTarget_{0};
  std::atomic<int32_t> seekByPosition_{0};
  std::atomic<int64_t> requestedPosition_{0};
  std::atomic<int64_t> requestedTime_{0};
  std::atomic<int32_t> autoPlayAfterSeek_{1};
  std::atomic<int64_t> rangeStartTime_{0};
  std::atomic<int64_t> rangeEndTime_{0};
  std::atomic<int64_t> rangeStartUnit_{0};
  std::atomic<int32_t> fetchedMask_{0};
  std::atomic<int32_t> atEndMask_{0};
  std::atomic<int32_t> endShownMask_{0};
  std::atomic<int32_t> endCheck_{2};
  // Channels whose late picture the sleeping video-sync thread waits to see
  // shown: the render thread wakes it when it shows one.
  std::atomic<int32_t> syncWaitsShown_{0};
  // Held while a command changes the play state and clears the end masks,
  // and by every update of atEndMask_, endShownMask_ and endCheck_ together
  // with the check that the command generation it was seen under is still
  // current: what was seen before a command never decides the end after it.
  // The masks stay atomics for the readers without the lock. Taken last.
  std::mutex endLock_;
  // Held while a command changes the play state, and by the audio thread
  // from its look at the state to the end of the sound hooks: once a command
  // that leaves PLAY is applied, no sound block of before it is handed on.
  // Taken before endLock_.
  std::mutex audioGate_;
  // Commands issued and applied, counted: a command is never lost to one
  // issued while it is applied, and one issued again is applied again.
  std::mutex commandLock_;
  uint64_t commandsIssued_ = 0;   // guarded by commandLock_
  uint64_t commandsApplied_ = 0;  // guarded by commandLock_
  // Set when a restart after STOP was issued; cleared by the next applied
  // command, so the restart goes out once per transition.
  std::atomic<int32_t> restartIssued_{0};
  std::atomic<uint32_t> appliedCount_{0};
  std::atomic<uint64_t> dataRecordTs_{0};

  mutable std::mutex retryLock_;
  SeekRetry retry_;         // guarded by retryLock_
  int64_t retryDelay_ = 0;  // guarded by retryLock_

  // ---- clock and output state ----
  std::mutex clockLock_;
  int64_t baseTs_ = 0;    // guarded by clockLock_
  int64_t baseMs_ = 0;    // guarded by clockLock_
  int64_t pauseRef_ = 0;  // guarded by clockLock_
  std::atomic<int64_t> playTimeSec_{0};
  std::atomic<int64_t> playTimeUs_{0};
  std::atomic<int32_t> timeZoneOffset_{0};
  std::atomic<int64_t> lastAudioTs_{0};
  std::atomic<int32_t> frameRepeatCheck_{1};

  // ---- locks shared with the decoders and the player ----
  std::recursive_mutex fetchLock_;
  std::mutex decodedRingLock_;  // handed to every video decoder (SetDecodedRingLock)
  std::recursive_mutex exportLock_;

  // ---- export (the export thread's state, set up by StartExport before the
  // thread starts; the masks are cleared by ResetState) ----
  CQmRecorder recorder_;
  std::atomic<CQmFileParser*> exportSource_{nullptr};
  uint64_t exportFirstUnit_ = 0;
  uint64_t exportLastUnit_ = 0;
  int32_t exportStartTime_ = 0;
  int32_t exportEndTime_ = 0;  // 0: no upper bound
  uint64_t chunkUnit_ = 0;
  int64_t sourceStartUnit_ = 0;
  int32_t singleFile_ = 0;
  int32_t noAudio_ = 0;
  int32_t channelMask_ = 0xFFFF;
  int32_t exportChannelCount_ = 0;
  int32_t writtenVideoMask_ = 0;
  int32_t writtenAudioMask_ = 0;
  std::array<int32_t, kMaxChannels> videoStarted_{};
  std::array<int32_t, kMaxChannels> audioStarted_{};
  std::array<int32_t, kMaxChannels> dataStarted_{};
  uint64_t carryOffset_ = 0;
  std::thread exportThread_;
  platform::Event exportStop_;
  // The recorder has sent the export's last report (100 or -1); the export
  // thread is only closing the recorder.
  std::atomic<bool> exportReportedEnd_{false};

  // ---- messages ----
  std::mutex messageLock_;
  std::deque<EngineMessage> messages_;   // guarded by messageLock_; oldest first
  platform::Event messageEvent_;         // set by the destructor: ends the message thread
  std::thread messageThread_;
};

}  // namespace media
