/*
 * Builds a disk image in memory and writes it out as a sparse file. Records go through AddRecord,
 * which picks the place from the running position pos_, and Put, which copies the bytes into a map
 * holding just the units touched. Add also notes the frame in laid_, the sole source of
 * StatusForLaid, so records given to AddRecord directly do not show there. The status table and
 * superblock are put together from the current settings when Write runs.
 */
#include "support/DiskImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace testsupport {
namespace {

constexpr uint64_t kSector = 512;
// Units between the ring and the status table.
constexpr uint64_t kSlackUnits = 16;

template <typename T>
void Store(Bytes& b, size_t offset, T v) {
  std::memcpy(b.data() + offset, &v, sizeof v);
}

}  // namespace

DiskImageBuilder::DiskImageBuilder(uint32_t ringLastUnit, uint32_t diskId)
    : ringLastUnit_(ringLastUnit), diskId_(diskId) {}

// Moves the position without beginning a new pass, so records laid over a unit of the current pass
// replace only the bytes they cover.
void DiskImageBuilder::StartAt(uint32_t unit) {
  pos_ = unit * kUnit;
  if (!firstUnit_) firstUnit_ = unit;
}

RecordPlace DiskImageBuilder::Place() const {
  return RecordPlace{static_cast<uint32_t>(pos_ / kUnit), static_cast<uint32_t>(pos_ % kUnit)};
}

void DiskImageBuilder::Put(uint64_t at, const uint8_t* bytes, size_t len) {
  while (len > 0) {
    const uint64_t unit = at / kUnit;
    const uint64_t off = at % kUnit;
    // Splits the bytes at unit ends: 100 bytes placed 40 before the end become 40 here and 60 at
    // the start of the next unit.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, kUnit - off));
    Bytes& u = units_[unit];
    // A unit the recorder enters again on a later pass starts out empty: what
    // remains of the earlier pass behind the new records is gone.
    int& pass = unitPass_[unit];
    // A new entry in unitPass_ is 0, the same as pass_ before the first wrap, so the test for an
    // empty unit is what allocates it then.
    if (u.empty() || pass != pass_) u.assign(kUnit, 0);
    pass = pass_;
    std::memcpy(u.data() + off, bytes, n);
    at += n;
    bytes += n;
    len -= n;
  }
}

RecordPlace DiskImageBuilder::AddRecord(const Bytes& record) {
  if (!firstUnit_) firstUnit_ = 0;
  const uint64_t ringEnd = (static_cast<uint64_t>(ringLastUnit_) + 1) * kUnit;
  const uint64_t len = record.size();
  const uint64_t inUnit = pos_ % kUnit;
  // At offset 60000 a record of 6000 bytes does not fit in the 5536 left and moves on. At offset 0
  // there is nothing to skip, so a record longer than a unit stays and runs on.
  if (inUnit != 0 && inUnit + len > kUnit) pos_ += kUnit - inUnit;
  // Tested after the move to the next unit, which may itself have reached the ring's end. The new
  // pass number makes Put clear old units as they are entered again.
  if (pos_ >= ringEnd || pos_ + len > ringEnd) {
    pos_ = 0;
    passedEnd_ = true;
    ++pass_;
  }
  const RecordPlace place = Place();
  Put(pos_, record.data(), record.size());
  pos_ += len;
  return place;
}

RecordPlace DiskImageBuilder::Add(const FixtureFrame& frame) {
  const RecordPlace place = AddRecord(MakeRecord(frame));
  laid_.push_back(LaidDiskRecord{frame, place});
  return place;
}

// Neither pos_ nor laid_ changes, so the next record goes where it would have gone anyway and
// StatusForLaid does not see these bytes.
void DiskImageBuilder::PutAt(uint32_t unit, uint32_t offset, const Bytes& bytes) {
  // Raw bytes change what is there, in whatever pass it was laid.
  for (uint64_t u = unit; u <= (unit * kUnit + offset + bytes.size()) / kUnit; ++u) {
    if (units_.count(u)) unitPass_[u] = pass_;
  }
  Put(unit * kUnit + offset, bytes.data(), bytes.size());
}

void DiskImageBuilder::LaySegments(const std::vector<FixtureFrame>& frames, const std::vector<DiskSegment>& segments) {
  if (frames.empty()) return;
  const uint64_t base = frames.front().timestampUs;
  for (const DiskSegment& seg : segments) {
    StartAt(seg.startUnit);
    for (FixtureFrame f : frames) {
      // The frame is a copy, so each segment counts from the original times: with a base of
      // 1000000, a frame at 1040000 in a segment starting at 5000000 gets 5040000.
      f.timestampUs = f.timestampUs - base + seg.startUs;
      Add(f);
    }
  }
}

