// The playback clock and three of the output threads: render (pictures),
// audio (sound blocks) and data (data records of channel 0).
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "media/engine/QmFrameProcCore.h"

namespace media {

namespace {

constexpr int64_t kUsPerSecond = 1000000;

int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Microseconds to milliseconds as the clock reads them: x 0.001, truncated.
int64_t UsToMs(int64_t us) { return static_cast<int64_t>(static_cast<double>(us) * 0.001); }

bool IsBackward(int state) { return state == PLAY_STATE_REVERSE || state == PLAY_STATE_STEP_BACKWARD; }

FrameHeader HeaderOf(const uint8_t* slotHeader) {
  FrameHeader h;
  std::memcpy(&h, slotHeader, sizeof h);
  return h;
}

}  // namespace

int32_t CQmFrameProcCore::SyncChannel() const {
  CQmFileParser* src = activeSource_.load();
  const int32_t s = src ? src->SyncChannel() : 0;
  return s < 0 ? 0 : s;
}

void CQmFrameProcCore::WakeWatchers() {
  sync_.wake.Notify();
  audio_.wake.Notify();
}

// ---- clock ---------------------------------------------------------------------------

void CQmFrameProcCore::ResetClock() {
  {
    std::lock_guard lock(clockLock_);
    baseTs_ = 0;
    baseMs_ = 0;
    if (channelArraysReady_.load())
      for (ChannelState& ch : channels_) {
        ch.baseTs = 0;
        ch.baseMs = 0;
      }
  }
  WakeWatchers();
}

void CQmFrameProcCore::EstablishClock() {
  CQmFileParser* src = activeSource_.load();
  if (!src || !videoDecoders_) return;
  const int32_t state = playState_.load();
  const int32_t previous = previousState_.load();
  const int64_t dir = IsBackward(state) ? -1 : 1;
  const bool searching = state == PLAY_STATE_SEARCH || previous == PLAY_STATE_SEARCH;
  const int64_t playUs = playTimeUs_.load();
  const uint32_t present = src->VideoPresentMask();
  const int32_t mode = sourceMode_.load();
  const bool recorded = IsRecordedSource();
  bool have = false;
  int64_t bestTs = 0;
  int64_t bestDiff = 0;
  int best = 0;
  int waits = 0;
  bool endScan = false;
  // A channel that has read its last frame still shows the pictures in its
  // ring, so the clock may be set on them; it is not waited for.
  const uint32_t atEnd = static_cast<uint32_t>(atEndMask_.load());
  for (int c = 0; c < videoChannelCount_ && !endScan; ++c) {
    if (!((present | atEnd) & (1u << c))) continue;
    for (;;) {
      VideoSlotView view;
      if (videoDecoders_[c].PeekReadSlot(&view)) {
        const int64_t ts = view.timestampUs;
        // A picture that the new direction's purge is about to drop is never
        // shown: a base set on it would run the clock late.
        if (recorded && StaleByDirection(c, state, previous, static_cast<uint64_t>(ts))) break;
        const int64_t diff = std::llabs(playUs - ts);
        const bool take = searching ? (!have || (bestTs - ts) * dir >= 0) : (!have || diff < bestDiff);
        if (take) {
          have = true;
          bestTs = ts;
          bestDiff = diff;
          best = c;
        }
        break;
      }
      const int32_t now = playState_.load();
      if (now == PLAY_STATE_READY || now == PLAY_STATE_STOP) {
        endScan = true;
        break;
      }
      if (now == PLAY_STATE_SEARCH || mode != SOURCE_FILE || !(videoMask_ & (1 << c)) || !(present & (1u << c)))
        break;
      // A recording file's channel that is about to deliver is waited for, a
      // little, so that the base is not set on a lagging channel.
      if (waits >= 10) {
        waits = 0;
        break;
      }
      ++waits;
      if (abortWaits_.WaitFor(100)) {
        endScan = true;
        break;
      }
    }
  }
  if (mode == SOURCE_NETWORK) {
    // The live picture runs 200 ms behind the newest key frame received. That
    // key frame may be the very picture at hand (the first of a session);
    // only a picture newer than every key frame received waits for the next.
    const int64_t newest = src->NewestKeyMs();
    if (!have || newest <= 0 || newest < bestTs / 1000) return;
    bestTs = (newest - 200) * 1000;
  }
  baseTs_ = bestTs;
  baseMs_ = NowMs();
  src->SetSyncChannel(best);
  WakeWatchers();
}

int32_t CQmFrameProcCore::VideoLead(int channel, int state, uint64_t ts, int* lead) {
  if (!channelArraysReady_.load() || channel < 0 || channel >= kMaxChannels) return 0;
  int64_t chTs;
  int64_t chMs;
  {
    std::lock_guard lock(clockLock_);
    if (baseTs_ == 0 || baseMs_ == 0) EstablishClock();
    // No lead against a clock that is not established.
    if (baseTs_ == 0 || baseMs_ == 0) return 0;
    ChannelState& ch = channels_[channel];
    if (ch.baseTs != baseTs_ || ch.baseMs != baseMs_) {
      ch.baseTs = baseTs_;
      ch.baseMs = baseMs_;
    }
    chTs = ch.baseTs;
    chMs = ch.baseMs;
  }
  int64_t d = UsToMs(static_cast<int64_t>(ts) - chTs);
  if (IsBackward(state)) d = -d;
  const double speed = speed_.load();
  const int64_t scaled = speed > 0.0 ? static_cast<int64_t>(static_cast<double>(d) / speed) : d;
  *lead = Saturate32(scaled + chMs - NowMs());
  return 1;
}

int32_t CQmFrameProcCore::PausedLead(int channel, uint64_t ts, int* lead) {
  if (!channelArraysReady_.load() || channel < 0 || channel >= kMaxChannels) return 0;
  std::lock_guard lock(clockLock_);
  ChannelState& ch = channels_[channel];
  if (ch.baseTs == 0 || ch.baseMs == 0) {
    if (baseTs_ == 0 || baseMs_ == 0) EstablishClock();
    ch.baseTs = baseTs_;
    ch.baseMs = baseMs_;
    return 0;
  }
  if (pauseRef_ == 0) pauseRef_ = NowMs();
  *lead = Saturate32(ch.baseMs + UsToMs(static_cast<int64_t>(ts) - ch.baseTs) - pauseRef_);
  return 1;
}

// ---- render thread -----------------------------------------------------------------

void CQmFrameProcCore::MakeBlankPicture(std::vector<uint8_t>& blank, int width, int height) {
  blank.clear();
  if (!IsValidPictureSize(width, height)) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (pixelFormat_ == kVideoFormatI420) {
    // Luma at level 1 and neutral chroma: black that the converters keep black.
    blank.assign(2 * n, 0);
    std::fill(blank.begin(), blank.begin() + static_cast<std::ptrdiff_t>(n & ~size_t{1}), uint8_t{1});
    std::fill(blank.begin() + static_cast<std::ptrdiff_t>(n), blank.begin() + static_cast<std::ptrdiff_t>(n + n / 2),
              uint8_t{128});
  } else {
    blank.assign(4 * n, 0);
  }
}

void CQmFrameProcCore::ShowBlank(int channel, const std::vector<uint8_t>& blank, int width, int height,
                                 int allBlank) {
  if (blank.empty()) return;
  OnVideoFrame(channel, 0, blank.data(), width, height, allBlank);
}

void CQmFrameProcCore::RenderThreadProc() {
  std::vector<uint8_t> blank;
  int width = kDefaultPictureWidth;
  int height = kDefaultPictureHeight;
  int wait = 1;
  while (!render_.stop.WaitFor(wait)) {
    wait = 33;
    if (!videoDecoders_) continue;
    const int64_t passStart = NowMs();
    bool shown = false;
    int lastWithPicture = -1;
    const bool recorded = IsRecordedSource();
    for (int c = 0; c < videoChannelCount_; ++c) {
      const StateSnapshot snap = Snapshot();
      const int32_t state = snap.state;
      if (state == PLAY_STATE_READY || state == PLAY_STATE_STOP) break;
      const int32_t bit = 1 << c;
      ChannelState& ch = channels_[c];
      VideoSlotView view;
      if (!videoDecoders_[c].PeekReadSlot(&view)) {
        int allBlank = 0;
        {
          // An end seen under a command that has been replaced since is not
          // an end of the new one.
          std::lock_guard lock(endLock_);
          if (appliedCount_.load() == snap.generation) {
            if ((atEndMask_.load() & bit) && !(endShownMask_.fetch_or(bit) & bit)) sync_.wake.Notify();
            allBlank = endShownMask_.load() == allChannelsMask_ ? 1 : 0;
            if (recorded && allBlank && endCheck_.load() == 2) {
              endCheck_.store(0);
              sync_.wake.Notify();
            }
          }
        }
        if (blank.empty()) MakeBlankPicture(blank, width, height);
        OnChannelState(c, 0);
        ShowBlank(c, blank, width, height, allBlank);
        continue;
      }
      const uint64_t ts = static_cast<uint64_t>(view.timestampUs);
      // A picture of the old direction that the video-sync thread is about
      // to purge is not shown in between.
      if (recorded && StaleByDirection(c, state, snap.previous, ts)) continue;
      lastWithPicture = c;
      if (endShownMask_.fetch_and(~bit) & bit) sync_.wake.Notify();
      const FrameHeader h = HeaderOf(view.header);
      timeZoneOffset_.store(static_cast<int32_t>(h.timeZone) * 900);
      const int64_t seconds = static_cast<int64_t>(ts / kUsPerSecond);
      if (IsValidPictureSize(view.width, view.height) && (view.width != width || view.height != height)) {
        width = view.width;
        height = view.height;
        MakeBlankPicture(blank, width, height);
      }
      const int lim = static_cast<int>(2000.0 / speed_.load());
      int lead = 0;
      const bool paused = state == PLAY_STATE_PAUSE || freeze_.load();
      if (!(paused ? PausedLead(c, ts, &lead) : VideoLead(c, state, ts, &lead))) continue;
      // A late picture of a channel that has read its end is its last: it is
      // shown however late (the video-sync thread keeps it until it is).
      const bool lastOfChannel = (atEndMask_.load() & bit) != 0;
      const bool far = recorded && state != PLAY_STATE_SEARCH && (lead > lim || (lead < -lim && !lastOfChannel));
      if (far) {
        if (ch.blankShown.load() == 0) {
          ShowBlank(c, blank, width, height, 0);
          ch.blankShown.store(1);
        }
        continue;
      }
      // In reverse and fast play the next picture is a key frame, up to a key
      // distance ahead of the one shown: it waits for its time, as every
      // picture does in play. The channel's first picture under the command
      // comes at once; once it has gone, shown or dropped as late, every
      // later one waits.
      if (ch.firstGeneration.load() != snap.generation) {
        ch.firstGeneration.store(snap.generation);
        ch.firstTs.store(static_cast<int64_t>(ts));
      }
      if (recorded && lead > 0 && (state == PLAY_STATE_REVERSE || state == PLAY_STATE_FAST) &&
          ch.firstTs.load() != static_cast<int64_t>(ts))
        continue;
      ch.blankShown.store(0);
      bool skipped = false;
      if (frameRepeatCheck_.load()) {
        if (static_cast<int64_t>(ts) == ch.lastShownTs.load()) {
          if (ch.repeatCount.load() > 3)
            skipped = true;
          else
            ch.repeatCount.fetch_add(1);
        } else {
          ch.repeatCount.store(0);
          ch.lastShownTs.store(static_cast<int64_t>(ts));
        }
      }
      if (skipped) continue;
      OnChannelState(c, 1);
      {
        // The slot is looked at again under the decoded-ring lock: only the
        // picture that the lead was computed for is shown, and while the hook
        // reads it nothing may release, rewrite or free the slot.
        std::lock_guard lock(decodedRingLock_);
        VideoSlotView now;
        if (appliedCount_.load() == snap.generation && videoDecoders_[c].PeekReadSlot(&now) &&
            now.index == view.index && now.offset == view.offset &&
            now.timestampUs == view.timestampUs && IsValidPictureSize(now.width, now.height) &&
            static_cast<size_t>(now.full) >= I420PictureBytes(now.width, now.height)) {
          OnVideoFrame(c, ts, now.picture, now.width, now.height, 0);
          ch.shownTs.store(static_cast<int64_t>(ts));
          if (syncWaitsShown_.load() & bit) sync_.wake.Notify();
          shown = true;
        }
      }
      int64_t pendingSeconds = 0;
      const int32_t sync = SyncChannel();
      if (TimeSeekPending(&pendingSeconds)) {
        playTimeSec_.store(pendingSeconds);
      } else if (c == sync) {
        playTimeSec_.store(seconds);
        playTimeUs_.store(static_cast<int64_t>(ts));
      }
      if (c == sync) CheckRangeEnd(seconds);
    }
    if (shown && lastWithPicture >= 0) {
      std::lock_guard lock(decodedRingLock_);
      VideoSlotView last;
      if (videoDecoders_[lastWithPicture].PeekReadSlot(&last)) {
        const FrameHeader h = HeaderOf(last.header);
        OnFrameShown(0, last.picture, last.full, &h);
      }
    }
    wait = static_cast<int>(std::max<int64_t>(0, passStart - NowMs() + kRenderPeriodMs));
  }
}

void CQmFrameProcCore::CheckRangeEnd(int64_t seconds) {
  const int64_t end = rangeEndTime_.load();
  if (repeat_.load() && end != 0 && seconds > end && endCheck_.exchange(3) != 3) sync_.wake.Notify();
}

// ---- what the audio and data threads have handed on -------------------------------------

namespace {

// When a block's audio or data list runs out, or the clock is set anew, the
// source re-aligns the cursor to the sync channel's second, and the next read
// finds a frame of that second again, often one already handed on, while it
// is still due. Frames of one channel follow each other in time, so a frame
// that is not after the last one handed on has been handed on already; only a
// command (a seek, a restart, another direction) moves the cursor back for real.
class HandedOnRecord {
 public:
  bool AlreadyHandedOn(uint32_t appliedCommands, uint64_t ts) {
    if (appliedCommands != command_) {
      command_ = appliedCommands;
      any_ = false;
    }
    return any_ && ts <= last_;
  }
  void HandedOn(uint64_t ts) {
    last_ = ts;
    any_ = true;
  }

