// The engine's export of a unit range of the source being played into a new
// recording file: the export thread reads the range in chunks of up to eight
// units, keeps the frames of the exported channels and time range, and
// queues them to the recorder, which writes and finishes the file.
#include <algorithm>
#include <limits>

#include "media/engine/QmFrameProcCore.h"
#include "media/source/QmFileParser.h"

namespace media {

namespace {

constexpr uint64_t kChunkUnits = 8;
// A frame longer than this cannot be held by a larger chunk: no recorder
// writes one, and a damaged length must not make the export read a whole disk.
constexpr uint64_t kMaxChunkUnits = 1024;
constexpr uint8_t kDiskFiller = 0xCC;
// Near the start of the source a stream begins only with a frame of the start
// second; this many units per channel count as near.
constexpr int64_t kStartUnitsPerChannel = 5;

uint64_t UnitsFor(uint64_t bytes) { return (bytes + kUnitSize - 1) / kUnitSize; }

}  // namespace

int32_t CQmFrameProcCore::StartExport(uint64_t firstUnit, uint64_t lastUnit, const char* path, int singleFile,
                                      int noAudio) {
  CQmFileParser* src = activeSource_.load();
  if (!src || !path) return 0;
  // An export thread that has ended, or whose last report is out and that
  // only closes the recorder, is joined before another starts.
  if (exportThread_.joinable() && (!exportSource_.load() || exportReportedEnd_.load())) exportThread_.join();
  if (exportThread_.joinable()) return 0;
  // The recorder is busy with a recording of what is shown.
  if (recorder_.IsOpen()) return 0;
  exportSource_.store(src);
  exportReportedEnd_.store(false);
  channelMask_ = 0xFFFF;
  exportChannelCount_ = std::clamp(src->VideoChannels(), 0, kMaxChannels);
  const int32_t sync = SyncChannel();
  auto keyTimeAt = [&](uint64_t unit) -> int32_t {
    if (unit > std::numeric_limits<uint32_t>::max()) return 0;
    CQmFrameIdx* idx = src->FindChannelIndex(sync, static_cast<uint32_t>(unit));
    return idx ? static_cast<int32_t>(idx->GetKeyTimeAtUnit(static_cast<uint32_t>(unit))) : 0;
  };
  exportStartTime_ = keyTimeAt(firstUnit);
  exportEndTime_ = keyTimeAt(lastUnit);
  const int audioCodec = src->AudioCodec() == AUDIO_CODEC_AAC ? RECORD_AUDIO_AAC : RECORD_AUDIO_VOICE;
  singleFile_ = singleFile;
  noAudio_ = noAudio;
  if (OpenExportFile(path, audioCodec, firstUnit, lastUnit) != 1) {
    exportSource_.store(nullptr);
    return 0;
  }
  exportFirstUnit_ = firstUnit;
  exportLastUnit_ = lastUnit;
  exportStop_.Reset();
  exportThread_ = std::thread([this] { RunExport(); });
  return 1;
}

int32_t CQmFrameProcCore::OpenExportFile(const std::string& path, int audioCodec, uint64_t firstUnit,
                                         uint64_t lastUnit) {
  CQmFileParser* src = exportSource_.load();
  const uint64_t total = src->RingUnits();
  const uint64_t units = firstUnit < lastUnit ? lastUnit - firstUnit : total - firstUnit + lastUnit;
  SourceHeader h{};
  h.videoChannels = static_cast<uint8_t>(src->VideoChannels());
  h.audioChannels = static_cast<uint8_t>(src->AudioChannels());
  h.recorderType = static_cast<uint16_t>(src->RecorderType());
  h.timeZoneIndex = static_cast<uint8_t>(src->TimeZoneIndex());
  h.videoMask = static_cast<uint16_t>(src->VideoMask());
  h.audioMask = static_cast<uint16_t>(src->AudioMask());
  h.sizeBytes = units * kUnitSize;
  h.startTime = static_cast<uint32_t>(exportStartTime_);
  h.endTime = static_cast<uint32_t>(exportEndTime_);
  h.startUnit = 1;
  h.endUnit = h.lastUnit = static_cast<uint32_t>(units - 1);
  if (recorder_.OpenPvf(path, audioCodec, h) != 1) return 0;
  recorder_.SetIndex(0);
  recorder_.SetCallback(this, &CQmFrameProcCore::SourceCallback);
  return 1;
}

int32_t CQmFrameProcCore::StopExport() {
  const bool exporting = exportSource_.load() != nullptr;
  StopExportThread();
  // Only an export's recording is closed here, never one of what is shown.
  if (exporting) recorder_.Close();
  exportSource_.store(nullptr);
  return 1;
}

void CQmFrameProcCore::StopExportThread() {
  if (!exportThread_.joinable()) return;
  recorder_.SetReportingOff(1);
  exportStop_.Set();
  exportThread_.join();
  exportStop_.Reset();
}

int32_t CQmFrameProcCore::RunExport() {
  CQmFileParser* src = exportSource_.load();
  if (!src) return 0;
  sourceStartUnit_ = src->StartUnit();
  videoStarted_.fill(0);
  audioStarted_.fill(0);
  dataStarted_.fill(0);
  const uint64_t total = src->RingUnits();
  struct Range {
    uint64_t begin, end;
  };
  std::vector<Range> ranges;
  uint64_t progressTotal;
  if (exportFirstUnit_ < exportLastUnit_) {
    ranges.push_back({exportFirstUnit_, exportLastUnit_});
    progressTotal = exportLastUnit_ - exportFirstUnit_;
  } else {
    ranges.push_back({exportFirstUnit_, total});
    ranges.push_back({0, exportLastUnit_});
    progressTotal = total - exportFirstUnit_ + exportLastUnit_;
  }
  uint64_t done = 0;
  // The unit that carryOffset_ belongs to; a chunk that starts elsewhere
  // parses its first unit from its start.
  uint64_t carryUnit = std::numeric_limits<uint64_t>::max();
  carryOffset_ = 0;
  bool stopped = false;
  for (const Range& range : ranges) {
    uint64_t cur = range.begin;
    uint64_t wantUnits = 0;  // a larger chunk, to hold a frame of its first unit
    while (cur < range.end && !stopped) {
      if (exportStop_.IsSet()) {
        stopped = true;
        break;
      }
      if (cur != carryUnit) carryOffset_ = 0;
      const uint64_t rangeEnd = std::min(cur + kChunkUnits, range.end);
      const uint64_t chunkEnd = std::max(rangeEnd, std::min(cur + wantUnits, total));
      const uint8_t* data = nullptr;
      if (src->ReadUnits(cur, chunkEnd, &data) != 1 || !data) {
        done += rangeEnd - cur;
        cur = rangeEnd;
        wantUnits = 0;
        continue;
      }
      const uint64_t rangeUnits = rangeEnd - cur;
      int64_t r;
      uint64_t need = 0;
      {
        std::lock_guard lock(exportLock_);
        chunkUnit_ = cur;
        const auto percent = static_cast<float>(static_cast<double>(done + rangeUnits) / progressTotal * 100.0);
        r = ExportChunk(data, (chunkEnd - cur) * kUnitSize, rangeUnits, static_cast<int>(percent + 0.5f), &need);
      }
      src->ReleaseData(data);
      if (r == 1) {
        done += rangeUnits;
        carryUnit = rangeEnd;
        cur = rangeEnd;
        wantUnits = 0;
      } else if (r < 0) {
        // Only the units walked count, so units read again are not counted twice.
        const auto u = static_cast<uint64_t>(-r);
        done += u;
        cur += u;
        carryUnit = cur;
        wantUnits = 0;
      } else if (need > (chunkEnd - cur) * kUnitSize && UnitsFor(need) <= kMaxChunkUnits &&
                 cur + UnitsFor(need) <= total) {
        // A frame of the first unit runs past the chunk: read it again, large
        // enough to hold the frame whole.
        wantUnits = UnitsFor(need);
        carryUnit = cur;
      } else {
        // The frame runs past the end of the source, or is longer than any
        // chunk: it is left out.
        done += rangeUnits;
        cur = rangeEnd;
        wantUnits = 0;
      }
    }
  }
  // The export runs until the recorder has finished the file and sent its
  // last report: a recording started before would lose that report, and be
  // closed by this close.
  recorder_.Close();
  exportSource_.store(nullptr);
  return 1;
}

int64_t CQmFrameProcCore::ExportChunk(const uint8_t* data, uint64_t bytes, uint64_t rangeUnits, int percent,
                                      uint64_t* needBytes) {
  *needBytes = 0;
  CQmFileParser* src = exportSource_.load();
  const uint32_t videoMask = static_cast<uint32_t>(src->VideoMask());
  const uint32_t audioMask = static_cast<uint32_t>(src->AudioMask());
  uint64_t off = carryOffset_;
  for (uint64_t u = 0; u < rangeUnits && u * kUnitSize < bytes; ++u) {
    const bool lastUnit = (u + 1) * kUnitSize >= bytes;
    while (off < kUnitSize) {
      const uint64_t p = u * kUnitSize + off;
      if (off + kFrameHeaderSize > kUnitSize) {
        if (data[p] == kDiskFiller) break;
        if (lastUnit) {
          // The header runs on past the chunk: resume at this unit.
          carryOffset_ = off;
          if (u > 0) return -static_cast<int64_t>(u);
          *needBytes = p + kFrameHeaderSize;
          return 0;
        }
      }
      FrameHeader h;
      const FrameCheck check = CheckFrameHeader(data + p, bytes - p, &h);
      if (check == FrameCheck::NotAFrame || check == FrameCheck::TooShort) break;
      if (check == FrameCheck::Truncated) {
        // The frame does not end inside the chunk: it is written from the
        // chunk that begins with its unit.
        carryOffset_ = off;
        if (u > 0) return -static_cast<int64_t>(u);
        *needBytes = p + h.frameLength;
        return 0;
      }
      const uint32_t length = h.frameLength;
      if (check == FrameCheck::Ok) {
        const int c = h.channel;
        const uint32_t bit = 1u << c;
        const int kind = FrameKind(h);
        const auto second = static_cast<int32_t>(h.timestamp / 1000000u);
        bool keep = (static_cast<uint32_t>(channelMask_) & bit) != 0;
        if (kind == kKindVideo) keep = keep && (videoMask == 0 || (videoMask & bit));
        if (kind == kKindAudio) keep = keep && (audioMask == 0 || (audioMask & bit));
        if (kind == kKindData) keep = keep && c == 0;
        keep = keep && exportStartTime_ <= second && (exportEndTime_ == 0 || second <= exportEndTime_);
        if (keep) {
          int32_t& started = kind == kKindVideo ? videoStarted_[c] : kind == kKindAudio ? audioStarted_[c] : dataStarted_[c];
          if (!started) {
            const bool farIn = static_cast<int64_t>(chunkUnit_ + u) > sourceStartUnit_ + kStartUnitsPerChannel * exportChannelCount_;
            if (farIn || second <= exportStartTime_)
              started = 1;
            else
              keep = false;
          }
        }
        if (keep && kind == kKindAudio && noAudio_ == 1) keep = false;
        if (keep) {
          RecorderFrameInfo info{};
          CQmRecorder::MakeFrameInfo(&h, &info);
          if (kind == kKindVideo) writtenVideoMask_ |= static_cast<int32_t>(bit);
          if (kind == kKindAudio) writtenAudioMask_ |= static_cast<int32_t>(bit);
          recorder_.SetHeaderMasks(static_cast<uint16_t>(writtenVideoMask_), static_cast<uint16_t>(writtenAudioMask_));
          recorder_.SetWeightPercent(percent);
          recorder_.Write(data + p, length, &info, sizeof info);
        }
      }
      // A frame of a channel beyond the channel range, or with a payload
      // longer than itself, is passed over whole.
      off += length;
    }
    carryOffset_ = 0;
    off = off > kUnitSize ? off - kUnitSize : 0;
  }
  // A frame that ran on past the exported units is continued after, in the
  // next chunk.
  carryOffset_ = off;
  return 1;
}

}  // namespace media
