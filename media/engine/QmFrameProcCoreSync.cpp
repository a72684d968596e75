// The video-sync thread: per channel and pass, what a newly applied play state
// means for the channel (stale pictures purged, clock reset, decoders
// resumed, end masks cleared, holds during steps, searches, pauses and stops,
// the range restart), and whether its current picture is late and dropped.
#include "media/engine/QmFrameProcCore.h"

#include <algorithm>

namespace media {

namespace {

constexpr int kAny = -1;

struct StatePair {
  int state;
  int previous;  // kAny matches every previous state
};

template <size_t N>
int MatchRow(const StatePair (&rows)[N], int state, int previous) {
  for (size_t i = 0; i < N; ++i)
    if (rows[i].state == state && (rows[i].previous == kAny || rows[i].previous == previous))
      return static_cast<int>(i);
  return -1;
}

}  // namespace

bool CQmFrameProcCore::DropPicture(int channel, uint32_t generation) {
  // A command applied since the decision had its own reasons for the picture
  // (a pause holds it, a step shows it): the decision no longer counts.
  return UnderCommand(generation, [&] { videoDecoders_[channel].ReleaseSlot(); });
}

int32_t CQmFrameProcCore::CheckChannelLive(int c, uint32_t generation) {
  CQmFileParser* src = activeSource_.load();
  const int32_t bit = 1 << c;
  const bool notInMask = !(videoMask_ & bit);
  // A network channel is idle after a second without pictures; a recorded
  // one when its decoder found nothing more to read.
  const bool idle = IsRecordedSource() ? videoDecoders_[c].IsSuspended() : netSource_.SilenceMs(c) >= 1000;
  const bool present = src && (src->VideoPresentMask() & static_cast<uint32_t>(bit));
  const bool stalled = !(atEndMask_.load() & bit) && !present && idle;
  if (notInMask || idle) fetchedMask_.fetch_or(bit);
  if (!notInMask && !stalled) return 1;
  MarkAtEnd(bit, true, generation);
  return 0;
}

namespace {

// The purge of each new direction: 1 forward, 0 backward, -1 none.
int PurgeDirection(int state, int previous) {
  static const StatePair rows[] = {
      {PLAY_STATE_PLAY, PLAY_STATE_PAUSE},      {PLAY_STATE_PLAY, PLAY_STATE_REVERSE},
      {PLAY_STATE_REVERSE, PLAY_STATE_PAUSE},   {PLAY_STATE_REVERSE, PLAY_STATE_PLAY},
      {PLAY_STATE_STEP_FORWARD, kAny},          {PLAY_STATE_STEP_BACKWARD, kAny},
  };
  static const int32_t forward[] = {1, 1, 0, 0, 1, 0};
  const int row = MatchRow(rows, state, previous);
  return row < 0 ? -1 : forward[row];
}

}  // namespace

int32_t CQmFrameProcCore::PurgeByDirection(int c, int state, int previous, uint32_t generation) {
  const int direction = PurgeDirection(state, previous);
  if (direction < 0) return 1;
  // The reset time and the generation change together under this lock: a
  // purge decided under an older command never runs with the reset time of
  // a newer one (a pause after a step backward would purge the very picture
  // the step showed).
  bool dropped = false;
  if (!UnderCommand(generation, [&] {
        dropped = videoDecoders_[c].DropSlotsByTime(channels_[c].resetTime.load(), direction);
      }))
    return 0;
  return dropped ? 1 : 0;
}

bool CQmFrameProcCore::StaleByDirection(int c, int state, int previous, uint64_t ts) const {
  const int direction = PurgeDirection(state, previous);
  return direction >= 0 &&
         CQmThreadVDec::DroppedByTime(channels_[c].resetTime.load(), direction, static_cast<int64_t>(ts));
}

void CQmFrameProcCore::RepositionChannel(int c, int state, int previous, uint32_t generation) {
  ChannelState& ch = channels_[c];
  if (!ch.reposition.load()) return;
  static const StatePair rows[] = {
      {PLAY_STATE_SEARCH, kAny},  {PLAY_STATE_STEP_FORWARD, kAny}, {PLAY_STATE_STEP_BACKWARD, kAny},
      {PLAY_STATE_PLAY, PLAY_STATE_REVERSE}, {PLAY_STATE_PLAY, kAny},  {PLAY_STATE_FAST, kAny},
      {PLAY_STATE_REVERSE, kAny}, {PLAY_STATE_PAUSE, kAny},        {PLAY_STATE_RESTART, kAny},
  };
  static const bool resume[] = {true, true, true, false, true, true, true, true, true};
  const int row = MatchRow(rows, state, previous);
  if (row < 0) return;
  // The reposition belongs to the command that asked for it: taken under an
  // older state it would resume or hold by the wrong row.
  bool taken = false;
  UnderCommand(generation, [&] { taken = ch.reposition.exchange(0) != 0; });
  if (!taken) return;
  ResetClock();
  {
    std::lock_guard lock(clockLock_);
    pauseRef_ = 0;
  }
  if (resume[row]) {
    videoDecoders_[c].Resume();
    if (audioDecoders_ && audioChannelCount_ > 0) audioDecoders_[0].Resume();
  }
  ch.stepCounter.store(0);
}

void CQmFrameProcCore::ClearEndMasks(int state, int previous, int readingBefore) {
  static const StatePair rows[] = {
      {PLAY_STATE_SEARCH, kAny},        {PLAY_STATE_STEP_FORWARD, PLAY_STATE_STOP},
      {PLAY_STATE_PLAY, PLAY_STATE_STOP}, {PLAY_STATE_FAST, PLAY_STATE_STOP},
      {PLAY_STATE_STEP_BACKWARD, kAny}, {PLAY_STATE_REVERSE, kAny},
      {PLAY_STATE_READY, kAny},         {PLAY_STATE_RESTART, kAny},
  };
  // Where the reading turns from backward to forward, the ends it reached
  // are not the ends of the new direction either.
  const bool forwardNow =
      state == PLAY_STATE_PLAY || state == PLAY_STATE_FAST || state == PLAY_STATE_STEP_FORWARD;
  const bool backwardBefore = readingBefore == PLAY_STATE_REVERSE || readingBefore == PLAY_STATE_STEP_BACKWARD;
  // The ends shown, and an end seen but not yet acted on, belong to the
  // command before: every command has its end shown again before it counts.
  endShownMask_.store(0);
  endCheck_.store(2);
  if (MatchRow(rows, state, previous) < 0 && !(forwardNow && backwardBefore)) return;
  atEndMask_.store(0);
}

int32_t CQmFrameProcCore::HoldForStep(int c, int state, uint32_t generation) {
  int limit;
  bool pauseWhenFetched;
  switch (state) {
    case PLAY_STATE_SEARCH: limit = 5; pauseWhenFetched = true; break;
    case PLAY_STATE_STEP_FORWARD:
    case PLAY_STATE_STEP_BACKWARD: limit = 0; pauseWhenFetched = true; break;
    case PLAY_STATE_PAUSE: limit = 0; pauseWhenFetched = false; break;
    case PLAY_STATE_STOP: limit = 1; pauseWhenFetched = false; break;
    default: return 1;
  }
  VideoSlotView view;
  if (!videoDecoders_[c].PeekReadSlot(&view)) return 0;
  int lead = 0;
  const bool haveLead = VideoLead(c, state, static_cast<uint64_t>(view.timestampUs), &lead) != 0;
  ChannelState& ch = channels_[c];
  if (ch.stepCounter.load() < limit) {
    ch.stepCounter.fetch_add(1);
    // The first pictures after a seek are discarded.
    if ((haveLead && lead <= 0) || state == PLAY_STATE_SEARCH) DropPicture(c, generation);
    return 0;
  }
  if (fetchedMask_.load() != allChannelsMask_) {
    fetchedMask_.fetch_or(1 << c);
    return 0;
  }
  if (pauseWhenFetched) IssueOwnCommand(PLAY_CMD_PAUSE, generation, true);
  return 0;
}

int32_t CQmFrameProcCore::RestartAfterStop(int state, int previous, uint32_t generation) {
  static const StatePair rows[] = {
      {PLAY_STATE_STEP_FORWARD, PLAY_STATE_STOP},
      {PLAY_STATE_PLAY, PLAY_STATE_STOP},
      {PLAY_STATE_FAST, PLAY_STATE_STOP},
  };
  if (MatchRow(rows, state, previous) < 0) return 1;
  if (fetchedMask_.load() != allChannelsMask_) {
    std::lock_guard lock(endLock_);
    if (appliedCount_.load() == generation) endCheck_.store(1);
    return 0;
  }
  // Until the engine thread applies the restart the pair still matches; the
  // restart goes out once per transition.
  int32_t issued = 0;
  if (restartIssued_.compare_exchange_strong(issued, 1)) RestartRange(generation);
  return 1;
}

int32_t CQmFrameProcCore::HandleTransition(int c, int state, int previous, uint32_t generation) {
  if (!PurgeByDirection(c, state, previous, generation)) return 0;
  RepositionChannel(c, state, previous, generation);
  if (!HoldForStep(c, state, generation)) return 0;
  if (state == PLAY_STATE_RESTART) {
    if (!UnderCommand(generation, [&] {
          for (int k = 0; k < videoChannelCount_; ++k) videoDecoders_[k].ClearSlots();
        }))
      return 0;
    IssueOwnCommand(PLAY_CMD_PLAY, generation, true);
  }
  return RestartAfterStop(state, previous, generation);
}

int32_t CQmFrameProcCore::CheckNetworkLead(int c, uint64_t ts, int lead) {
  CQmFileParser* src = activeSource_.load();
  if (!src) return 0;
  const int64_t v = static_cast<int64_t>(ts / 1000);
  const int64_t newest = src->NewestKeyMs();
  const int32_t sync = SyncChannel();
  // A picture far from the newest key frame belongs to a stretch the live
  // view has left behind (or not reached): its channel starts afresh. The
  // newest key frame jumps ahead by a whole group when one arrives, so a
  // picture behind it is left behind only once it is late as well.
  if ((newest - v > 200 && lead < -200) || v - newest > 1000) {
    std::lock_guard lock(decodedRingLock_);
    videoDecoders_[c].ClearSlots();
    return 0;
  }
  if (c != sync && (src->VideoPresentMask() & (1u << sync))) return 1;
  if (lead < -200 || lead > 200) {
    ResetClock();
    return 0;
  }
  return 1;
}

bool CQmFrameProcCore::SyncWait(int wait, SyncWaitPlan& plan) {
  const SyncWaitPlan found = plan;
  plan = SyncWaitPlan{};
  if (!found.steady || wait != 1) return sync_.stop.WaitFor(wait);
  syncWaitsShown_.store(found.waitingShown);
  // A late picture shown since the pass looked at it is acted on as soon as
  // the poll would have.
  for (int c = 0; c < kMaxChannels; ++c)
    if ((found.waitingShown & (1 << c)) && channels_[c].shownTs.load() == found.waitingTs[c]) {
      syncWaitsShown_.store(0);
      return sync_.stop.WaitFor(1);
    }
  sync_.wake.WaitFor(static_cast<int>(std::clamp<int64_t>(found.dueMs, 1, kLongestPollMs)));
  syncWaitsShown_.store(0);
  return sync_.stop.IsSet();
}

void CQmFrameProcCore::SyncThreadProc() {
  int wait = 1;
  const int64_t warmUpStart = NowMs();
  bool warmUpOver = false;
  int32_t farMask = 0;
  SyncWaitPlan plan;
  uint32_t links = netSource_.LinkCount();
  while (!SyncWait(wait, plan)) {
    if (!videoDecoders_) {
      wait = 33;
      continue;
    }
    const bool recorded = IsRecordedSource();
    if (!recorded) plan.steady = false;
    // A rebuilt link brings a stream that every channel joins afresh at a key
    // frame, as after a playback command: it runs against a clock set on its
    // first picture, not on the one the lost link left running.
    if (!recorded && netSource_.LinkCount() != links) {
      links = netSource_.LinkCount();
      ResetClock();
    }
    for (int c = 0; c < videoChannelCount_; ++c) {
      // Channels that never deliver count as ended after the first seconds,
      // so they hold up neither the end of data nor the holds.
      if (!warmUpOver && NowMs() - warmUpStart > 5000) warmUpOver = true;
      if (!warmUpOver) plan.Due(warmUpStart + 5001 - NowMs());
      const StateSnapshot now = Snapshot();
      const int32_t state = now.state;
      // Only playing in one direction, or a pause, may sleep past the next millisecond.
      if ((state != PLAY_STATE_PLAY && state != PLAY_STATE_FAST && state != PLAY_STATE_REVERSE &&
           state != PLAY_STATE_PAUSE) ||
          now.previous == PLAY_STATE_STOP)
        plan.steady = false;
      if (warmUpOver && !CheckChannelLive(c, now.generation)) {
        if (videoMask_ & (1 << c)) plan.steady = false;
        continue;
      }
      if (!HandleTransition(c, state, now.previous, now.generation)) {
        wait = 1;
        // A pause holds every channel; once each has fetched, its passes
        // decide nothing more until a command or a picture comes.
        if (state != PLAY_STATE_PAUSE || fetchedMask_.load() != allChannelsMask_) plan.steady = false;
        continue;
      }
      // While the purge of a new direction may still have pictures to drop,
      // the poll goes on: until the channel has read past the purged second
      // under this command, with none of them left in its ring.
      const int purge = PurgeDirection(state, now.previous);
      const ChannelState& ch = channels_[c];
      if (purge >= 0 && (ch.fetchGeneration.load() != now.generation ||
                         CQmThreadVDec::DroppedByTime(ch.resetTime.load(), purge, ch.fetchTs.load()) ||
                         videoDecoders_[c].HasSlotsDroppedByTime(ch.resetTime.load(), purge)))
        plan.steady = false;
      if (freeze_.load()) continue;
      VideoSlotView view;
      if (!videoDecoders_[c].PeekReadSlot(&view)) {
        wait = 33;
        continue;
      }
      int lead = 0;
      if (!VideoLead(c, state, static_cast<uint64_t>(view.timestampUs), &lead)) {
        plan.steady = false;
        continue;
      }
      if (!recorded) {
        if (!CheckNetworkLead(c, static_cast<uint64_t>(view.timestampUs), lead)) continue;
        // A late live picture makes way once the render thread has shown it,
        // or once it is later than two render passes and a newer one waits:
        // a render pass that came late must not cost a received picture.
        const bool shown = channels_[c].shownTs.load() == view.timestampUs;
        const bool newerWaits = videoDecoders_[c].FullSlotCount() >= 2;
        if (lead < 0 && (shown || (lead < -2 * kRenderPeriodMs && newerWaits))) DropPicture(c, now.generation);
        wait = 1;
        continue;
      }
      // Once every channel has read its last picture, the pictures still in
      // the rings are shown at their due times all the same, on the clock
      // they run on: the end follows when each channel has shown its last.
      const bool allAtEnd = (atEndMask_.load() & videoMask_) == videoMask_;
      const int lim = static_cast<int>(2000.0 / speed_.load());
      const int32_t bit = 1 << c;
      if (lead > lim || lead < -lim)
        farMask |= bit;
      else
        farMask &= ~bit;
      const int32_t syncBit = 1 << SyncChannel();
      if ((farMask & syncBit) || (!allAtEnd && (endShownMask_.load() & syncBit))) {
        ResetClock();
        plan.steady = false;
        continue;
      }
      // A late picture goes once the render thread has shown it, or when it
      // is later than two render passes (and than the window it is shown in)
      // and a newer picture waits behind it to take its place: a picture due
      // at once, such as the first after a clock reset, is shown rather than
      // dropped unseen, and so is one that a slow decoder has nothing newer
      // for yet (the last key frame of fast play, before its channel has
      // read the end). The last pictures of a channel that has read its end
      // make way for nothing newer: they wait for the render thread, however
      // late, until it has shown them.
      const bool channelAtEnd = allAtEnd || (atEndMask_.load() & bit);
      const int grace = std::min(2 * kRenderPeriodMs, lim);
      const bool shown = channels_[c].shownTs.load() == view.timestampUs;
      const bool newerWaits = videoDecoders_[c].FullSlotCount() >= 2;
      if (lead >= 0 || (!shown && (channelAtEnd || !newerWaits || lead >= -grace))) {
        wait = 1;
        // Kept until it is late (or later than its grace), or its far mark changes.
        if (lead >= 0) plan.Due(lead + 1);
        if (lead > lim) plan.Due(lead - lim);
        if (lead < 0) {
          // A channel's last picture waits for being shown alone, apart from
          // its far mark; one past its grace polls for a newer picture.
          if (!channelAtEnd) plan.Due(lead + grace + 1);
          else if (lead >= -lim) plan.Due(lead + lim + 1);
          plan.waitingShown |= bit;
          plan.waitingTs[c] = view.timestampUs;
        }
      } else {
        DropPicture(c, now.generation);
        wait = 1;
        plan.steady = false;
      }
    }
    const int32_t check = endCheck_.load();
    if (check == 0 || check == 3) plan.steady = false;
    CheckEndOfData();
  }
}

}  // namespace media
