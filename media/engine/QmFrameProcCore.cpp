// The engine object: construction, opening and closing of sources, the
// decoder arrays, the engine thread, the message queue and the shut-down.
#include "media/engine/QmFrameProcCore.h"

#include <algorithm>
#include <cstring>

namespace media {

namespace {

// Sets bits 0 to count - 1, so a count of 3 gives (1 << 3) - 1 = 7. Zero and negative counts give
// an empty mask, and larger counts stop at kMaxChannels, which also bounds the shift.
int32_t MaskOfCount(int32_t count) {
  if (count <= 0) return 0;
  if (count >= kMaxChannels) return (1 << kMaxChannels) - 1;
  return (1 << count) - 1;
}

}  // namespace

CQmFrameProcCore::CQmFrameProcCore() : CQmFrameProcCore(Options{}) {}

// The message thread starts last because it uses the queue and event members at once; they are
// fully constructed before this body runs. It lives as long as the engine object, not as long as
// one open source.
CQmFrameProcCore::CQmFrameProcCore(const Options& options) : options_(options) {
  clock_.Start();
  ResetState();
  messageThread_ = std::thread([this] { MessageThreadProc(); });
}

CQmFrameProcCore::~CQmFrameProcCore() { StopEngine(); }

// Ends playback first, then the recorder, then the message thread, so that messages posted while
// stopping still find a queue. The joinable check lets a second call, such as the destructor's
// after an explicit stop, pass the join.
void CQmFrameProcCore::StopEngine() {
  {
    // The lock is held across the joins inside StopAll, so a thread joined there must not be
    // waiting for sourceLock_.
    std::lock_guard lock(sourceLock_);
    StopAll();
    ResetState();
    CloseActiveSource();
  }
  // A recording still running is finished while the message queue that its
  // reports go to still stands.
  recorder_.Close();
  // The event makes the next wait in MessageThreadProc return for good. A message already being
  // handled is finished first, and the join waits for it.
  messageEvent_.Set();
  if (messageThread_.joinable()) messageThread_.join();
  // Records still queued are discarded undelivered.
  std::lock_guard lock(messageLock_);
  messages_.clear();
}

// ---- hooks and operations without a body in this engine ----------------------

int32_t CQmFrameProcCore::StartRecord(const char*, int, int, int) { return 0; }
// No per-channel recorder is ever created, so there is nothing to stop.
int32_t CQmFrameProcCore::StopRecord(int) { return 0; }
int32_t CQmFrameProcCore::StopAllRecord() {
  for (int c = 0; c < kMaxChannels; ++c) StopRecord(c);
  return 1;
}
int32_t CQmFrameProcCore::ReadFrame(int, int, int, int*, uint8_t**, uint8_t*) { return 0; }
int32_t CQmFrameProcCore::Export(const char*, const char*, int64_t, int64_t, int, int, int) { return 0; }
// Called on the message thread with a payload that is valid only during the call; the result is
// ignored.
int32_t CQmFrameProcCore::OnMessage(int, const void*) { return 1; }
// Called on the engine thread once per pass of Run's loop, after a pending command has been
// applied and before the seek retry.
int32_t CQmFrameProcCore::OnTick() { return 1; }
int32_t CQmFrameProcCore::GetAudioOutLevel() { return 0; }
int32_t CQmFrameProcCore::FlushAudioOut() { return 1; }
int32_t CQmFrameProcCore::PauseAudioOut() { return 1; }
int32_t CQmFrameProcCore::ResumeAudioOut() { return 1; }
int32_t CQmFrameProcCore::OnAudioOut(int, const uint8_t*, int) { return 1; }
int32_t CQmFrameProcCore::OnVideoFrame(int, uint64_t, const uint8_t*, int, int, int) { return 1; }
int32_t CQmFrameProcCore::OnChannelState(int, int) { return 1; }
int32_t CQmFrameProcCore::GetFileChannelMasks(const char*, int*) { return 0; }
int32_t CQmFrameProcCore::GetFileTimeRange(const char*, int*, int*) { return 0; }
int32_t CQmFrameProcCore::QueueGpsDistance(const char*, int, int) { return 0; }
int32_t CQmFrameProcCore::OnDataRecord(int, const uint8_t*, int) { return 1; }
int32_t CQmFrameProcCore::OnFrameShown(int, const uint8_t*, int, const FrameHeader*) { return 1; }
int32_t CQmFrameProcCore::OnAudioFrame(int, const uint8_t*, int, const FrameHeader*) { return 1; }

// ---- state ---------------------------------------------------------------------

void CQmFrameProcCore::ResetState() {
  // Puts the playback state back to its defaults. The locks are taken one after another and never
  // nested, so this adds no lock order. Apart from the constructor, callers run StopAll first, so
  // the engine and output threads are not reading the half-reset state.
  speed_.store(1.0);
  {
    std::lock_guard lock(clockLock_);
    baseTs_ = 0;
    baseMs_ = 0;
    pauseRef_ = 0;
  }
  seekTarget_.store(0);
  requestedPosition_.store(0);
  requestedTime_.store(0);
  {
    std::lock_guard lock(retryLock_);
    retry_ = SeekRetry{};
    retryDelay_ = 0;
  }
  timeZoneOffset_.store(0);
  playTimeSec_.store(0);
  playTimeUs_.store(0);
  repeat_.store(0);
  playState_.store(PLAY_STATE_READY);
  previousState_.store(0);
  fetchState_.store(0);
  {
    std::lock_guard lock(commandLock_);
    // The command and its two counters are cleared under one lock, since Run compares the counters
    // to tell whether a newer command has arrived.
    pendingCommand_.store(0);
    appliedCommand_.store(0);
    commandsIssued_ = commandsApplied_ = 0;
  }
  audioCodec_.store(AUDIO_CODEC_VOICE);
  atEndMask_.store(0);
  endShownMask_.store(0);
  seekByPosition_.store(0);
  // The mode falls back to SOURCE_FILE here, so the open methods must store their own mode after
  // this reset, not before it.
  sourceMode_.store(SOURCE_FILE);
  autoPlayAfterSeek_.store(1);
  frameRepeatCheck_.store(1);
  freeze_.store(0);
  endCheck_.store(2);
  restartIssued_.store(0);
  writtenVideoMask_ = 0;
  writtenAudioMask_ = 0;
}

// ---- opening and closing --------------------------------------------------------

CQmFileParser* CQmFrameProcCore::SourceForMode(int32_t mode) {
  // The sources are members of the engine, so the returned pointer is borrowed and is not to be
  // deleted. An unknown mode gives null.
  switch (mode) {
    case SOURCE_FILE: return &fileSource_;
    case SOURCE_DISK: return &diskSource_;
    case SOURCE_NETWORK: return &netSource_;
    default: return nullptr;
  }
}

void CQmFrameProcCore::CloseActiveSource() {
  // The pointer is swapped for null before the source is closed, so getters that load it
  // afterwards see no source. A second call finds null and closes nothing.
  CQmFileParser* src = activeSource_.exchange(nullptr);
  if (src) src->Close();
  recorder_.SetProtectedFile("");
}

int32_t CQmFrameProcCore::OpenFile(const std::string& path, int isDisk) {
  {
    std::lock_guard lock(sourceLock_);
    StopAll();
    ResetState();
    CloseActiveSource();
  }
  const int32_t mode = isDisk ? SOURCE_DISK : SOURCE_FILE;
  sourceMode_.store(mode);
  CQmFileParser* src = SourceForMode(mode);
  if (!src) return 0;
  // Both settings are given to the source before Open, so they are already in place when it starts
  // reading.
  src->SetWaitForKeyFrame(1);
  src->SetFrameLogEnabled(exportFrameLog_.load());
  if (!src->Open(path, 1)) {
    // The source is not yet in activeSource_, so CloseActiveSource would not reach it; it is
    // closed directly instead.
    src->Close();
    return 0;
  }
  // Must be stored before AttachSource, which reads the source from here, as do the methods that
  // create the decoders.
  activeSource_.store(src);
  sourcePath_ = path;
  // Nothing the recorder writes may go over the file being played.
  recorder_.SetProtectedFile(path);
  if (!AttachSource()) return FailOpen();
  if (mode == SOURCE_FILE) ResetPlayRange();
  return StartEngine();
}

int32_t CQmFrameProcCore::OpenNetwork(const std::string& host, int port, const std::string& user,
                                      const std::string& password) {
  {
    std::lock_guard lock(sourceLock_);
    StopAll();
    ResetState();
    CloseActiveSource();
  }
  CQmFileParser* src = SourceForMode(SOURCE_NETWORK);
  if (src != &netSource_) return 0;
  // The mode and the active source are set only after a successful connect. A failed one therefore
  // leaves the engine as the reset above left it, with no source and nothing for FailOpen to undo.
  if (!netSource_.Connect(host, port, user, password)) return 0;
  sourceMode_.store(SOURCE_NETWORK);
  activeSource_.store(src);
  sourcePath_.clear();
  src->SetWaitForKeyFrame(1);
  if (!AttachSource()) return FailOpen();
  return StartEngine();
}

// Undoes a partly finished open, including decoders already created, and returns 0 so that callers
// can return its result directly.
int32_t CQmFrameProcCore::FailOpen() {
  StopAll();
  ResetState();
  CloseActiveSource();
  return 0;
}

int32_t CQmFrameProcCore::StartEngine() {
  // StopAll left this event set. Without the reset, each WaitMs of the new session would return at
  // once, so it must be cleared before the engine thread starts.
  abortWaits_.Reset();
  if (CQmThread::Start(kThreadPriorityNormal) != 1) return FailOpen();
  return 1;
}

// The threads are joined before the source is closed, because decoder fetches and releases reach
// into it. With nothing open this still returns 1.
int32_t CQmFrameProcCore::Close() {
  StopAll();
  ResetState();
  CloseActiveSource();
  return 1;
}

bool CQmFrameProcCore::AttachSource() {
  CQmFileParser* src = activeSource_.load();
  if (!src) return false;
  // From here on the source's reports arrive through SourceCallback, with this engine as their
  // user pointer, and go into the message queue.
  src->SetOwner(this, &CQmFrameProcCore::SourceCallback);
  const int32_t video = src->VideoChannels();
  const int32_t audio = src->AudioChannels();
  // The header reader caps the counts; a count outside 0..16 here would make
  // every per-channel array and mask wrong, so such a source does not play.
  if (video < 0 || video > kMaxChannels || audio < 0 || audio > kMaxChannels) return false;
  activeChannelCount_ = src->ActiveVideoChannels();
  videoChannelCount_ = video;
  audioChannelCount_ = audio;
  // Bits beyond kMaxChannels are dropped. A bit at or above the channel count may remain, but
  // loops over the channels stop at the count: with 4 channels and mask 0x21, only channel 0 gets
  // a decoder.
  videoMask_ = src->VideoMask() & MaskOfCount(kMaxChannels);
  audioMask_ = src->AudioMask() & MaskOfCount(kMaxChannels);
  audioCodec_.store(src->AudioCodec());
  // Built from the count, not from the source's mask: 4 channels give 15 even when the source's
  // mask is 5.
  allChannelsMask_ = MaskOfCount(video);
  // The create methods read the counts, masks and codec stored above, so they must come after
  // them.
  CreateVideoDecoders();
  CreateAudioDecoders();
  CreateChannelArrays();
  atEndMask_.store(0);
  endShownMask_.store(0);
  fetchedMask_.store(0);
  endCheck_.store(2);
  return true;
}

void CQmFrameProcCore::CreateVideoDecoders() {
  videoDecoders_.reset();
  if (!activeSource_.load()) return;
  // Array indexes are channel numbers, so channels absent from the mask keep an entry that is
  // neither configured nor started. A count of 0 gives an empty array, not a null pointer.
  videoDecoders_ = std::make_unique<CQmThreadVDec[]>(static_cast<size_t>(videoChannelCount_));
  for (int c = 0; c < videoChannelCount_; ++c) {
    if (!(videoMask_ & (1 << c))) continue;
    CQmThreadVDec& d = videoDecoders_[c];
    d.SetChannel(c);
    d.SetEngine(this);
    d.SetFetchFrame(&CQmFrameProcCore::FetchFrame);
    d.SetReleaseFrame(&CQmFrameProcCore::ReleaseFrame);
    d.SetDecoderKind(decoderKind_);
    d.SetPixelFormat(pixelFormat_);
    d.SetPictureSize(kDefaultPictureWidth, kDefaultPictureHeight);
    d.SetSlotCount(2);
    // One ring lock is shared by all video decoders, and each of them wakes the sync thread; the
    // audio decoders wake the audio thread instead.
    d.SetDecodedRingLock(&decodedRingLock_);
    d.SetConsumerWake(&sync_.wake);
  }
}

void CQmFrameProcCore::CreateAudioDecoders() {
  audioDecoders_.reset();
  if (!activeSource_.load()) return;
  audioDecoders_ = std::make_unique<CQmThreadADec[]>(static_cast<size_t>(audioChannelCount_));
  const int32_t codec = audioCodec_.load();
  for (int c = 0; c < audioChannelCount_; ++c) {
    if (!(audioMask_ & (1 << c))) continue;
    CQmThreadADec& d = audioDecoders_[c];
    {
      // The decoder object is itself the lock; it is held while the slot size and the matching
      // codec decoder are set up together.
      std::lock_guard lock(d);
      if (codec == AUDIO_CODEC_AAC) {
        d.SetSlotSize(kAacSlotSize);
        d.CreateAacDecoder();
      } else {
        d.SetSlotSize(kVoiceSlotSize);
        d.CreateVoiceDecoder();
      }
      d.SetCodec(codec != 0 ? AUDIO_CODEC_VOICE : AUDIO_CODEC_AAC);
    }
    d.SetChannel(c);
    d.SetConsumerWake(&audio_.wake);
    d.SetCallbacks(&CQmFrameProcCore::FetchFrame, &CQmFrameProcCore::ReleaseFrame, this);
    d.SetSlotCount(2);
  }
}

void CQmFrameProcCore::CreateChannelArrays() {
  std::lock_guard lock(clockLock_);
  for (ChannelState& ch : channels_) {
    ch.stepCounter.store(0);
    ch.reposition.store(0);
    ch.resetTime.store(0);
    ch.baseTs = 0;
    ch.baseMs = 0;
    ch.lastShownTs.store(0);
    ch.repeatCount.store(0);
    ch.blankShown.store(0);
    ch.firstGeneration.store(0);
    ch.firstTs.store(0);
  }
  channelArraysReady_.store(true);
}

// Only the flag is cleared; channels_ is a member and keeps its storage until CreateChannelArrays
// resets it.
void CQmFrameProcCore::FreeChannelArrays() { channelArraysReady_.store(false); }

// Stop is set before the notify, so a thread woken by it finds the event already set. The event is
// reset only after the join, ready for the next open. A thread that was never started passes
// straight through.
void CQmFrameProcCore::StopOutputThread(OutputThread& t) {
  t.stop.Set();
  t.wake.Notify();
  // Every wait of the output threads ends on their stop event or on
  // abortWaits_, so the join is short; it must come before anything they use
  // is freed.
  if (t.thread.joinable()) t.thread.join();
  t.stop.Reset();
}

// The order matters. The abort event comes first to release waiting threads. The engine thread is
// joined before the output threads because Run creates them, and could otherwise start one after
// it had been stopped. The decoders go last, once their users have ended. The abort event stays
// set until StartEngine.
void CQmFrameProcCore::StopAll() {
  abortWaits_.Set();
  StopExportThread();
  CQmThread::StopAndJoin();
  StopOutputThread(render_);
  StopOutputThread(data_);
  StopOutputThread(audio_);
  StopOutputThread(sync_);
  FreeChannelArrays();
  ResetClock();
  DeleteDecoders();
}

// The channel counts must still be those the arrays were made with; AttachSource changes them only
// after a StopAll has emptied the arrays. Entries of channels that were never started are stopped
// too.
void CQmFrameProcCore::DeleteDecoders() {
  // Every decoder thread is ended and joined before any array goes, since a
  // running decoder's fetch reaches into the video array.
  if (videoDecoders_)
    for (int c = 0; c < videoChannelCount_; ++c) videoDecoders_[c].Stop();
  if (audioDecoders_)
    for (int c = 0; c < audioChannelCount_; ++c) audioDecoders_[c].Stop();
  videoDecoders_.reset();
  audioDecoders_.reset();
}

// Sleeps until the time is over or StopAll sets the abort event. The cap keeps the cast to int in
// range: 5,000,000,000 ms becomes 1,073,741,824 ms, about 12 days. Zero or negative times return
// at once.
void CQmFrameProcCore::WaitMs(int64_t ms) {
  if (ms > 0) abortWaits_.WaitFor(static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
}

// ---- the engine thread ---------------------------------------------------------

int32_t CQmFrameProcCore::Run() {
  if (!activeSource_.load()) return 0;
  // Decoders start before the output threads that consume their frames, and both before Play.
  // Either group can be left out through the options.
  if (options_.startDecoders) {
    for (int c = 0; c < videoChannelCount_; ++c)
      if (videoMask_ & (1 << c)) videoDecoders_[c].Start();
    for (int c = 0; c < audioChannelCount_; ++c)
      if (audioMask_ & (1 << c)) audioDecoders_[c].Start();
  }
  if (options_.startOutputThreads) {
    render_.thread = std::thread([this] { RenderThreadProc(); });
    sync_.thread = std::thread([this] { SyncThreadProc(); });
    audio_.thread = std::thread([this] { AudioThreadProc(); });
    data_.thread = std::thread([this] { DataThreadProc(); });
  }
  Play();
  int64_t autoPlayAt = 0;
  while (CQmThread::Pause(100)) {
    int32_t pending = 0;
    uint64_t issue = 0;
    if (TakePendingCommand(&pending, &issue)) {
      ApplyCommand(pending);
      {
        // A command issued while this one was applied is applied at the next tick.
        std::lock_guard lock(commandLock_);
        // The issue number tells whether the command is still the latest. If number 5 was taken
        // and 6 was issued during ApplyCommand, commandsApplied_ becomes 5 but appliedCommand_
        // keeps its value until 6 has been applied.
        commandsApplied_ = issue;
        if (commandsIssued_ == issue) appliedCommand_.store(pending);
      }
      // Comes after the new values are stored and commandLock_ is released, so a woken watcher can
      // read them without waiting for this thread.
      WakeWatchers();
    }
    OnTick();
    RetrySeek(autoPlayAt);
    ResumeIdleDecoders();
  }
  playState_.store(PLAY_STATE_READY);
  return 1;
}

// ---- getters and setters ---------------------------------------------------------

int32_t CQmFrameProcCore::IsOpen() const {
  // The pointer is loaded once into a local, so the null check and the call use the same value
  // even if a close clears the member in between. The getters below do the same.
  CQmFileParser* src = activeSource_.load();
  return src ? src->IsOpen() : 0;
}

std::string CQmFrameProcCore::GetSourcePath() const {
  CQmFileParser* src = activeSource_.load();
  return src ? src->GetPath() : std::string();
}

std::string CQmFrameProcCore::GetOemName() const {
  CQmFileParser* src = activeSource_.load();
  return src ? src->GetOemName() : std::string();
}

uint64_t CQmFrameProcCore::GetSourceSize() const {
  CQmFileParser* src = activeSource_.load();
  return src ? src->GetSourceSize() : 0;
}

// The expression argument refers to the local src declared inside the macro body, so it must use
// that name. The last argument is the answer when no source is active.
#define DVR_SOURCE_GETTER(type, name, expr, none) \
  type CQmFrameProcCore::name() const {            \
    CQmFileParser* src = activeSource_.load();     \
    return src ? static_cast<type>(expr) : none;   \
  }
DVR_SOURCE_GETTER(int32_t, GetActiveChannelCount, src->ActiveVideoChannels(), 0)
DVR_SOURCE_GETTER(int32_t, GetVideoChannelCount, src->VideoChannels(), 0)
DVR_SOURCE_GETTER(int32_t, GetAudioChannelCount, src->AudioChannels(), 0)
DVR_SOURCE_GETTER(int32_t, GetVideoChannelMask, src->VideoMask(), 0)
DVR_SOURCE_GETTER(int32_t, GetAudioChannelMask, src->AudioMask(), 0)
DVR_SOURCE_GETTER(int32_t, GetAudioCodec, src->AudioCodec(), AUDIO_CODEC_VOICE)
DVR_SOURCE_GETTER(int64_t, GetStartTime, src->StartTime(), 0)
DVR_SOURCE_GETTER(int64_t, GetEndTime, src->EndTime(), 0)
DVR_SOURCE_GETTER(int64_t, GetStartUnit, src->StartUnit(), 0)
DVR_SOURCE_GETTER(int64_t, GetEndUnit, src->EndUnit(), 0)
#undef DVR_SOURCE_GETTER

int32_t CQmFrameProcCore::SetVideoOutput(int decoderKind, int pixelFormat) {
  // The values are stored before the check, so a call with no source open returns 0 but still
  // applies to the decoders of the next open.
  decoderKind_ = decoderKind;
  pixelFormat_ = pixelFormat;
  if (!activeSource_.load() || !videoDecoders_) return 0;
  for (int c = 0; c < videoChannelCount_; ++c) {
    if (!(videoMask_ & (1 << c))) continue;
    videoDecoders_[c].SetDecoderKind(decoderKind);
    videoDecoders_[c].SetPixelFormat(pixelFormat);
  }
  return 1;
}

int32_t CQmFrameProcCore::SetExportFrameLog(int on) {
  // OpenFile passes this on just before opening a source, so a change does not reach a file that
  // is already open. ResetState leaves it alone, so it carries over to later opens.
  exportFrameLog_.store(on);
  return 1;
}

// ---- messages ---------------------------------------------------------------------

int32_t CQmFrameProcCore::PostEngineMessage(int code, const void* payload) {
  // The payload is copied by the size that belongs to its code, so the caller's buffer may go away
  // after the call. That size must fit EngineMessage's payload array. A null payload is accepted
  // and nothing is copied for it.
  EngineMessage m;
  m.code = code;
  const int bytes = EngineMessagePayloadBytes(code);
  if (payload && bytes > 0) std::memcpy(m.payload, payload, static_cast<size_t>(bytes));
  std::lock_guard lock(messageLock_);
  // Nothing wakes the message thread here; it finds the record when its current wait ends.
  messages_.push_back(m);
  return 1;
}

int32_t CQmFrameProcCore::SourceCallback(void* user, int code, const void* payload) {
  if (!user) return 0;
  auto* engine = static_cast<CQmFrameProcCore*>(user);
  if (code == ENGINE_MSG_RECORD_PROGRESS && payload) {
    RecordProgress p;
    std::memcpy(&p, payload, sizeof p);
    // Known before the owner can act on the report: an export started in
    // answer to it waits for this one's thread instead of being refused.
    if (p.percent == 100 || p.percent == -1) engine->exportReportedEnd_.store(true);
  }
  return engine->PostEngineMessage(code, payload);
}

void CQmFrameProcCore::MessageThreadProc() {
  int wait = 10;
  for (;;) {
    // This wait is both the stop check and the pacing. One message is taken per pass with 10 ms
    // before the next, so a long queue drains at no more than about 100 messages a second.
    if (messageEvent_.WaitFor(wait)) return;
    EngineMessage m;
    bool have = false;
    {
      std::lock_guard lock(messageLock_);
      if (!messages_.empty()) {
        m = messages_.front();
        messages_.pop_front();
        have = true;
      }
    }
    if (!have) {
      // Idle waits grow from 10 to 110, 210 and so on up to 1010 ms, where the test stops them. A
      // message posted after a long silence can thus wait about a second; the first one handled
      // sets the wait back to 10.
      if (wait < 1000) wait += 100;
      continue;
    }
    // The hook runs outside the queue lock, so it may post messages itself.
    OnMessage(m.code, m.payload);
    wait = 10;
  }
}

// ---- the decoders' callbacks ---------------------------------------------------

int32_t CQmFrameProcCore::FetchFrame(int channel, int kind, void* user, int* payloadLength, uint8_t** payload,
                                     uint8_t* header) {
  // The outputs are cleared before the arguments are checked, so a refused call does not leave the
  // caller with a stale pointer or length.
  if (payloadLength) *payloadLength = 0;
  if (payload) *payload = nullptr;
  if (!user || !payloadLength || !payload || !header) return 0;
  return static_cast<CQmFrameProcCore*>(user)->FetchLocked(channel, kind, payloadLength, payload, header);
}

void CQmFrameProcCore::ReleaseFrame(void* user, const uint8_t* payload) {
  if (user) static_cast<CQmFrameProcCore*>(user)->ReleaseLocked(payload);
}

int32_t CQmFrameProcCore::FetchLocked(int channel, int kind, int* payloadLength, uint8_t** payload,
                                      uint8_t* header) {
  // Fetches and releases from all decoder threads take turns under this lock, so the source is not
  // asked for a frame while another is being given back.
  std::lock_guard lock(fetchLock_);
  return FetchByState(channel, kind, payloadLength, payload, header);
}

// The payload must be a pointer that a fetch handed out, because the frame's start is computed
// from it: a payload at 0x1020 belongs to a frame at 0x1000. Null is ignored, and with no active
// source there is nothing to give the frame back to.
void CQmFrameProcCore::ReleaseLocked(const uint8_t* payload) {
  if (!payload) return;
  std::lock_guard lock(fetchLock_);
  CQmFileParser* src = activeSource_.load();
  // The frame starts with its header, 32 bytes before the payload.
  if (src) src->ReleaseData(payload - kFrameHeaderSize);
}

}  // namespace media
