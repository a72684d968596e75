/*
 * Turns a recorder's disk or disk image into a source the base class can play. ReadHeader takes
 * the superblock, picks the current status entry, probes the ring for the point where old and new
 * data meet, and hands the resulting header to the base. The ring's last unit and the drive's
 * size, both atomics, bound the ring reads through RingBytes. BlockRange and SetPosition then keep
 * scans and playback inside recorded data, whether or not the ring has wrapped.
 */
#include "media/source/QmDiskParser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/source/FrameLog.h"
#include "media/source/TimeZones.h"

namespace media {
namespace {

// These results end the walk through a unit; after other results the walk steps on by the header's
// frameLength.
bool EndsUnitWalk(FrameCheck r) {
  return r == FrameCheck::NotAFrame || r == FrameCheck::TooShort || r == FrameCheck::Truncated;
}

}  // namespace

CQmDiskParser::CQmDiskParser() = default;

CQmDiskParser::~CQmDiskParser() { Close(); }

void CQmDiskParser::SetDeviceOpener(DiskDeviceOpener opener) { opener_ = std::move(opener); }

std::string CQmDiskParser::LastOpenError() const {
  std::lock_guard lock(infoMutex_);
  return openError_;
}

DiskStatusEntry CQmDiskParser::CurrentStatus() const {
  std::lock_guard lock(infoMutex_);
  return status_;
}

DiskProbeResult CQmDiskParser::LastProbe() const {
  std::lock_guard lock(infoMutex_);
  return probe_;
}

int CQmDiskParser::Close() {
  // The base closes first, while the devices still exist, since devices_ may change only when no
  // worker runs.
  CQmFileParser::Close();
  open_.store(false);
  for (auto& d : devices_) d.reset();
  {
    std::lock_guard lock(CursorMutex());
    for (auto& s : slots_) s = Slot{};
    victim_ = 0;
    // Buffers are shared between the slots and this map. Clearing both gives up the parser's hold,
    // so pointers handed out earlier must not be used after Close.
    handedOut_.clear();
  }
  for (auto& b : busy_) b.store(false);
  driveSize_.store(0);
  ringLastUnit_.store(0);
  {
    std::lock_guard lock(infoMutex_);
    status_ = DiskStatusEntry{};
    probe_ = DiskProbeResult{};
  }
  return 1;
}

int CQmDiskParser::IsOpen() { return open_.load() ? 1 : 0; }

// Counts ringLastUnit units, matching the header's sizeBytes, whereas RingUnits counts unit 0 as
// well: a last unit of 99 gives 99 units here and 100 there.
uint64_t CQmDiskParser::GetSourceSize() {
  return open_.load() ? static_cast<uint64_t>(ringLastUnit_.load()) * kUnitSize : 0;
}

uint64_t CQmDiskParser::RingUnits() { return open_.load() ? static_cast<uint64_t>(ringLastUnit_.load()) + 1 : 0; }

int CQmDiskParser::OpenSource(const std::string& path) {
  {
    std::lock_guard lock(infoMutex_);
    openError_.clear();
  }
  // Every handle is opened separately on the same path, and one failure fails the whole open.
  for (auto& d : devices_) {
    const int e = opener_ ? opener_(path, &d) : platform::OpenDiskDevice(path, &d);
    if (e != 0 || !d) {
      d.reset();
      errno = e != 0 ? e : ENODEV;
      LogLastError();
      {
        std::lock_guard lock(infoMutex_);
        openError_ = platform::DiskOpenErrorText(path, errno);
      }
      // Drops the handles opened so far. Close leaves openError_ alone, so the reason can still be
      // read afterwards.
      Close();
      return 0;
    }
  }
  driveSize_.store(devices_[0]->Size());
  SetUnitRange(0, 0);
  open_.store(true);
  return 1;
}

int CQmDiskParser::ReadDevice(int device, uint64_t offset, void* buffer, size_t len) {
  platform::DiskDevice* d = devices_[device].get();
  const int e = d ? d->ReadAt(offset, buffer, len) : ENODEV;
  if (e == 0) return 1;
  // Devices return their error as a value; it is copied to errno before LogLastError is called.
  errno = e;
  NotifyReadError(LogLastError());
  return 0;
}

int CQmDiskParser::ReadRing(int device, uint64_t offset, void* buffer, size_t len, bool report) {
  const uint64_t onDrive = RingBytes();
  // Also keeps the subtraction below from wrapping. If 40,000 bytes of a 65,536-byte unit remain
  // on the drive, those are read and the other 25,536 are zeroed.
  if (offset >= onDrive) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(len, onDrive - offset));
  if (report) {
    if (!ReadDevice(device, offset, buffer, n)) return 0;
  } else {
    platform::DiskDevice* d = devices_[device].get();
    if (d == nullptr || d->ReadAt(offset, buffer, n) != 0) return 0;
  }
  std::memset(static_cast<uint8_t*>(buffer) + n, 0, len - n);
  return 1;
}