 private:
  uint32_t command_ = 0;  // the applied-command count the record belongs to
  bool any_ = false;      // a frame was handed on since that command
  uint64_t last_ = 0;
};

}  // namespace

// ---- audio thread ----------------------------------------------------------------------

// A pass in PLAY that only found blocks not yet due (or none) and acted on
// nothing is followed by the same passes until the first of them is due,
// unless a block comes into an empty ring, the clock base or the command
// changes (each wakes the thread); so the thread sleeps until then instead
// of looking every millisecond. Any other pass waits as it says.
void CQmFrameProcCore::AudioThreadProc() {
  std::array<HandedOnRecord, kMaxChannels> handed{};
  int wait = 1;
  bool steady = false;
  int64_t dueMs = 0;
  auto waitNext = [&] {
    if (!steady || wait != 1) return audio_.stop.WaitFor(wait);
    audio_.wake.WaitFor(static_cast<int>(std::clamp<int64_t>(dueMs, 1, kLongestPollMs)));
    return audio_.stop.IsSet();
  };
  while (!waitNext()) {
    steady = true;
    dueMs = kLongestPollMs;
    if (!audioDecoders_ || playState_.load() != PLAY_STATE_PLAY) {
      wait = 33;
      continue;
    }
    const int threshold = audioCodec_.load() == AUDIO_CODEC_AAC ? 2 : 0;
    for (int c = 0; c < audioChannelCount_; ++c) {
      if (!(audioMask_ & (1 << c))) continue;
      if (GetAudioOutLevel() > threshold) {
        FlushAudioOut();
        steady = false;
        continue;
      }
      AudioSlotView view;
      if (!audioDecoders_[c].PeekReadSlot(&view)) continue;
      const FrameHeader h = HeaderOf(view.header);
      if (handed[c].AlreadyHandedOn(appliedCount_.load(), h.timestamp)) {
        audioDecoders_[c].ReleaseSlot();
        steady = false;
        continue;
      }
      int64_t bTs;
      int64_t bMs;
      {
        std::lock_guard lock(clockLock_);
        bTs = baseTs_;
        bMs = baseMs_;
      }
      // Until the video side has set a base every block counts as far off.
      const bool established = bTs != 0 && bMs != 0;
      const int32_t lead =
          established ? Saturate32(bMs + UsToMs(static_cast<int64_t>(h.timestamp) - bTs) - NowMs()) : INT32_MIN;
      if (lead > 1000 || lead < -2000) {
        CQmFileParser* src = activeSource_.load();
        if (src) {
          std::lock_guard lock(fetchLock_);
          src->SeekAudio(c);
        }
        if (!IsRecordedSource()) audio_.stop.WaitFor(100);
        audioDecoders_[c].ReleaseSlot();
        steady = false;
        continue;
      }
      if (lead > 0) {
        dueMs = std::min<int64_t>(dueMs, lead);
        continue;
      }
      steady = false;
      if (lead > -70) {
        // Not after a command that left PLAY: its flush of the output has
        // been made, and the block would sound in the new state.
        std::lock_guard gate(audioGate_);
        if (playState_.load() != PLAY_STATE_PLAY) break;
        lastAudioTs_.store(static_cast<int64_t>(h.timestamp));
        OnAudioOut(c, view.pcm, view.bytes);
        OnAudioFrame(c, view.pcm, view.bytes, &h);
        handed[c].HandedOn(h.timestamp);
      }
      audioDecoders_[c].ReleaseSlot();
    }
    wait = 1;
  }
}

// ---- data thread -----------------------------------------------------------------------

void CQmFrameProcCore::DataThreadProc() {
  std::vector<uint8_t> held;  // the payload of the held data frame
  FrameHeader heldHeader{};
  bool holding = false;
  HandedOnRecord handed;
  int wait = 1;
  while (!data_.stop.WaitFor(wait)) {
    {
      std::lock_guard lock(clockLock_);
      if (baseTs_ == 0 || baseMs_ == 0) {
        wait = 33;
        continue;
      }
    }
    if (!holding) {
      std::lock_guard lock(fetchLock_);
      int length = 0;
      uint8_t* payload = nullptr;
      uint8_t header[kSlotHeaderSize];
      if (FetchByState(0, kKindData, &length, &payload, header) == 1 && payload) {
        held.assign(payload, payload + length);
        std::memcpy(&heldHeader, header, sizeof heldHeader);
        holding = true;
        ReleaseLocked(payload);
      }
    }
    if (!holding) {
      wait = 33;
      continue;
    }
    if (handed.AlreadyHandedOn(appliedCount_.load(), heldHeader.timestamp)) {
      holding = false;
      wait = 33;
      continue;
    }
    int lead = 0;
    if (!VideoLead(0, playState_.load(), heldHeader.timestamp, &lead)) continue;
    if (lead > 1000 || lead < -2000) {
      CQmFileParser* src = activeSource_.load();
      if (src) {
        std::lock_guard lock(fetchLock_);
        src->SeekData(0);
      }
      holding = false;
      wait = 1;
      continue;
    }
    wait = 1;
    if (lead > 0) continue;
    if (lead > -70) {
      // Records: type, length, value[length]; only whole records are handed on.
      dataRecordTs_.store(heldHeader.timestamp);
      size_t off = 0;
      while (off + 2 <= held.size()) {
        const size_t n = static_cast<size_t>(held[off + 1]) + 2;
        if (off + n > held.size()) break;
        OnDataRecord(0, held.data() + off, static_cast<int>(n));
        off += n;
      }
      handed.HandedOn(heldHeader.timestamp);
    }
    holding = false;
  }
}

}  // namespace media
