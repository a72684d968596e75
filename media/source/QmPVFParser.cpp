#include "media/source/QmPVFParser.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

namespace media {
namespace {

// Units read by one pread during a scan.
constexpr uint32_t kScanChunkUnits = 16;

// Frame buffers are kept for reuse up to these limits (about two frames per
// channel of a 16-channel recording, with room for larger key frames); they
// are allocated in steps, so that a kept buffer also fits frames a little
// larger than the one it was made for.
constexpr size_t kMaxSpareBuffers = 48;
constexpr size_t kMaxSpareBytes = 8u << 20;
constexpr size_t kFrameBufferStep = 16u << 10;

}  // namespace

CQmPVFParser::~CQmPVFParser() { Close(); }

int CQmPVFParser::Close() {
  CQmFileParser::Close();
  open_.store(false);
  fileSize_.store(0);
  file_.Close();
  std::lock_guard lock(CursorMutex());
  spare_.clear();
  spareBytes_ = 0;
  return 1;
}

int CQmPVFParser::IsOpen() { return open_.load() ? 1 : 0; }

uint64_t CQmPVFParser::GetSourceSize() { return open_.load() ? fileSize_.load() : 0; }

int CQmPVFParser::OpenSource(const std::string& path) {
  file_.Close();
  if (!file_.Open(path)) {
    LogLastError();
    return 0;
  }
  const int64_t size = file_.Size();
  if (size <= 0) {
    // An empty file has nothing to read, as a mapping of it would be refused.
    if (size == 0) errno = EINVAL;
    LogLastError();
    file_.Close();
    return 0;
  }
  fileSize_.store(static_cast<uint64_t>(size));
  open_.store(true);
  return 1;
}

int CQmPVFParser::ReadHeader() {
  SourceHeader header;
  const int64_t got = file_.ReadAt(0, &header, sizeof header);
  if (got != static_cast<int64_t>(sizeof header)) {
    if (got >= 0) errno = EINVAL;
    LogLastError();
    return 0;
  }
  // A file's data ring runs from the header unit to one past its last whole
  // unit; the header's own unit fields are not used for playing it.
  header.startUnit = 0;
  header.endUnit = static_cast<uint32_t>(fileSize_.load() / kUnitSize);
  return SetHeader(header);
}

int64_t CQmPVFParser::ReadSourceBytes(uint64_t offset, void* buffer, size_t len) {
  return file_.ReadAt(offset, buffer, len);
}

uint64_t CQmPVFParser::RecordRoom(uint64_t offset) {
  const uint64_t size = fileSize_.load();
  return size > offset ? size - offset : 0;
}

int CQmPVFParser::ScanUnits(uint32_t firstUnit, uint32_t lastUnit, std::array<CQmFrameIdx, kMaxChannels>& indexes) {
  if (ActiveVideoChannels() == 0) return 0;
  if (firstUnit > lastUnit || UnitCount() == 0) return 1;
  // A record that runs in from the previous block is stepped over, so the
  // frames behind it in this block's first unit are indexed.
  uint64_t d = CarriedOffset(firstUnit, 1);
  bool runPast = false;
  const uint64_t size = fileSize_.load();
  std::vector<uint8_t> chunk(static_cast<size_t>(kScanChunkUnits) * kUnitSize);
  for (uint64_t u = firstUnit; u <= lastUnit;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kScanChunkUnits, lastUnit - u + 1));
    const uint64_t offset = UnitOffset(u);
    uint64_t want = static_cast<uint64_t>(n) * kUnitSize;
    if (offset >= size) {
      want = 0;
    } else if (offset + want > size) {
      want = size - offset;
    }
    int64_t got = want > 0 ? file_.ReadAt(offset, chunk.data(), static_cast<size_t>(want)) : 0;
    const int readErrno = got < 0 ? errno : EINVAL;
    const uint64_t whole = got > 0 ? static_cast<uint64_t>(got) / kUnitSize : 0;
    for (uint32_t i = 0; i < n; ++i) {
      const auto unit = static_cast<uint32_t>(u + i);
      if (i < whole) {
        if (!WalkUnit(chunk.data() + static_cast<size_t>(i) * kUnitSize, unit, d, runPast, &indexes)) return 1;
      } else {
        // A unit that is not whole in the file cannot be read, as a view of it
        // could not be mapped; the unit one past a file of whole units is one.
        errno = readErrno;
        LogLastError();
      }
      d = runPast && d > kUnitSize ? d - kUnitSize : 0;
    }
    u += n;
  }
  return 1;
}

std::list<CQmPVFParser::View> CQmPVFParser::TakeFrameBuffer(size_t length) {
  std::list<View> taken;
  {
    std::lock_guard lock(CursorMutex());
    const auto it = std::find_if(spare_.begin(), spare_.end(), [&](const View& v) { return v.capacity >= length; });
    if (it != spare_.end()) {
      spareBytes_ -= it->capacity;
      taken.splice(taken.begin(), spare_, it);
      return taken;
    }
  }
  const size_t capacity = (length + kFrameBufferStep - 1) / kFrameBufferStep * kFrameBufferStep;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[capacity]);
  if (!bytes) return taken;
  try {
    taken.push_back(View{nullptr, std::move(bytes), capacity});
  } catch (const std::bad_alloc&) {
  }
  return taken;
}