// Unlike ReadRing, this returns a short count at the end of the ring instead of padding: 0 past
// the end, -1 when the read fails.
int64_t CQmDiskParser::ReadSourceBytes(uint64_t offset, void* buffer, size_t len) {
  const uint64_t ring = RingBytes();
  if (offset >= ring) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(len, ring - offset));
  platform::DiskDevice* d = devices_[0].get();
  if (d == nullptr || d->ReadAt(offset, buffer, n) != 0) return -1;
  return static_cast<int64_t>(n);
}

std::string CQmDiskParser::LogBasePath(const std::string& folder) {
  return FrameLogDiskBasePath(folder, GetPath());
}

// Measured to the end of the ring on the drive, not to the end of the unit.
uint64_t CQmDiskParser::RecordRoom(uint64_t offset) {
  const uint64_t ring = RingBytes();
  return ring > offset ? ring - offset : 0;
}

// ---------------------------------------------------------------------------
// Opening: superblock, status table, probe, header

bool CQmDiskParser::ReadDiskSuperblock(DiskSuperblock* out) {
  const uint64_t size = driveSize_.load();
  // Two sectors are the minimum, or size - back would wrap below zero.
  if (size < 2 * kDiskSectorSize) return false;  // no usable size
  uint8_t sector[kDiskSectorSize];
  for (uint64_t back : {uint64_t{kDiskSectorSize}, uint64_t{2 * kDiskSectorSize}}) {
    // A failed read gives up at once; only a CRC mismatch moves on to the sector before.
    if (!ReadDevice(0, size - back, sector, sizeof sector)) return false;
    if (ParseDiskSuperblock(sector, out)) return true;
  }
  return false;
}

bool CQmDiskParser::StatusFits(const DiskStatusEntry& e) {
  return e.ringLastUnit >= 1 && e.oldestUnit <= e.ringLastUnit && e.newestUnit <= e.ringLastUnit;
}

bool CQmDiskParser::ReadDiskStatus(const DiskSuperblock& superblock, DiskStatusEntry* out) {
  const uint64_t size = driveSize_.load();
  // The table must lie on the drive; the product cannot wrap once the sector
  // is known to be below the drive's sector count.
  if (superblock.statusSector >= size / kDiskSectorSize) return false;
  const uint64_t at = superblock.statusSector * kDiskSectorSize;
  if (at + kDiskStatusTableSize > size) return false;
  std::vector<uint8_t> table(kDiskStatusTableSize);
  if (!ReadDevice(0, at, table.data(), table.size())) return false;
  // The count comes from the disk, so it is clamped to the table just read; a negative one leaves
  // no entries to look at.
  const int32_t count = std::clamp<int32_t>(superblock.statusCount, 0, static_cast<int32_t>(kDiskStatusEntries));
  bool found = false;
  DiskStatusEntry best;
  for (int32_t i = 0; i < count; ++i) {
    const DiskStatusEntry e = ParseDiskStatusEntry(table.data() + static_cast<size_t>(i) * kDiskSectorSize);
    if (!e.crcMatches || e.diskId != superblock.diskId || !StatusFits(e)) continue;
    // The highest sequence wins, and on a tie the later entry in the table.
    if (!found || e.sequence >= best.sequence) {
      best = e;
      found = true;
    }
  }
  if (found) *out = best;
  return found;
}

