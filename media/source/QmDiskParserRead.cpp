// Reading an open recorder disk: the scans behind the index, the read cache
// through which playback reads single frames, unit ranges for exports, and
// the search of a unit by time.
#include <algorithm>
#include <cerrno>
#include <new>

#include "media/source/QmDiskParser.h"

namespace media {
namespace {

// Units read by one read of a scan.
constexpr uint32_t kScanPieceUnits = 16;

}  // namespace

// ---------------------------------------------------------------------------
// Scanning

int CQmDiskParser::ScanUnits(uint32_t firstUnit, uint32_t lastUnit, std::array<CQmFrameIdx, kMaxChannels>& indexes) {
  if (ActiveVideoChannels() == 0) return 0;
  // One handle per concurrent walk; with three workers one is always free.
  int device = -1;
  for (int i = 0; i < 3 && device < 0; ++i) {
    if (!busy_[i].exchange(true)) device = i;
  }
  if (device < 0) device = 0;  // pread keeps no position, so sharing is safe
  // Units past the drive's end hold nothing to walk.
  const uint64_t onDrive = RingBytes();
  if (onDrive == 0) {
    busy_[device].store(false);
    return 1;
  }
  const uint32_t last = static_cast<uint32_t>(
      std::min<uint64_t>({lastUnit, UnitCount(), (onDrive - 1) / kUnitSize}));
  uint64_t d = firstUnit <= last ? CarriedOffset(firstUnit, 0) : 0;
  bool runPast = false;
  // Units are read several at a time; a piece that cannot be read is read
  // again unit by unit, so that one bad sector costs only its own unit.
  std::vector<uint8_t> bytes(static_cast<size_t>(kScanPieceUnits) * kUnitSize);
  for (uint64_t u = firstUnit; u <= last && UnitCount() != 0;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kScanPieceUnits, last - u + 1));
    const bool whole = ReadRing(device, UnitOffset(u), bytes.data(), static_cast<size_t>(n) * kUnitSize, false) != 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* unitBytes = bytes.data() + static_cast<size_t>(i) * kUnitSize;
      const bool ok = whole || ReadRing(device, UnitOffset(u + i), unitBytes, kUnitSize, true) != 0;
      if (StopRequested()) {
        busy_[device].store(false);
        return 1;
      }
      if (!ok) {
        // A record that ran into the unreadable unit may run on past it.
        d = d > kUnitSize ? d - kUnitSize : 0;
        continue;
      }
      if (!WalkUnit(unitBytes, static_cast<uint32_t>(u + i), d, runPast, &indexes)) {
        busy_[device].store(false);
        return 1;
      }
      d = runPast && d > kUnitSize ? d - kUnitSize : 0;
    }
    u += n;
  }
  busy_[device].store(false);
  return 1;
}

// ---------------------------------------------------------------------------
// The read cache

bool CQmDiskParser::LoadSlot(Slot& slot, int64_t g, uint64_t bytes) {
  const uint64_t at = static_cast<uint64_t>(g) * kDiskGroupBytes;
  const uint64_t size = driveSize_.load();
  // The ring's last group may reach past the end of a drive that ends soon
  // after the ring: only what the drive holds is read.
  const uint64_t n = at < size ? std::min(bytes, size - at) : 0;
  // The slot holds nothing until the load has succeeded, so a failed read
  // never leaves changed bytes under the old tag.
  slot.tag = -1;
  slot.loaded = 0;
  if (n == 0) {
    errno = EINVAL;
    LogLastError();
    return false;
  }
  // A buffer still held by a frame handed out is left to its holder.
  if (!slot.bytes || slot.bytes.use_count() > 1 || slot.bytes->size() != bytes) {
    try {
      slot.bytes = std::make_shared<std::vector<uint8_t>>(bytes);
    } catch (const std::bad_alloc&) {
      slot.bytes.reset();
      errno = ENOMEM;
      LogLastError();
      return false;
    }
  }
  cacheLoads_.fetch_add(1);
  if (!ReadRing(kReader, at, slot.bytes->data(), static_cast<size_t>(n), true)) return false;
  slot.loaded = n;
  slot.tag = g;
  return true;
}

int CQmDiskParser::CachedRecord(uint32_t unit, uint32_t offset, Buffer* buffer, const uint8_t** frame) {
  const int64_t g = unit / kDiskGroupUnits;
  const uint64_t pos = static_cast<uint64_t>(unit % kDiskGroupUnits) * kUnitSize + offset;
  const uint64_t groupStart = static_cast<uint64_t>(g) * kDiskGroupBytes;
  const uint64_t ring = RingBytes();
  // What a record at pos may use of a slot: its loaded bytes, within the ring.
  auto check = [&](const Slot& s, FrameHeader* h) {
    if (pos >= s.loaded || groupStart + pos >= ring) return FrameCheck::NotAFrame;
    const uint64_t room = std::min(s.loaded - pos, ring - (groupStart + pos));
    return CheckFrameHeader(s.bytes->data() + pos, room, h);
  };
  auto handOut = [&](const Slot& s) {
    *buffer = s.bytes;
    *frame = s.bytes->data() + pos;
    return 1;
  };
  FrameHeader h;
  bool seen = false;
  // The first slot of the group in slot order; a later one (a 1 MB reload)
  // serves a record that runs past the first one's end.
  for (const Slot& s : slots_) {
    if (s.tag != g) continue;
    seen = true;
    const FrameCheck r = check(s, &h);
    if (r == FrameCheck::Ok) return handOut(s);
    if (r != FrameCheck::Truncated) return 0;
  }
  if (!seen) {
    Slot& s = slots_[static_cast<size_t>(victim_)];
    if (!LoadSlot(s, g, kDiskGroupBytes)) return 0;
    victim_ = (victim_ + 1) % kDiskCacheSlots;
    const FrameCheck r = check(s, &h);
    if (r == FrameCheck::Ok) return handOut(s);
    if (r != FrameCheck::Truncated) return 0;
  }
  // The record runs past the group: read again as 1 MB from the same start.
  Slot& s = slots_[static_cast<size_t>(victim_)];
  if (!LoadSlot(s, g, 2 * kDiskGroupBytes)) return 0;
  victim_ = (victim_ + 1) % kDiskCacheSlots;
  return check(s, &h) == FrameCheck::Ok ? handOut(s) : 0;
}

