// CQmDiskParser: the source that plays a recorder's hard disk attached to the
// PC, read-only, either as a whole block device or as a regular file holding
// an image of one. Opening reads the superblock and the status table, probes
// past the last recorded write position for the seam of a wrapped ring and
// builds the source header; the base's index builder then has the disk's
// units scanned block by block, and playback reads frames through a read
// cache of 60 groups of 8 units.
//
// The ring has ringLastUnit + 1 units, numbered 0 to ringLastUnit; the
// source's unitCount is ringLastUnit, its highest unit number. A wrapped ring
// holds its data in time order from startUnit up to ringLastUnit and on from
// unit 0 to endUnit.
//
// Frames and unit ranges handed out stay valid until they are passed to
// ReleaseData (or the source is closed): a cache slot whose buffer is still
// held is given a fresh buffer when it is loaded again.
//
// Threads: as the base. The devices are opened and closed on the controlling
// thread while no worker runs; the scans read them concurrently (pread), and
// the read cache is used only under the cursor lock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/source/DiskLayout.h"
#include "media/source/QmFileParser.h"
#include "platform/DiskDevice.h"

namespace media {

// Opens a device for a path: 0 with *out set, or an errno value.
using DiskDeviceOpener = std::function<int(const std::string& path, std::unique_ptr<platform::DiskDevice>* out)>;

constexpr int kDiskCacheSlots = 60;
constexpr uint32_t kDiskGroupUnits = 8;
constexpr uint64_t kDiskGroupBytes = kDiskGroupUnits * kUnitSize;  // 512 KB
// Units past the last status entry's write position that the probe looks at.
constexpr uint32_t kDiskProbeUnits = 4800;

// What the probe of the ring found; each value only when its flag is set.
struct DiskProbeResult {
  int32_t zoneHours = 0;
  bool haveStart = false;
  uint32_t startTime = 0;
  uint32_t startUnit = 0;
  bool haveEnd = false;
  uint32_t endTime = 0;
  uint32_t endUnit = 0;
  bool seamFound = false;
};

class CQmDiskParser : public CQmFileParser {
 public:
  CQmDiskParser();
  ~CQmDiskParser() override;

  // Tests put a fake device behind the source; an empty opener restores the
  // real one. Before Open.
  void SetDeviceOpener(DiskDeviceOpener opener);

  int Close() override;
  int IsOpen() override;
  uint64_t GetSourceSize() override;
  uint64_t RingUnits() override;
  int ReleaseData(const uint8_t* frame) override;
  // Keeps the position within the recorded data: a unit past the data of a
  // partly filled ring, or in the unrecorded stretch of a wrapped one, moves
  // to the nearest end of the data.
  int SetPosition(uint32_t unit) override;
  int ReadUnits(uint64_t firstUnit, uint64_t lastUnit, const uint8_t** out) override;
  int OpenSource(const std::string& path) override;
  int BlockRange(uint32_t* firstUnit, uint32_t* lastUnit, int32_t block) override;
  int ReadHeader() override;
  int ScanUnits(uint32_t firstUnit, uint32_t lastUnit, std::array<CQmFrameIdx, kMaxChannels>& indexes) override;
  int ReleaseAll() override;
  int ReadEntry(int channel, int kind, int32_t index, const uint8_t** out) override;

  // The unit where recordings from `seconds` on begin: the unit before the
  // first unit (in time order) whose first video frame is at or after it.
  // Found by halving over the ring; startUnit when the time is before the
  // data, endUnit when after it.
  uint32_t UnitForTime(uint32_t seconds);

  // Why the last Open failed at opening the device (empty when it did not):
  // a plain sentence, e.g. for a device this user may not read.
  std::string LastOpenError() const;
  // The current status entry and what the probe found (after Open).
  DiskStatusEntry CurrentStatus() const;
  DiskProbeResult LastProbe() const;
  // Frames and unit ranges handed out and not yet released.
  size_t OutstandingBuffers();
  // Loads of the read cache since the source was opened.
  uint64_t CacheLoads() const { return cacheLoads_.load(); }

 protected:
  int64_t ReadSourceBytes(uint64_t offset, void* buffer, size_t len) override;
  uint64_t RecordRoom(uint64_t offset) override;
  std::string LogBasePath(const std::string& folder) override;

 private:
  using Buffer = std::shared_ptr<std::vector<uint8_t>>;
  struct Slot {
    Buffer bytes;
    uint64_t loaded = 0;  // bytes read into it
    int64_t tag = -1;     // the group it holds; -1: nothing
  };

  static constexpr int kReader = 3;  // devices_[0..2] are the scan handles, [0] also the source handle

  bool ReadDiskSuperblock(DiskSuperblock* out);
  bool ReadDiskStatus(const DiskSuperblock& superblock, DiskStatusEntry* out);
  SourceHeader BuildDiskSourceHeader(const DiskSuperblock& superblock, const DiskStatusEntry& status);
  DiskProbeResult ProbeDiskRing(const DiskStatusEntry& status);
  // A status entry whose units lie in its ring. The ring may reach past the
  // drive's end (a copy cut short, a damaged drive): what the drive holds of
  // it is read, the units past the end are skipped.
  static bool StatusFits(const DiskStatusEntry& e);
  // Reads through one device; on failure the error is logged and, for a
  // vanished drive, reported once. 1/0.
  int ReadDevice(int device, uint64_t offset, void* buffer, size_t len);
  // Bytes of the ring that lie on the drive: (ringLastUnit + 1) units, or
  // fewer where the drive ends first.
  uint64_t RingBytes() const {
    return std::min((static_cast<uint64_t>(ringLastUnit_.load()) + 1) * kUnitSize, driveSize_.load());
  }
  // Reads len bytes of the ring at offset through a device; the part past the
  // drive's end reads as zeros, where no record starts. 0 when none of it
  // lies on the drive or the read fails (logged and reported when `report`).
  int ReadRing(int device, uint64_t offset, void* buffer, size_t len, bool report);
  // Cursor lock held. The record at (unit, offset) from the cache: 1 with the
  // buffer that holds it, or 0.
  int CachedRecord(uint32_t unit, uint32_t offset, Buffer* buffer, const uint8_t** frame);
  // Cursor lock held. Loads `bytes` bytes of group g into the slot.
  bool LoadSlot(Slot& slot, int64_t g, uint64_t bytes);
  // The first video time in the units from `unit` on (at most a few units,
  // within the data); false when none.
  bool FirstVideoTimeFrom(uint64_t position, uint64_t count, uint32_t* seconds);
  uint32_t RingUnitAt(uint64_t position) const;
  uint64_t DataUnitCount() const;

  DiskDeviceOpener opener_;  // controlling thread only
  std::unique_ptr<platform::DiskDevice> devices_[4];  // changed only while no worker runs
  std::atomic<bool> open_{false};
  std::atomic<bool> busy_[3] = {false, false, false};
  std::atomic<uint64_t> driveSize_{0};
  std::atomic<uint32_t> ringLastUnit_{0};

  mutable std::mutex infoMutex_;
  DiskStatusEntry status_;    // guarded by infoMutex_
  DiskProbeResult probe_;     // guarded by infoMutex_
  std::string openError_;     // guarded by infoMutex_

  // Guarded by the cursor lock.
  std::array<Slot, kDiskCacheSlots> slots_;
  int victim_ = 0;
  // What is handed out: the buffer that holds each frame or unit range.
  std::multimap<const uint8_t*, Buffer> handedOut_;
  std::atomic<uint64_t> cacheLoads_{0};
};

}  // namespace media