// The times and units are the status entry's own; ReadHeader replaces them when the probe finds a
// seam.
SourceHeader CQmDiskParser::BuildDiskSourceHeader(const DiskSuperblock& superblock, const DiskStatusEntry& status) {
  SourceHeader h{};
  const DiskChannels ch = DiskChannelsForModel(superblock.modelDigits);
  h.videoChannels = h.audioChannels = ch.channels;
  h.videoMask = h.audioMask = ch.mask;
  h.recorderType = DiskRecorderType(superblock.modelDigits);
  h.sizeBytes = static_cast<uint64_t>(status.ringLastUnit) * kUnitSize;
  h.startTime = status.oldestTime;
  h.endTime = status.newestTime;
  h.startUnit = status.oldestUnit;
  h.endUnit = status.newestUnit;
  h.lastUnit = 0;
  return h;
}

// Walks the video frames from the write position until a time earlier than the first one seen. If
// the times run 1000, 1010, 1020 and then 400 in unit 57, the data starts at 400 in unit 57 and
// ends at 1020 in unit 56. In an unwrapped ring the first video frame ends the search and supplies
// only the time zone.
DiskProbeResult CQmDiskParser::ProbeDiskRing(const DiskStatusEntry& status) {
  DiskProbeResult out;
  const uint64_t last = status.ringLastUnit;
  const uint64_t newest = status.newestUnit;
  // The window, in 64 bits: from the write position on, wrapping to unit 0,
  // and never round the ring onto the write position again.
  struct Stretch {
    uint64_t from;
    uint64_t to;
  };
  std::vector<Stretch> window;
  const uint64_t reach = newest + kDiskProbeUnits;
  if (reach <= last) {
    window.push_back({newest, reach});
  } else {
    window.push_back({newest, last});
    // For a last unit of 999 and a write position of 500, the window is 500 to 999 and then 0 to
    // 499, each unit once. The test for 0 keeps newest - 1 from wrapping.
    if (newest > 0) window.push_back({0, std::min(reach - last, newest - 1)});
  }
  const bool wrapped = status.wrapped != 0;
  const bool records = status.wrapped == 1;
  uint32_t firstSeconds = 0;  // of the first video frame seen; 0: none yet
  std::vector<uint8_t> bytes(kUnitSize);
  for (const Stretch& s : window) {
    for (uint64_t u = s.from; u <= s.to; ++u) {
      // A stop hands back whatever was found so far, with seamFound still false.
      if (StopRequested()) return out;
      if (!ReadRing(0, UnitOffset(u), bytes.data(), kUnitSize, false)) continue;  // skipped silently
      uint64_t off = 0;
      while (off + kFrameHeaderSize <= kUnitSize) {
        FrameHeader h;
        const FrameCheck r = CheckFrameHeader(bytes.data() + off, RecordRoom(UnitOffset(u) + off), &h);
        if (EndsUnitWalk(r)) break;
        if (r == FrameCheck::Ok && FrameKind(h) == kKindVideo) {
          const uint32_t sec = h.seconds;
          const bool seam = !wrapped || (firstSeconds != 0 && sec < firstSeconds);
          if (firstSeconds == 0 || seam) {
            // Quarter hours become whole hours by integer division: 22 gives 330 / 60 = 5.
            out.zoneHours = h.timeZone * 15 / 60;
            if (records) {
              firstSeconds = sec;
              out.haveStart = true;
              out.startTime = sec;
              out.startUnit = static_cast<uint32_t>(u);
              out.haveEnd = true;
              // The data ends in the unit before the seam, which for unit 0 is the ring's last.
              out.endUnit = u == 0 ? static_cast<uint32_t>(last) : static_cast<uint32_t>(u - 1);
            }
          }
          if (seam) {
            out.seamFound = true;
            return out;
          }
          // Reached only for frames before the seam, so at the seam it still holds the newest
          // data's last time.
          out.endTime = sec;
        }
        off += h.frameLength;
      }
    }
  }
  return out;
}

