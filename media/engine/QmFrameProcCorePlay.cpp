// Play control of the engine: the commands that the UI issues, their
// application by the engine thread, seeks with their retries, the play range
// and its restart, the end-of-data rule, and the frame fetch that feeds the
// decoder threads and the data thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "media/engine/QmFrameProcCore.h"
#include "media/net/CommandProtocol.h"

namespace media {

namespace {

constexpr int64_t kUsPerSecond = 1000000;
// Each failed seek adds 100 ms that the eventual success waits, on the UI
// thread or the engine thread; without a bound a source that refuses for a
// minute would hold that thread for a minute, so the delay stops growing here.
constexpr int64_t kMaxRetryDelayMs = 2000;

bool IsBackward(int state) { return state == PLAY_STATE_REVERSE || state == PLAY_STATE_STEP_BACKWARD; }

// Every lead and window is divided by the speed: only a finite speed above 0
// is taken.
bool IsUsableSpeed(double speed) { return std::isfinite(speed) && speed > 0.0; }

}  // namespace

// ---- commands (UI thread) ---------------------------------------------------------

// The UI's write order: speed, then the command, then applied = 0, so that
// the engine thread never applies a command with the previous speed.
void CQmFrameProcCore::IssueCommand(int32_t command) {
  {
    std::lock_guard lock(commandLock_);
    pendingCommand_.store(command);
    appliedCommand_.store(0);
    ++commandsIssued_;
  }
  WakeWatchers();
}

bool CQmFrameProcCore::OwnCommandAllowed(uint32_t generation) {
  std::lock_guard lock(commandLock_);
  return commandsIssued_ == commandsApplied_ && appliedCount_.load() == generation;
}

bool CQmFrameProcCore::IssueOwnCommand(int32_t command, uint32_t generation, bool speedToOne,
                                       const std::function<void()>& beforeIssue) {
  std::lock_guard lock(commandLock_);
  if (commandsIssued_ != commandsApplied_ || appliedCount_.load() != generation) return false;
  if (beforeIssue) beforeIssue();
  if (speedToOne) speed_.store(1.0);
  pendingCommand_.store(command);
  appliedCommand_.store(0);
  ++commandsIssued_;
  WakeWatchers();
  return true;
}

bool CQmFrameProcCore::TakePendingCommand(int32_t* command, uint64_t* issue) {
  std::lock_guard lock(commandLock_);
  if (commandsIssued_ == commandsApplied_) return false;
  *command = pendingCommand_.load();
  *issue = commandsIssued_;
  return true;
}

int32_t CQmFrameProcCore::Play() {
  if (sourceMode_.load() == SOURCE_NETWORK) {
    CQmFileParser* src = activeSource_.load();
    if (freeze_.load() && src) {
      std::lock_guard lock(fetchLock_);
      for (int c = 0; c < videoChannelCount_; ++c) src->SeekNewestKeyFrame(c);
    }
    freeze_.store(0);
  }
  speed_.store(1.0);
  IssueCommand(PLAY_CMD_PLAY);
  return 1;
}

int32_t CQmFrameProcCore::Pause() {
  if (sourceMode_.load() == SOURCE_NETWORK) {
    freeze_.store(1);
    return 1;
  }
  speed_.store(1.0);
  IssueCommand(PLAY_CMD_PAUSE);
  return 1;
}

int32_t CQmFrameProcCore::PlayReverse() {
  if (sourceMode_.load() == SOURCE_NETWORK) return 0;
  speed_.store(1.0);
  IssueCommand(PLAY_CMD_REVERSE);
  return 1;
}

int32_t CQmFrameProcCore::FastForward(double speed) {
  if (sourceMode_.load() == SOURCE_NETWORK || !IsUsableSpeed(speed)) return 0;
  speed_.store(speed);
  IssueCommand(PLAY_CMD_PLAY);
  return 1;
}

int32_t CQmFrameProcCore::FastReverse(double speed) {
  if (sourceMode_.load() == SOURCE_NETWORK || !IsUsableSpeed(speed)) return 0;
  speed_.store(speed);
  IssueCommand(PLAY_CMD_REVERSE);
  return 1;
}

int32_t CQmFrameProcCore::StepForward() {
  if (sourceMode_.load() == SOURCE_NETWORK) return 0;
  IssueCommand(PLAY_CMD_STEP_FORWARD);
  return 1;
}

int32_t CQmFrameProcCore::StepBackward() {
  if (sourceMode_.load() == SOURCE_NETWORK) return 0;
  IssueCommand(PLAY_CMD_STEP_BACKWARD);
  return 1;
}

// ---- recorder commands (UI thread) ---------------------------------------------

int32_t CQmFrameProcCore::SendKey(int keyCode) { return netSource_.SendKey(keyCode); }

int32_t CQmFrameProcCore::SendLayout(int channelMask) { return netSource_.SendLayout(channelMask); }

int32_t CQmFrameProcCore::SendPlayCommand(int command, int fast) {
  if (!netSource_.SendPlayCommand(command, fast)) return 0;
  // The recorder needs a moment to switch its stream over.
  WaitMs(300);
  if (command == DVR_PLAY_PAUSE || command == DVR_PLAY_STEP) return 1;
  // What arrives next belongs to the recorder's new playback: every channel
  // starts again at a key frame, against a new clock.
  netSource_.ClearLiveState();
  ResetClock();
  return 1;
}

int32_t CQmFrameProcCore::SetRepeat(int on) {
  repeat_.store(on);
  return 1;
}

int32_t CQmFrameProcCore::SetAutoPlayAfterSeek(int on) {
  autoPlayAfterSeek_.store(on);
  return 1;
}

int32_t CQmFrameProcCore::SetFrameRepeatCheck(int on) {
  frameRepeatCheck_.store(on);
  return 1;
}

// ---- seeks ---------------------------------------------------------------------------

void CQmFrameProcCore::SetRetry(RetryKind kind, int64_t argument, int64_t target) {
  std::lock_guard lock(retryLock_);
  retry_.kind = kind;
  retry_.argument = argument;
  retry_.target = target;
  retryDelay_ = std::min(retryDelay_ + 100, kMaxRetryDelayMs);
}

int64_t CQmFrameProcCore::ClearRetry() {
  std::lock_guard lock(retryLock_);
  retry_ = SeekRetry{};
  const int64_t delay = retryDelay_;
  retryDelay_ = 0;
  return delay;
}

bool CQmFrameProcCore::TimeSeekPending(int64_t* seconds) const {
  std::lock_guard lock(retryLock_);
  if (retry_.kind != RetryKind::Time) return false;
  if (seconds) *seconds = retry_.argument;
  return true;
}

bool CQmFrameProcCore::PositionSeekPending() const {
  std::lock_guard lock(retryLock_);
  return retry_.kind == RetryKind::Position;
}

int32_t CQmFrameProcCore::SeekToPosition(int64_t unitOffset) {
  CQmFileParser* src = activeSource_.load();
  if (!src || playState_.load() == PLAY_STATE_SEARCH) return 0;
  if (unitOffset < 0) return 0;
  requestedPosition_.store(unitOffset);
  const int64_t total = static_cast<int64_t>(src->GetSourceSize() >> 16);
  if (unitOffset > total) return 0;
  int64_t unit;
  if (unitOffset == total) {
    unit = src->EndUnit();
  } else {
    // The data area is a ring that starts at the start unit; a disk's ring
    // holds units 0 to its unit count.
    unit = static_cast<int64_t>(src->StartUnit()) + unitOffset;
    if (unit > total) unit -= sourceMode_.load() == SOURCE_DISK ? total + 1 : total;
  }
  if (!src->SetPosition(static_cast<uint32_t>(unit))) {
    SetRetry(RetryKind::Position, unitOffset, 0);
    return 0;
  }
  WaitMs(ClearRetry());
  seekTarget_.store(unit);
  seekByPosition_.store(1);
  IssueCommand(PLAY_CMD_SEEK);
  return 1;
}

int32_t CQmFrameProcCore::SeekToTime(int64_t seconds) {
  CQmFileParser* src = activeSource_.load();
  if (!src || playState_.load() == PLAY_STATE_SEARCH) return 0;
  int64_t unit = 0;
  switch (sourceMode_.load()) {
    case SOURCE_FILE: {
      requestedTime_.store(0);
      const int64_t s = src->StartTime();
      const int64_t e = src->EndTime();
      const int64_t us = src->StartUnit();
      const int64_t ue = src->EndUnit();
      const int64_t n = static_cast<int64_t>(src->GetSourceSize() >> 16);
      if (e - s <= 0) return 0;
      // The unit in proportion to the time, in 64 bits and within the data.
      const int64_t t = std::clamp<int64_t>(seconds, s, e);
      int64_t u = std::clamp<int64_t>(n * (t - s) / (e - s), 0, n);
      if (us > ue) {
        if (u > n - us)
          u -= n - us;
        else
          u += us;
      } else {
        u = std::clamp<int64_t>(u, us, ue);
      }
      unit = u;
      break;
    }
    case SOURCE_NETWORK:
      unit = 0;
      break;
    case SOURCE_DISK: {
      // The disk's own search: the unit where recordings from 3 s before
      // the time begin.
      requestedTime_.store(seconds);
      const int64_t from = std::max<int64_t>(seconds - 3, 0);
      unit = diskSource_.UnitForTime(static_cast<uint32_t>(std::min<int64_t>(from, UINT32_MAX)));
      break;
    }
    default:
      return 0;
  }
  if (!src->SetPosition(static_cast<uint32_t>(unit))) {
    SetRetry(RetryKind::Time, seconds, 0);
    return 0;
  }
  WaitMs(ClearRetry());
  seekTarget_.store(seconds);
  seekByPosition_.store(0);
  IssueCommand(PLAY_CMD_SEEK);
  return 1;
}

int32_t CQmFrameProcCore::SeekRangeStart(int64_t unit, int64_t target, uint32_t generation) {
  CQmFileParser* src = activeSource_.load();
  if (!src || !OwnCommandAllowed(generation)) return 0;
  if (!src->SetPosition(static_cast<uint32_t>(unit))) {
    SetRetry(RetryKind::Restart, unit, target);
    return 0;
  }
  WaitMs(ClearRetry());
  return IssueOwnCommand(PLAY_CMD_RESTART, generation, false, [&] { seekTarget_.store(target); }) ? 1 : 0;
}

void CQmFrameProcCore::ResetPlayRange() {
  CQmFileParser* src = activeSource_.load();
  if (!src) return;
  rangeStartTime_.store(src->StartTime());
  rangeStartUnit_.store(src->StartUnit());
  rangeEndTime_.store(0);
}

void CQmFrameProcCore::RestartRange(uint32_t generation) {
  // A command of the user's that waits decides what comes next, not the restart.
  if (!OwnCommandAllowed(generation)) return;
  const int64_t target = seekByPosition_.load() ? rangeStartUnit_.load() : rangeStartTime_.load();
  RangeRestartInfo info{rangeStartTime_.load(), rangeEndTime_.load()};
  PostEngineMessage(ENGINE_MSG_RANGE_RESTART, &info);
  SeekRangeStart(rangeStartUnit_.load(), target, generation);
}

// ---- getters that follow playback ------------------------------------------------------

int64_t CQmFrameProcCore::PlaybackUnit(CQmFileParser* src) const {
  // The sync channel's last video frame is where playback stands; before it
  // has read one, the unit the source was positioned at.
  const uint32_t syncUnit = src->SyncUnit();
  return syncUnit != 0 ? static_cast<int64_t>(syncUnit) : static_cast<int64_t>(src->CurrentUnit());
}

int64_t CQmFrameProcCore::GetCurrentUnit() {
  CQmFileParser* src = activeSource_.load();
  if (!src) return 0;
  const int64_t requested = requestedPosition_.load();
  if (requested == 0) return PlaybackUnit(src);
  const int64_t total = static_cast<int64_t>(src->GetSourceSize() >> 16);
  int64_t u = static_cast<int64_t>(src->StartUnit()) + requested;
  if (u > total) u -= total;
  const int64_t current = PlaybackUnit(src);
  if (!PositionSeekPending() && std::llabs(current - u) < 10) requestedPosition_.store(0);
  return u;
}

int64_t CQmFrameProcCore::GetPlayTime() {
  const int64_t requested = requestedTime_.load();
  if (requested != 0) {
    if (!TimeSeekPending(nullptr)) requestedTime_.store(0);
    return requested;
  }
  return playTimeSec_.load();
}

// ---- the engine thread's part -----------------------------------------------------------

void CQmFrameProcCore::ApplyCommand(int32_t command) {
  const int32_t before = playState_.load();
  int32_t state = -1;
  switch (command) {
    case PLAY_CMD_STOP:
      state = PLAY_STATE_STOP;
      PauseAudioOut();
      FlushAudioOut();
      break;
    case PLAY_CMD_PAUSE:
      state = PLAY_STATE_PAUSE;
      PauseAudioOut();
      break;
    case PLAY_CMD_PLAY:
      state = PLAY_STATE_PLAY;
      ResumeAudioOut();
      break;
    case PLAY_CMD_REVERSE:
      state = PLAY_STATE_REVERSE;
      PauseAudioOut();
      FlushAudioOut();
      break;
    case PLAY_CMD_STEP_FORWARD:
      state = PLAY_STATE_STEP_FORWARD;
      PauseAudioOut();
      FlushAudioOut();
      break;
    case PLAY_CMD_STEP_BACKWARD:
      state = PLAY_STATE_STEP_BACKWARD;
      PauseAudioOut();
      FlushAudioOut();
      break;
    case PLAY_CMD_SEEK:
      state = PLAY_STATE_SEARCH;
      PauseAudioOut();
      FlushAudioOut();
      break;
    case PLAY_CMD_RESTART:
      state = PLAY_STATE_RESTART;
      PauseAudioOut();
      FlushAudioOut();
      break;
    default:
      break;
  }
  if (state == PLAY_STATE_PLAY && speed_.load() > 1.0) state = PLAY_STATE_FAST;
  const int32_t now = state >= 0 ? state : before;
  int64_t t = (playTimeUs_.load() / kUsPerSecond) * kUsPerSecond;
  if (now == PLAY_STATE_PLAY || now == PLAY_STATE_STEP_FORWARD) t += kUsPerSecond - 1;
  // Under the decoded-ring lock: a picture handed to the picture hook is
  // shown under the command it was chosen under, and the reset times change
  // with the generation, so that a purge, a drop or a reposition decided
  // under the command before never acts on the new one. The state, the end
  // masks and the generation change at once for every thread that decides
  // the end or hands on sound.
  std::lock_guard ring(decodedRingLock_);
  for (int c = 0; c < videoChannelCount_; ++c) {
    channels_[c].resetTime.store(t);
    channels_[c].reposition.store(1);
  }
  std::lock_guard gate(audioGate_);
  std::lock_guard lock(endLock_);
  const int32_t readingBefore = before == PLAY_STATE_PAUSE ? fetchState_.load() : before;
  if (before != previousState_.load()) previousState_.store(before);
  playState_.store(now);
  ClearEndMasks(now, previousState_.load(), readingBefore);
  fetchedMask_.store(0);
  restartIssued_.store(0);
  appliedCount_.fetch_add(1);
}

void CQmFrameProcCore::RetrySeek(int64_t& autoPlayAt) {
  const int32_t state = playState_.load();
  const bool armed = state != PLAY_STATE_READY && state != PLAY_STATE_STOP && autoPlayAfterSeek_.load() == 1;
  SeekRetry r;
  {
    std::lock_guard lock(retryLock_);
    r = retry_;
  }
  int32_t ok = 0;
  switch (r.kind) {
    case RetryKind::Time: ok = SeekToTime(r.argument); break;
    case RetryKind::Position: ok = SeekToPosition(r.argument); break;
    // A restart is replayed as a restart; the video-sync thread plays on from it.
    case RetryKind::Restart: SeekRangeStart(r.argument, r.target, appliedCount_.load()); break;
    case RetryKind::None: break;
  }
  const int64_t now = clock_.ElapsedMs();
  if (armed && ok) autoPlayAt = std::max<int64_t>(now, 1);
  if (autoPlayAt > 0 && now - autoPlayAt > 1000) {
    autoPlayAt = 0;
    // Not over a command that the user gave meanwhile.
    IssueOwnCommand(PLAY_CMD_PLAY, appliedCount_.load(), true);
  }
}

void CQmFrameProcCore::ResumeIdleDecoders() {
  CQmFileParser* src = activeSource_.load();
  if (!src || !videoDecoders_ || !audioDecoders_) return;
  const int32_t state = playState_.load();
  if (state == PLAY_STATE_READY || state == PLAY_STATE_STOP) return;
  const uint32_t videoPresent = src->VideoPresentMask();
  const uint32_t audioPresent = src->AudioPresentMask();
  for (int c = 0; c < videoChannelCount_; ++c) {
    const uint32_t bit = 1u << c;
    if ((videoPresent & bit) && (videoMask_ & bit) && videoDecoders_[c].IsSuspended()) videoDecoders_[c].Resume();
    if (c < audioChannelCount_ && (audioPresent & bit) && (audioMask_ & bit) && audioDecoders_[c].IsSuspended())
      audioDecoders_[c].Resume();
  }
}

// ---- end of data (video-sync thread) -----------------------------------------------------

CQmFrameProcCore::StateSnapshot CQmFrameProcCore::Snapshot() {
  std::lock_guard lock(endLock_);
  return {appliedCount_.load(), playState_.load(), previousState_.load()};
}

void CQmFrameProcCore::MarkAtEnd(int32_t bits, bool atEnd, uint32_t generation) {
  int32_t before;
  {
    std::lock_guard lock(endLock_);
    if (appliedCount_.load() != generation) return;
    before = atEnd ? atEndMask_.fetch_or(bits) : atEndMask_.fetch_and(~bits);
  }
  if ((before & bits) != (atEnd ? bits : 0)) WakeWatchers();
}

void CQmFrameProcCore::CheckEndOfData() {
  int32_t check;
  bool allShown;
  uint32_t generation;
  int32_t state;
  {
    // The masks, the check state and the state they belong to, as one.
    std::lock_guard lock(endLock_);
    check = endCheck_.load();
    if (check != 0 && check != 3) return;
    generation = appliedCount_.load();
    state = playState_.load();
    allShown = endShownMask_.load() == allChannelsMask_;
    endCheck_.store(1);
  }
  if (check == 3) RestartRange(generation);
  if (!allShown) return;
  CQmFileParser* src = activeSource_.load();
  auto setEndTime = [&] {
    if (src && IsBackward(state)) playTimeSec_.store(src->StartTime());
    if (src && (state == PLAY_STATE_FAST || state == PLAY_STATE_STEP_FORWARD)) playTimeSec_.store(src->EndTime());
  };
  if (repeat_.load()) {
    if (OwnCommandAllowed(generation)) setEndTime();
    RestartRange(generation);
  } else {
    IssueOwnCommand(PLAY_CMD_STOP, generation, true, setEndTime);
  }
}

// ---- the frame fetch -------------------------------------------------------------------

int32_t CQmFrameProcCore::FetchByState(int channel, int kind, int* payloadLength, uint8_t** payload,
                                       uint8_t* header) {
  *payloadLength = 0;
  *payload = nullptr;
  CQmFileParser* src = activeSource_.load();
  if (!src || !src->IsOpen() || !src->IsIndexReady()) return 0;
  if (channel < 0 || channel >= kMaxChannels) return 0;
  // The generation first: a read whose state a command has replaced since
  // leaves the end masks alone.
  const uint32_t generation = appliedCount_.load();
  const int32_t state = playState_.load();
  int32_t fetch;
  if (state == PLAY_STATE_PAUSE) {
    fetch = fetchState_.load();
  } else {
    fetchState_.store(state);
    fetch = state;
  }
  if (fetch < PLAY_STATE_PLAY || fetch > PLAY_STATE_RESTART) return 0;

  const uint8_t* frame = nullptr;
  int r = 0;
  const bool video = kind == kKindVideo;
  switch (fetch) {
    case PLAY_STATE_PLAY:
      r = src->ReadNext(channel, kind, &frame);
      break;
    case PLAY_STATE_REVERSE:
    case PLAY_STATE_STEP_BACKWARD:
      if (video) r = src->ReadPrevKeyFrame(channel, 1, &frame);
      break;
    case PLAY_STATE_STEP_FORWARD:
    case PLAY_STATE_FAST:
      if (video) r = src->ReadNextKeyFrame(channel, 1, &frame);
      break;
    case PLAY_STATE_SEARCH:
    case PLAY_STATE_RESTART:
      if (video) {
        const auto target = static_cast<uint32_t>(seekTarget_.load());
        r = seekByPosition_.load() ? src->SeekVideoByPosition(channel, target, 0, &frame)
                                   : src->SeekVideoByTime(channel, target, &frame);
      }
      break;
    default:
      break;
  }
  if (video) {
    const int32_t bit = 1 << channel;
    fetchedMask_.fetch_or(bit);
    if (r == kReadNoFurther || r == kReadOk) MarkAtEnd(bit, r == kReadNoFurther, generation);
  }
  if (r != 1 || !frame) return 0;

  // The header comes from outside: a frame whose lengths or picture size do
  // not hold never reaches a decoder; it is handed back and skipped.
  FrameHeader h;
  std::memcpy(&h, frame, sizeof h);
  if (video) {
    // What the video-sync thread needs to know that no picture of before a
    // change of direction is still on its way.
    channels_[channel].fetchTs.store(static_cast<int64_t>(h.timestamp));
    channels_[channel].fetchGeneration.store(generation);
  }
  bool usable = CheckFrameHeader(frame, h.frameLength, &h) == FrameCheck::Ok && h.payloadLength > 0;
  if (usable && video && (h.width != 0 || h.height != 0)) usable = IsValidPictureSize(h.width, h.height);
  if (!usable) {
    src->ReleaseData(frame);
    return 0;
  }
  if (video && h.width != 0 && h.height != 0 && videoDecoders_ && channel < videoChannelCount_)
    videoDecoders_[channel].SetPictureSize(h.width, h.height);
  std::memset(header, 0, kSlotHeaderSize);
  std::memcpy(header, frame, kFrameHeaderSize);
  *payload = const_cast<uint8_t*>(frame) + kFrameHeaderSize;
  *payloadLength = static_cast<int>(h.payloadLength);
  return 1;
}

}  // namespace media
