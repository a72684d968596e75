// Images of a recorder's hard disk, written from the byte layout alone: a ring
// of 64 KB units (0 to ringLastUnit) holding frame records laid as the
// recorder lays them, a table of 128 status entries after the ring, and the
// superblock in the image's last sector (or the one before it).
//
//   DiskImageBuilder d(2000);                 // units 0..2000
//   d.StartAt(1900);
//   for (auto& f : PlanFrames(FourChannelPlan())) d.Add(f);   // wraps to unit 0
//   d.AddStatus(d.StatusForLaid());           // oldest/newest from what was laid
//   d.Write(path);                            // a sparse file
//
// Records follow PvfBuilder's rule: a record longer than what remains of its
// unit starts at the next unit; a record may run on past its unit; one that
// would run past the ring's end starts at unit 0 instead. Faults are made by
// the status fields as given (never corrected), the superblock calls and
// PutAt.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/PvfBuilder.h"

namespace testsupport {

struct DiskStatusFields {
  uint32_t sequence = 1;
  std::optional<uint32_t> diskId;  // default: the superblock's
  uint32_t ringLastUnit = 0;
  uint32_t oldestUnit = 0;
  uint32_t newestUnit = 0;
  uint32_t oldestTime = 0;
  uint32_t newestTime = 0;
  uint8_t wrapped = 0;
  bool badCrc = false;
};

struct DiskSegment {
  uint32_t startUnit = 0;
  uint64_t startUs = kDefaultStartUs;
};

struct LaidDiskRecord {
  FixtureFrame frame;
  RecordPlace place;
};

class DiskImageBuilder {
 public:
  // A ring of ringLastUnit + 1 units; model "508" (8 channels, AAC).
  explicit DiskImageBuilder(uint32_t ringLastUnit, uint32_t diskId = 0x00D15C01);

  uint32_t RingLastUnit() const { return ringLastUnit_; }
  uint32_t DiskId() const { return diskId_; }
  // Recording goes on at the start of this unit.
  void StartAt(uint32_t unit);
  RecordPlace Add(const FixtureFrame& frame);
  RecordPlace AddRecord(const Bytes& record);
  // Raw bytes at a unit and offset (may run on into the next units).
  void PutAt(uint32_t unit, uint32_t offset, const Bytes& bytes);
  RecordPlace Place() const;
  // Lays the frames once per segment, from its start unit on, with times
  // moved so that the first frame falls at the segment's start time.
  void LaySegments(const std::vector<FixtureFrame>& frames, const std::vector<DiskSegment>& segments);
  // Every record laid so far, in the order laid.
  const std::vector<LaidDiskRecord>& Laid() const { return laid_; }

  // A status entry that describes what was laid since the first StartAt:
  // oldest unit and time from the first record, newest from the last, and
  // wrapped when the laying passed the ring's end.
  DiskStatusFields StatusForLaid() const;

  // ---- superblock and status table ----
  void SetModel(const std::string& digits);  // the 4 bytes at offset 16, NUL-padded (not terminated when 4 long)
  void SetStatusCount(int32_t count);        // default: the entries added
  void SetStatusSector(uint64_t sector);     // default: right after the ring and its slack
  void AddStatus(const DiskStatusFields& entry);
  // Where the superblock goes: the last sector (default) or the one before,
  // and whether the other sector holds a damaged copy.
  void SuperblockBeforeLast(bool before) { superblockBeforeLast_ = before; }
  void DamageSuperblock(bool damaged) { superblockDamaged_ = damaged; }

  // The default status table's sector and the image size.
  uint64_t DefaultStatusSector() const;
  uint64_t ImageSize() const;
  // Writes the image as a sparse file. False on failure.
  bool Write(const std::string& path) const;

 private:
  void Put(uint64_t at, const uint8_t* bytes, size_t len);
  Bytes Superblock() const;
  Bytes StatusTable() const;

  uint32_t ringLastUnit_;
  uint32_t diskId_;
  uint8_t model_[4] = {'5', '0', '8', 0};
  std::optional<int32_t> statusCount_;
  std::optional<uint64_t> statusSector_;
  std::vector<DiskStatusFields> status_;
  bool superblockBeforeLast_ = false;
  bool superblockDamaged_ = false;
  std::map<uint64_t, Bytes> units_;  // unit number -> 64 KB
  std::map<uint64_t, int> unitPass_;  // the pass of the ring that last wrote each unit
  int pass_ = 0;
  uint64_t pos_ = 0;                 // ring byte offset of the next record
  std::optional<uint32_t> firstUnit_;
  bool passedEnd_ = false;
  std::vector<LaidDiskRecord> laid_;
};

// The frames of a recording plan (see PvfBuilder.h) in the order a recorder
// writes them.
std::vector<FixtureFrame> PlanFrames(const RecordingPlan& plan);

}  // namespace testsupport