int CQmDiskParser::ReadHeader() {
  DiskSuperblock superblock;
  if (!ReadDiskSuperblock(&superblock)) return 0;
  DiskStatusEntry status;
  if (!ReadDiskStatus(superblock, &status)) return 0;
  // Must come before the probe: ReadRing and RecordRoom take the ring's size from it, and at 0
  // everything past unit 0 would be out of reach.
  ringLastUnit_.store(status.ringLastUnit);
  SourceHeader header = BuildDiskSourceHeader(superblock, status);
  DiskProbeResult probe = ProbeDiskRing(status);
  if (status.wrapped == 1 && probe.seamFound) {
    // Every value the probe found counts, unit 0 and time 0 included. With
    // no seam in the window the status entry's ends stand: the oldest data
    // cannot be told from the newest then.
    header.startTime = probe.startTime;
    header.startUnit = probe.startUnit;
    header.endTime = probe.endTime;
    header.endUnit = probe.endUnit;
  }
  // The sign flips because a bias is counted the other way: 2 hours become -7200 seconds. Without
  // a video frame in the window the hours stay 0.
  header.timeZoneIndex = TimeZoneIndexForBias(-probe.zoneHours * 3600);
  {
    std::lock_guard lock(infoMutex_);
    status_ = status;
    probe_ = probe;
  }
  return SetHeader(header);
}

// ---------------------------------------------------------------------------
// Block ranges

int CQmDiskParser::BlockRange(uint32_t* firstUnit, uint32_t* lastUnit, int32_t block) {
  const uint32_t s = StartUnit();
  const uint32_t e = EndUnit();
  const uint32_t l = UnitCount();
  const int32_t startBlock = UnitToBlock(s);
  const int32_t endBlock = UnitToBlock(e);
  const int32_t lastBlock = UnitToBlock(l);
  // Computed in 64 bits so the product cannot overflow, then capped at the ring's highest unit.
  auto blockEnd = [&](int32_t b) { return std::min<uint64_t>((static_cast<uint64_t>(b) + 1) * kUnitsPerBlock, l); };
  auto set = [&](uint64_t first, uint64_t last) {
    *firstUnit = static_cast<uint32_t>(first);
    *lastUnit = static_cast<uint32_t>(last);
    return 1;
  };
  if (e >= s) {
    // Not wrapped: the blocks from the start unit's to the end unit's; any
    // other block falls back to the start unit's.
    int32_t b = std::max(block, 0);
    if (b < startBlock || b > endBlock) b = startBlock;
    return set(std::max<uint64_t>(BlockFirstUnit(b), s), std::min<uint64_t>(blockEnd(b), e));
  }
  // In a wrapped ring the oldest and newest data can share one block. Its plain number then yields
  // the part from the start unit on, and TailKey() the part up to the end unit, so neither range
  // spans the seam.
  const bool split = startBlock == endBlock;
  if (split && block == TailKey()) return set(BlockFirstUnit(endBlock), e);  // the newest part
  int32_t b = std::max(block, 0);
  if (b > lastBlock) b = 0;
  // With the end in block 3 and the start in block 7, asking for block 5 gives block 7.
  if (b > endBlock && b < startBlock) b = startBlock;  // nothing recorded there
  if (b == startBlock) return set(s, blockEnd(b));      // the oldest part
  if (b == endBlock) return set(BlockFirstUnit(b), e);
  return set(BlockFirstUnit(b), blockEnd(b));
}

// For a wrapped ring with start 700 and end 300, unit 500 moves to 700 and a unit above the ring's
// highest moves to 300; units on either side of the gap stay as they are.
int CQmDiskParser::SetPosition(uint32_t unit) {
  const uint32_t s = StartUnit();
  const uint32_t e = EndUnit();
  if (e >= s) {
    unit = std::clamp(unit, s, e);
  } else if (unit > UnitCount()) {
    unit = e;
  } else if (unit > e && unit < s) {
    unit = s;
  }
  return CQmFileParser::SetPosition(unit);
}

}  // namespace media
