// Reading through the channel cursors: next frames, key-frame steps, the move
// into the neighbouring index block, and the seeks by position and by time.
#include "media/source/QmFileParser.h"

namespace media {
namespace {

constexpr int32_t kBackwardStartIndex = 99999;  // beyond any list: the block's last key frame

int32_t* CursorIndexFor(ChannelCursor& c, int kind) {
  switch (kind) {
    case kKindVideo:
      return &c.videoIndex;
    case kKindAudio:
      return &c.audioIndex;
    case kKindData:
      return &c.dataIndex;
    default:
      return nullptr;
  }
}

uint32_t* CursorUnitFor(ChannelCursor& c, int kind) {
  switch (kind) {
    case kKindVideo:
      return &c.videoUnit;
    case kKindAudio:
      return &c.audioUnit;
    case kKindData:
      return &c.dataUnit;
    default:
      return nullptr;
  }
}

}  // namespace

CQmFrameIdx* CQmFileParser::FindCursorIndex(int channel, int kind) {
  {
    std::lock_guard mapLock(mapMutex_);
    if (map_.empty()) return nullptr;
  }
  std::lock_guard lock(cursorMutex_);
  ChannelCursor* c = CursorAt(channel);
  if (c == nullptr) return nullptr;
  const uint32_t* cursorUnit = CursorUnitFor(*c, kind);
  if (cursorUnit == nullptr) return nullptr;
  const uint32_t unit = IsInWrappedTail(*cursorUnit) ? TailUnit() : *cursorUnit;
  return FindChannelIndex(channel, unit);
}

int CQmFileParser::MissingIndexResult(int channel, int kind) {
  std::lock_guard lock(cursorMutex_);
  ChannelCursor* c = CursorAt(channel);
  const uint32_t* cursorUnit = c ? CursorUnitFor(*c, kind) : nullptr;
  if (cursorUnit == nullptr) return kReadNoIndex;
  const uint32_t unit = IsInWrappedTail(*cursorUnit) ? TailUnit() : *cursorUnit;
  const int32_t key = UnitToBlock(static_cast<int32_t>(unit));
  std::lock_guard mapLock(mapMutex_);
  // A block still being scanned is waited for, not stepped over.
  auto it = map_.find(key);
  return it != map_.end() && !it->second->scanned.load() ? kReadNotYet : kReadNoIndex;
}

int CQmFileParser::GetEntry(int channel, int kind, int32_t index, FrameIndexEntry* out) {
  if (kind != kKindVideo && kind != kKindAudio && kind != kKindData) return 0;
  std::lock_guard lock(cursorMutex_);
  CQmFrameIdx* idx = FindCursorIndex(channel, kind);
  if (idx == nullptr) return MissingIndexResult(channel, kind);
  switch (kind) {
    case kKindVideo:
      return idx->GetVideo(index, out);
    case kKindAudio:
      return idx->GetAudio(index, out);
    default:
      return idx->GetData(index, out);
  }
}

void CQmFileParser::SetCursorUnit(int channel, int kind, uint32_t unit) {
  std::lock_guard lock(cursorMutex_);
  ChannelCursor* c = CursorAt(channel);
  if (c == nullptr) return;
  if (uint32_t* u = CursorUnitFor(*c, kind)) *u = unit;
}

int CQmFileParser::PrepareEntryRead(int channel, int kind, int32_t index, FrameIndexEntry* entry) {
  const int r = GetEntry(channel, kind, index, entry);
  if (r != 1) {
    MarkPresent(kind, channel, false);
    return r;
  }
  if (kind == kKindVideo && waitForKeyFrame_.load() && MarkChannelStarted(channel, entry->frameInGop) != 1) return 0;
  MarkPresent(kind, channel, true);
  return 1;
}

int CQmFileParser::ReadEntry(int channel, int kind, int32_t index, const uint8_t** /*out*/) {
  FrameIndexEntry entry;
  // The base holds no bytes: the out pointer is left for the caller to test.
  return PrepareEntryRead(channel, kind, index, &entry);
}

void CQmFileParser::RememberSyncPosition(int channel, int kind, int32_t index) {
  if (kind != kKindVideo || channel != syncChannel_.load()) return;
  FrameIndexEntry e;
  if (GetEntry(channel, kKindVideo, index, &e) == 1) {
    syncUnit_.store(e.unit);
    syncSeconds_.store(e.seconds);
  }
}

int CQmFileParser::ReadNext(int channel, int kind, const uint8_t** out) {
  if (channel < 0 || channel >= videoChannels_.load()) return 0;
  int32_t index;
  {
    std::lock_guard lock(cursorMutex_);
    ChannelCursor* c = CursorAt(channel);
    if (c == nullptr) return 0;
    c->keyStale = 1;
    int32_t* slot = CursorIndexFor(*c, kind);
    if (slot == nullptr) return 0;
    index = *slot;
  }
  const int r = ReadEntry(channel, kind, index, out);
  if (r == 1) RememberSyncPosition(channel, kind, index);
  if (r == 1 || r == 0) {
    std::lock_guard lock(cursorMutex_);
    if (ChannelCursor* c = CursorAt(channel)) *CursorIndexFor(*c, kind) = index + 1;
  }
  return MoveToNeighbourBlock(r, kind, channel, +1);
}

int CQmFileParser::ReadKeyStep(int channel, int count, const uint8_t** out) {
  if (channel < 0 || channel >= videoChannels_.load()) return 0;
  int32_t videoIndex;
  {
    std::lock_guard lock(cursorMutex_);
    ChannelCursor* c = CursorAt(channel);
    if (c == nullptr) return 0;
    CQmFrameIdx* idx = FindCursorIndex(channel, kKindVideo);
    if (idx == nullptr) return MissingIndexResult(channel, kKindVideo);
    int32_t k;
    if (c->keyStale == 1) {
      // The first step after other reads lands on the key frame at or after
      // the video position instead of stepping past it.
      k = idx->FindKeyByVideoIndex(c->videoIndex);
      if (k < 0) return k;
      // The search gives the block's last key when none lies at or after the
      // position; a forward step then goes on in the next block rather than
      // read a key frame behind the position.
      KeyFrameEntry found;
      if (count > 0 && idx->GetKey(k, &found) == 1 && found.videoIndex < c->videoIndex) return kReadAtListEnd;
      c->keyIndex = k;
      c->keyStale = 0;
    } else {
      k = c->keyIndex + count;
    }
    if (k < 0) return kReadOutOfRange;
    KeyFrameEntry key;
    const int r = idx->GetKey(k, &key);
    if (r != 1) return r;
    c->videoIndex = key.videoIndex;
    c->keyIndex = k;
    c->audioIndex = key.audioIndex;
    c->dataIndex = key.dataIndex;
    videoIndex = key.videoIndex;
  }
  const int r = ReadEntry(channel, kKindVideo, videoIndex, out);
  if (r == 1) RememberSyncPosition(channel, kKindVideo, videoIndex);
  return r;
}

int CQmFileParser::ReadNextKeyFrame(int channel, int count, const uint8_t** out) {
  return MoveToNeighbourBlock(ReadKeyStep(channel, count, out), kKindVideo, channel, count);
}

int CQmFileParser::ReadPrevKeyFrame(int channel, int count, const uint8_t** out) {
  return MoveToNeighbourBlock(ReadKeyStep(channel, -count, out), kKindVideo, channel, -count);
}

int CQmFileParser::MoveToNeighbourBlock(int r, int kind, int channel, int step) {
  if (r != kReadAtListEnd && r != kReadNoIndex && r != kReadOutOfRange) return r;
  if (kind == kKindAudio) {
    SeekAudio(channel);
    return 1;
  }
  if (kind == kKindData) {
    SeekData(channel);
    return 1;
  }
  std::lock_guard lock(cursorMutex_);
  ChannelCursor* c = CursorAt(channel);
  if (c == nullptr) return 0;
  const uint32_t start = startUnit_.load();
  const uint32_t end = endUnit_.load();
  const int32_t lastBlock = UnitToBlock(unitCount_.load());
  const int32_t startBlock = UnitToBlock(start);
  const int32_t endBlock = UnitToBlock(end);
  // Ends that are equal make a plain range of at most one unit, whose ends
  // are the data's ends like any other's. The data's ends are those of the
  // start and end units, not of the whole ring, so a partly filled ring ends
  // where its data ends.
  const bool wrapped = IsWrapped();
  const bool split = HasSplitBlock();
  const int32_t tail = TailKey();
  const int32_t b = IsInWrappedTail(c->videoUnit) ? tail : UnitToBlock(static_cast<int32_t>(c->videoUnit));
  bool atEnd = false;
  bool overrideSet = false;
  uint32_t overrideUnit = 0;
  int32_t nb = 0;
  int32_t newIndex;
  if (step > 0) {
    newIndex = 0;
    if (!wrapped) {
      nb = b + 1;
      atEnd = nb > endBlock;
    } else if (b == tail || (!split && b == endBlock)) {
      atEnd = true;  // the newest data
    } else {
      // In time order: the start block, the blocks above it, then from block 0
      // up to the end block (the tail of a split block).
      nb = b + 1 > lastBlock ? 0 : b + 1;
      if (split && nb == startBlock) {
        nb = tail;
        overrideSet = true;
        overrideUnit = BlockFirstUnit(endBlock);
      }
    }
  } else {
    newIndex = kBackwardStartIndex;
    if (!wrapped) {
      nb = b - 1;
      atEnd = nb < startBlock;
    } else if (b == startBlock) {
      atEnd = true;  // the oldest data; a split block's newest part has the tail key
    } else {
      nb = (b == tail ? endBlock : b) - 1;
      if (nb < 0) nb = lastBlock;
      if (nb == startBlock) {
        overrideSet = true;
        overrideUnit = start;
      }
    }
  }
  if (atEnd) return kReadNoFurther;
  if (EntryAt(nb) == nullptr) return kReadNothing;
  c->videoUnit = overrideSet ? overrideUnit : static_cast<uint32_t>(nb) * kUnitsPerBlock + 1;
  c->videoIndex = newIndex;
  c->keyStale = 1;
  return kReadMovedBlock;
}

int CQmFileParser::SeekVideoByPosition(int channel, uint32_t unit, int /*ignored*/, const uint8_t** out) {
  if (channel < 0 || channel >= videoChannels_.load()) return 0;
  std::unique_lock lock(cursorMutex_);
  ChannelCursor* c = CursorAt(channel);
  if (c == nullptr) return 0;
  const uint32_t cu = IsInWrappedTail(unit) ? TailUnit() : unit;
  const int32_t rememberedIndex = c->videoIndex;
  uint32_t firstVisitedUnit = 0;
  bool visited = false;
  int lastResult = 0;
  int32_t key = UnitToBlock(static_cast<int32_t>(cu));
  IndexBlock* block = EntryAt(key);
  while (block != nullptr) {
    c->videoUnit = block->firstUnit;
    if (!visited) {
      firstVisitedUnit = block->firstUnit;
      visited = true;
    }
    const int32_t v = block->indexes[static_cast<size_t>(channel)].FindKeyByUnit(unit);
    FrameIndexEntry e;
    lastResult = GetEntry(channel, kKindVideo, v, &e);
    if (lastResult == 1) {
      c->videoIndex = v;
      c->keyStale = 1;
      lock.unlock();
      return ReadNextKeyFrame(channel, 1, out);
    }
    block = NeighbourInTime(&key, true);
  }
  c->videoUnit = firstVisitedUnit;
  c->videoIndex = rememberedIndex;
  if (lastResult == 0 || !visited) return 0;
  c->keyStale = 1;
  lock.unlock();
  return ReadNextKeyFrame(channel, 1, out);
}

bool CQmFileParser::TimeWalk(int channel, int kind, uint32_t startUnit, int64_t target, int32_t* bestIndex,
                             uint32_t* bestUnit) {
  // Caller holds the cursor lock; the map lock is taken only to find the next
  // entry, since GetEntry takes it too. Blocks stay in the map while open.
  ChannelCursor* c = CursorAt(channel);
  if (c == nullptr) return false;
  int32_t key = IsInWrappedTail(startUnit) ? TailKey() : UnitToBlock(static_cast<int32_t>(startUnit));
  IndexBlock* block = EntryAt(key);
  bool found = false;
  int64_t bestDiff = 0;
  bool forwards = true;
  const auto t32 = static_cast<int32_t>(target);
  while (block != nullptr) {
    *CursorUnitFor(*c, kind) = block->firstUnit;
    CQmFrameIdx& idx = block->indexes[static_cast<size_t>(channel)];
    const int32_t p = kind == kKindVideo   ? idx.FindKeyByTime(t32)
                      : kind == kKindAudio ? idx.FindAudioByTime(t32)
                                           : idx.FindDataByTime(t32);
    FrameIndexEntry e;
    if (p >= 0 && GetEntry(channel, kind, p, &e) == 1) {
      const int64_t seconds = e.seconds;
      if (seconds > target && (bestDiff == 0 || seconds - target < bestDiff)) {
        *bestIndex = p;
        *bestUnit = block->firstUnit;
        bestDiff = seconds - target;
        found = true;
      }
      if (target - 1 <= seconds && seconds <= target + 1) {
        *bestIndex = p;
        *bestUnit = block->firstUnit;
        return true;
      }
      if (seconds > target) forwards = false;
    }
    block = NeighbourInTime(&key, forwards);
  }
  return found;
}

int CQmFileParser::SeekVideoByTime(int channel, uint32_t seconds, const uint8_t** out) {
  if (channel < 0 || channel >= videoChannels_.load()) return 0;
  std::unique_lock lock(cursorMutex_);
  ChannelCursor* c = CursorAt(channel);
  if (c == nullptr) return 0;
  int32_t index = 0;
  uint32_t unit = 0;
  const auto from = static_cast<uint32_t>(currentUnit_.load());
  if (!TimeWalk(channel, kKindVideo, from, seconds, &index, &unit)) {
    // A walk that could not start, because the block is still being scanned,
    // has found nothing yet rather than the end.
    const int32_t key = IsInWrappedTail(from) ? TailKey() : UnitToBlock(static_cast<int32_t>(from));
    return EntryAt(key) == nullptr ? kReadNothing : kReadNoFurther;
  }
  c->videoIndex = index;
  c->videoUnit = unit;
  c->keyStale = 1;
  lock.unlock();
  return ReadNextKeyFrame(channel, 1, out);
}

int CQmFileParser::SeekAudio(int channel) { return SeekToSyncTime(channel, kKindAudio); }

int CQmFileParser::SeekData(int channel) { return SeekToSyncTime(channel, kKindData); }

int CQmFileParser::SeekToSyncTime(int channel, int kind) {
  const int32_t channels = videoChannels_.load();
  const int32_t sync = syncChannel_.load();
  if (channel < 0 || channel >= channels || sync < 0 || sync >= channels) return 0;
  std::lock_guard lock(cursorMutex_);
  ChannelCursor* c = CursorAt(channel);
  if (c == nullptr) return 0;
  int32_t index = -1;
  uint32_t unit = static_cast<uint32_t>(-1);
  if (!TimeWalk(channel, kind, c->videoUnit, syncSeconds_.load(), &index, &unit)) {
    // Parked: reads fail and re-align again until the sync time reaches
    // frames of this kind.
    index = -1;
    unit = static_cast<uint32_t>(-1);
  }
  *CursorIndexFor(*c, kind) = index;
  *CursorUnitFor(*c, kind) = unit;
  return 1;
}

}  // namespace media
