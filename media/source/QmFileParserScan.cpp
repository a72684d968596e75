// The walk of one unit's records and its indexing, shared by the recorded
// sources' scans; only how the units are read differs between them.
#include <vector>

#include "media/source/QmFileParser.h"

namespace media {
namespace {

bool EndsUnitScan(FrameCheck r) {
  return r == FrameCheck::NotAFrame || r == FrameCheck::TooShort || r == FrameCheck::Truncated;
}

}  // namespace

int64_t CQmFileParser::ReadSourceBytes(uint64_t, void*, size_t) { return -1; }

uint64_t CQmFileParser::RecordRoom(uint64_t) { return 0; }

bool CQmFileParser::WalkUnit(const uint8_t* bytes, uint32_t unit, uint64_t& d, bool& runPast,
                             std::array<CQmFrameIdx, kMaxChannels>* indexes) {
  const uint64_t base = UnitOffset(unit);
  const uint32_t videoMask = static_cast<uint32_t>(VideoMask());
  const uint32_t audioMask = static_cast<uint32_t>(AudioMask());
  const int videoChannels = VideoChannels();
  for (;;) {
    if (indexes != nullptr && StopRequested()) return false;
    if (d + kFrameHeaderSize > kUnitSize) {
      runPast = d > kUnitSize;
      return true;
    }
    // Only the header is read from this unit's bytes; the record itself may
    // run on past the unit, as far as the source's bytes go.
    const uint64_t remaining = RecordRoom(base + d);
    FrameHeader h;
    const FrameCheck r = CheckFrameHeader(bytes + d, remaining, &h);
    if (EndsUnitScan(r)) return true;
    if (r == FrameCheck::Ok && indexes != nullptr) {
      const int kind = FrameKind(h);
      const int ch = h.channel;
      const uint32_t bit = 1u << ch;
      const bool masked = (kind == kKindVideo && videoMask != 0 && !(videoMask & bit)) ||
                          (kind == kKindAudio && audioMask != 0 && !(audioMask & bit));
      if (!masked) {
        FrameIndexEntry e;
        e.frameLength = h.frameLength;
        e.seconds = h.seconds;
        e.microseconds = static_cast<uint32_t>(h.timestamp % 1000000u);
        e.unit = unit;
        e.offset = static_cast<uint32_t>(d);
        e.streamByte = h.streamByte;
        CQmFrameIdx& idx = (*indexes)[static_cast<size_t>(ch)];
        if (kind == kKindVideo) {
          const bool key = (h.flags & kFlagKey) != 0;
          idx.AppendVideo(key ? 1 : 0, e);
          if (key) {
            idx.AppendKey();
            SetNewestKeyMs(static_cast<int64_t>(h.timestamp / 1000));
          }
          SetVideoPresent(ch);
          if (ch < videoChannels) LogVideoFrame(ch, h);
        } else if (kind == kKindAudio) {
          idx.AppendAudio(e);
          SetAudioPresent(ch);
        } else {
          // The first payload byte, read only when the record has one and
          // only from bytes that exist.
          uint8_t first = 0;
          if (h.frameLength > kFrameHeaderSize) {
            if (d + kFrameHeaderSize < kUnitSize) {
              first = bytes[d + kFrameHeaderSize];
            } else if (ReadSourceBytes(base + d + kFrameHeaderSize, &first, 1) != 1) {
              first = 0;
            }
          }
          idx.AppendData(e, first);
        }
      }
    }
    // Skipped records (bad channel or payload, masked) are stepped over too.
    d += h.frameLength;
  }
}

uint64_t CQmFileParser::CarriedOffset(uint32_t unit, uint32_t floorUnit) {
  if (unit <= floorUnit) return 0;
  std::vector<uint8_t> bytes(kUnitSize);
  auto readUnit = [&](uint32_t u) {
    return ReadSourceBytes(UnitOffset(u), bytes.data(), kUnitSize) == static_cast<int64_t>(kUnitSize);
  };
  // The nearest earlier unit (within a block) that starts with a record is
  // where a single pass over the units is known to start at offset 0.
  uint32_t from = 0;
  bool found = false;
  for (uint32_t k = unit - 1; k >= floorUnit && unit - k <= kUnitsPerBlock; --k) {
    if (!readUnit(k)) return 0;
    FrameHeader h;
    const FrameCheck r = CheckFrameHeader(bytes.data(), RecordRoom(UnitOffset(k)), &h);
    if (r != FrameCheck::NotAFrame && r != FrameCheck::TooShort) {
      from = k;
      found = true;
      break;
    }
    if (k == 0) break;
  }
  if (!found) return 0;
  uint64_t d = 0;
  bool runPast = false;
  for (uint32_t u = from; u < unit; ++u) {
    if (readUnit(u)) WalkUnit(bytes.data(), u, d, runPast, nullptr);
    d = runPast && d > kUnitSize ? d - kUnitSize : 0;
  }
  return d;
}

}  // namespace media