void CQmPVFParser::KeepSpareLocked(std::list<View>& from, std::list<View>::iterator it) {
  if (it->capacity == 0 || spare_.size() >= kMaxSpareBuffers || spareBytes_ + it->capacity > kMaxSpareBytes) {
    from.erase(it);
    return;
  }
  it->frame = nullptr;
  spareBytes_ += it->capacity;
  spare_.splice(spare_.begin(), from, it);
}

int CQmPVFParser::MapFrame(uint32_t unit, uint32_t offset, const uint8_t** out) {
  const uint64_t at = UnitOffset(unit) + offset;
  uint8_t head[kFrameHeaderSize];
  int64_t got = file_.ReadAt(at, head, sizeof head);
  if (got < 0) {
    LogLastError();
    return 0;
  }
  FrameHeader h;
  const FrameCheck first = CheckFrameHeader(head, static_cast<uint64_t>(got), &h);
  if (first == FrameCheck::NotAFrame || first == FrameCheck::TooShort) return 0;
  const uint64_t length = h.frameLength;
  if (at + length > fileSize_.load()) return 0;
  std::list<View> taken = TakeFrameBuffer(static_cast<size_t>(length));
  if (taken.empty()) return 0;
  uint8_t* bytes = taken.front().bytes.get();
  got = file_.ReadAt(at, bytes, static_cast<size_t>(length));
  if (got < 0) LogLastError();
  // The record as it stands now: a file changed since the scan fails here.
  const bool ok = got >= 0 && CheckFrameHeader(bytes, static_cast<uint64_t>(got), &h) == FrameCheck::Ok;
  std::lock_guard lock(CursorMutex());
  if (!ok) {
    KeepSpareLocked(taken, taken.begin());
    return 0;
  }
  taken.front().frame = bytes;
  views_.splice(views_.end(), taken);
  *out = bytes;
  return 1;
}

int CQmPVFParser::ReadEntry(int channel, int kind, int32_t index, const uint8_t** out) {
  FrameIndexEntry entry;
  const int r = PrepareEntryRead(channel, kind, index, &entry);
  if (r != 1) return r;
  const uint8_t* frame = nullptr;
  if (!MapFrame(entry.unit, entry.offset, &frame)) return 0;
  if (out != nullptr) {
    *out = frame;
  } else {
    ReleaseData(frame);
  }
  SetCursorUnit(channel, kind, entry.unit);
  return 1;
}

int CQmPVFParser::ReleaseData(const uint8_t* frame) {
  if (frame == nullptr) return 1;
  std::lock_guard lock(CursorMutex());
  auto it = std::find_if(views_.begin(), views_.end(), [&](const View& v) { return v.frame == frame; });
  if (it != views_.end()) KeepSpareLocked(views_, it);
  return 1;
}

int CQmPVFParser::ReadUnits(uint64_t firstUnit, uint64_t lastUnit, const uint8_t** out) {
  std::lock_guard lock(CursorMutex());
  if (!open_.load()) return 0;
  const uint64_t size = fileSize_.load();
  const uint64_t offset = UnitOffset(firstUnit);
  uint64_t length = 0;
  if (lastUnit == firstUnit) {
    length = size > offset ? size - offset : 0;
  } else if (lastUnit > firstUnit && lastUnit <= size / kUnitSize) {
    // Bounded by the file's units first, so that the product cannot wrap.
    length = (lastUnit - firstUnit) * kUnitSize;
  }
  // A range past the end of the file fails, as a view of it could not be mapped.
  if (length == 0 || offset + length > size || firstUnit > size / kUnitSize) {
    errno = EINVAL;
    LogLastError();
    return 0;
  }
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
  if (!bytes) {
    errno = ENOMEM;
    LogLastError();
    return 0;
  }
  const int64_t got = file_.ReadAt(offset, bytes.get(), static_cast<size_t>(length));
  if (got != static_cast<int64_t>(length)) {
    if (got >= 0) errno = EINVAL;
    LogLastError();
    return 0;
  }
  const uint8_t* data = bytes.get();
  views_.push_back(View{data, std::move(bytes)});
  *out = data;
  return 1;
}

int CQmPVFParser::ReleaseAll() {
  std::lock_guard lock(CursorMutex());
  if (views_.empty()) return 0;
  views_.clear();
  return 1;
}

size_t CQmPVFParser::OutstandingBuffers() {
  std::lock_guard lock(CursorMutex());
  return views_.size();
}

size_t CQmPVFParser::SpareBuffers() {
  std::lock_guard lock(CursorMutex());
  return spare_.size();
}

}  // namespace media