DiskStatusFields DiskImageBuilder::StatusForLaid() const {
  DiskStatusFields s;
  s.ringLastUnit = ringLastUnit_;
  if (laid_.empty()) return s;
  // First and last go by the order of laying, not by timestamp.
  const LaidDiskRecord& first = laid_.front();
  const LaidDiskRecord& last = laid_.back();
  s.oldestUnit = first.place.unit;
  s.newestUnit = last.place.unit;
  s.oldestTime = static_cast<uint32_t>(first.frame.timestampUs / 1000000);
  s.newestTime = static_cast<uint32_t>(last.frame.timestampUs / 1000000);
  s.wrapped = passedEnd_ ? 1 : 0;
  return s;
}

void DiskImageBuilder::SetModel(const std::string& digits) {
  std::memset(model_, 0, sizeof model_);
  std::memcpy(model_, digits.data(), std::min(digits.size(), sizeof model_));
}

void DiskImageBuilder::SetStatusCount(int32_t count) { statusCount_ = count; }
void DiskImageBuilder::SetStatusSector(uint64_t sector) { statusSector_ = sector; }
void DiskImageBuilder::AddStatus(const DiskStatusFields& entry) { status_.push_back(entry); }

uint64_t DiskImageBuilder::DefaultStatusSector() const {
  return (static_cast<uint64_t>(ringLastUnit_) + 1 + kSlackUnits) * kUnit / kSector;
}

uint64_t DiskImageBuilder::ImageSize() const {
  // The table fills one unit (128 entries of 512 bytes); the two sectors after it are the places a
  // superblock can have.
  return DefaultStatusSector() * kSector + media::kUnitSize + 2 * kSector;
}

Bytes DiskImageBuilder::Superblock() const {
  Bytes b(kSector, 0);
  Store<uint32_t>(b, 8, diskId_);
  std::memcpy(b.data() + 16, model_, sizeof model_);
  Store<uint64_t>(b, 100, statusSector_.value_or(DefaultStatusSector()));
  Store<int32_t>(b, 140, statusCount_.value_or(static_cast<int32_t>(status_.size())));
  // Stored last because it covers the 218 bytes before it, overridden values included; a wrong
  // status count or sector thus still carries a matching CRC.
  Store<uint16_t>(b, 218, media::Crc16X25(b.data(), 218));
  return b;
}

Bytes DiskImageBuilder::StatusTable() const {
  Bytes t(media::kUnitSize, 0);
  for (size_t i = 0; i < status_.size() && i < 128; ++i) {
    const DiskStatusFields& s = status_[i];
    uint8_t* e = t.data() + i * kSector;
    Bytes entry(kSector, 0);
    Store<uint32_t>(entry, 0, s.sequence);
    Store<uint32_t>(entry, 4, s.diskId.value_or(diskId_));
    Store<uint32_t>(entry, 12, s.ringLastUnit);
    Store<uint32_t>(entry, 20, s.oldestUnit);
    Store<uint32_t>(entry, 24, s.newestUnit);
    Store<uint32_t>(entry, 28, s.oldestTime);
    Store<uint32_t>(entry, 32, s.newestTime);
    entry[60] = s.wrapped;
    uint16_t crc = media::Crc16X25(entry.data(), 62);
    // XOR with a nonzero value always gives a different CRC.
    if (s.badCrc) crc = static_cast<uint16_t>(crc ^ 0x1234);
    Store<uint16_t>(entry, 62, crc);
    std::memcpy(e, entry.data(), kSector);
  }
  return t;
}

bool DiskImageBuilder::Write(const std::string& path) const {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Sets the full size first; ranges not written afterwards read as zeros.
  bool ok = ::ftruncate(fd, static_cast<off_t>(ImageSize())) == 0;
  auto put = [&](uint64_t at, const Bytes& b) {
    if (ok && ::pwrite(fd, b.data(), b.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(b.size())) ok = false;
  };
  for (const auto& [unit, bytes] : units_) put(unit * kUnit, bytes);
  // The table stays at the default sector even after SetStatusSector, so the superblock can be
  // made to point elsewhere.
  put(DefaultStatusSector() * kSector, StatusTable());
  Bytes sb = Superblock();
  Bytes damaged = sb;
  damaged[218] = static_cast<uint8_t>(damaged[218] ^ 0xFF);
  const uint64_t last = ImageSize() - kSector;
  const uint64_t before = ImageSize() - 2 * kSector;
  // Here the last sector always gets the damaged copy, so a reader has to turn to the one before.
  // Otherwise the sector before the last stays zero.
  if (superblockBeforeLast_) {
    put(before, superblockDamaged_ ? damaged : sb);
    put(last, damaged);
  } else {
    put(last, superblockDamaged_ ? damaged : sb);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

std::vector<FixtureFrame> PlanFrames(const RecordingPlan& plan) {
  std::vector<FixtureFrame> frames;
  for (auto& r : ReadRecords(BuildRecording(plan))) frames.push_back(std::move(r.frame));
  return frames;
}

}  // namespace testsupport