int CQmDiskParser::ReadEntry(int channel, int kind, int32_t index, const uint8_t** out) {
  FrameIndexEntry entry;
  const int r = PrepareEntryRead(channel, kind, index, &entry);
  if (r != 1) return r;
  {
    std::lock_guard lock(CursorMutex());
    Buffer buffer;
    const uint8_t* frame = nullptr;
    if (!CachedRecord(entry.unit, entry.offset, &buffer, &frame)) return 0;
    if (out != nullptr) {
      *out = frame;
      handedOut_.emplace(frame, std::move(buffer));
    }
  }
  SetCursorUnit(channel, kind, entry.unit);
  return 1;
}

int CQmDiskParser::ReadUnits(uint64_t firstUnit, uint64_t lastUnit, const uint8_t** out) {
  std::lock_guard lock(CursorMutex());
  if (!open_.load()) return 0;
  const uint64_t ringUnits = static_cast<uint64_t>(ringLastUnit_.load()) + 1;
  if (lastUnit == firstUnit) lastUnit = ringUnits;
  // Within the ring, and at most 2 GB in one buffer.
  if (firstUnit >= lastUnit || lastUnit > ringUnits || lastUnit - firstUnit > (0x7FFFFFFFu / kUnitSize)) {
    errno = EINVAL;
    LogLastError();
    return 0;
  }
  const uint64_t n = (lastUnit - firstUnit) * kUnitSize;
  Buffer buffer;
  try {
    buffer = std::make_shared<std::vector<uint8_t>>(n);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    LogLastError();
    return 0;
  }
  if (!ReadRing(kReader, UnitOffset(firstUnit), buffer->data(), static_cast<size_t>(n), true)) return 0;
  *out = buffer->data();
  handedOut_.emplace(buffer->data(), std::move(buffer));
  return 1;
}

int CQmDiskParser::ReleaseData(const uint8_t* frame) {
  if (frame == nullptr) return 1;
  std::lock_guard lock(CursorMutex());
  auto it = handedOut_.find(frame);
  if (it != handedOut_.end()) handedOut_.erase(it);
  return 1;
}

int CQmDiskParser::ReleaseAll() {
  std::lock_guard lock(CursorMutex());
  handedOut_.clear();
  return 1;
}

size_t CQmDiskParser::OutstandingBuffers() {
  std::lock_guard lock(CursorMutex());
  return handedOut_.size();
}

// ---------------------------------------------------------------------------
// The unit for a time

uint64_t CQmDiskParser::DataUnitCount() const {
  const uint64_t s = StartUnit();
  const uint64_t e = EndUnit();
  if (e >= s) return e - s + 1;
  return (static_cast<uint64_t>(ringLastUnit_.load()) + 1 - s) + e + 1;
}

uint32_t CQmDiskParser::RingUnitAt(uint64_t position) const {
  const uint64_t ringUnits = static_cast<uint64_t>(ringLastUnit_.load()) + 1;
  return static_cast<uint32_t>((StartUnit() + position) % ringUnits);
}

bool CQmDiskParser::FirstVideoTimeFrom(uint64_t position, uint64_t count, uint32_t* seconds) {
  std::vector<uint8_t> bytes(kUnitSize);
  for (uint64_t p = position; p < position + count && p < DataUnitCount(); ++p) {
    const uint32_t u = RingUnitAt(p);
    if (!ReadRing(kReader, UnitOffset(u), bytes.data(), kUnitSize, true)) continue;
    uint64_t off = 0;
    while (off + kFrameHeaderSize <= kUnitSize) {
      FrameHeader h;
      const FrameCheck r = CheckFrameHeader(bytes.data() + off, RecordRoom(UnitOffset(u) + off), &h);
      if (r == FrameCheck::NotAFrame || r == FrameCheck::TooShort || r == FrameCheck::Truncated) break;
      if (r == FrameCheck::Ok && FrameKind(h) == kKindVideo) {
        *seconds = h.seconds;
        return true;
      }
      off += h.frameLength;
    }
  }
  return false;
}

uint32_t CQmDiskParser::UnitForTime(uint32_t seconds) {
  std::lock_guard lock(CursorMutex());
  if (!open_.load()) return 0;
  // Units without a video frame take their time from the next units that have
  // one, so the times rise along the ring and can be halved.
  constexpr uint64_t kLookAhead = 1024;
  uint64_t lo = 0;
  uint64_t hi = DataUnitCount();
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    uint32_t t = 0;
    // No video from here on counts as later: the data's empty end.
    if (FirstVideoTimeFrom(mid, kLookAhead, &t) && t < seconds) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The frame at the time may lie in the unit before the first one that starts later.
  const uint64_t p = lo > 0 ? lo - 1 : 0;
  return p >= DataUnitCount() ? EndUnit() : RingUnitAt(p);
}

}  // namespace media
