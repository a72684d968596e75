/*
 * Builds recording files in fixed-size units: a source header in unit 0, then sealed frame
 * records. Frames become records, the builder places them so that appended ones do not cross a
 * unit boundary, and Finish fills in the header once sizes and times are known. A builder keeps
 * the file in memory, or, given a path, writes finished units out as it goes. Recordings are laid
 * by interleaving video and audio streams on one clock, and ReadRecords turns a built file back
 * into frames.
 */
#include "support/PvfBuilder.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace testsupport {
namespace {

constexpr size_t kMaxPadding = 64u << 20;
constexpr size_t kStreamFlushBytes = 16u << 20;

// Takes the size from after the last underscore: "clip_640x360.h264" gives 640 and 360. A name
// without such a part leaves both at 0.
void ParsePictureSize(const std::string& name, uint16_t* width, uint16_t* height) {
  *width = *height = 0;
  const size_t us = name.find_last_of('_');
  if (us == std::string::npos) return;
  unsigned w = 0;
  unsigned h = 0;
  if (std::sscanf(name.c_str() + us + 1, "%ux%u", &w, &h) == 2) {
    *width = static_cast<uint16_t>(w);
    *height = static_cast<uint16_t>(h);
  }
}

}  // namespace

media::FrameHeader MakeFrameHeader(const FixtureFrame& f) {
  media::FrameHeader h{};
  // The optional fields override what would be derived from the payload and timestamp, so a test
  // can make a header that disagrees with its contents.
  h.frameLength = f.frameLength.value_or(static_cast<uint32_t>(media::kFrameHeaderSize + f.payload.size()));
  h.payloadLength = f.payloadLength.value_or(static_cast<uint32_t>(f.payload.size()));
  h.seconds = f.seconds.value_or(static_cast<uint32_t>(f.timestampUs / 1000000));
  h.streamByte = f.streamByte;
  h.channel = static_cast<uint8_t>(f.channel);
  h.aux = f.aux;
  h.timestamp = f.timestampUs;
  if (f.kind == media::kKindAudio) h.flags = media::kFlagAudio;
  if (f.kind == media::kKindData) h.flags = media::kFlagData;
  if (f.kind == media::kKindVideo && f.key) h.flags |= media::kFlagKey;
  h.timeZone = f.timeZone;
  h.width = f.width;
  h.height = f.height;
  media::SealFrameHeader(h);
  // Damage comes after sealing, or the seal would cover it. XOR with a nonzero value is certain to
  // change the check byte.
  if (f.badCheck) h.check = static_cast<uint8_t>(h.check ^ 0x5A);
  if (f.badMarker) h.marker = 'Q';
  return h;
}

Bytes MakeRecord(const FixtureFrame& f) {
  const media::FrameHeader h = MakeFrameHeader(f);
  Bytes out(media::kFrameHeaderSize + f.payload.size());
  std::memcpy(out.data(), &h, sizeof h);
  std::copy(f.payload.begin(), f.payload.end(), out.begin() + media::kFrameHeaderSize);
  // A header that claims more than the payload gets zeros up to that length: with 100 bytes more
  // claimed, 100 zeros follow. Claims above 64 MiB stay in the header alone, so a test of absurd
  // lengths does not allocate them.
  if (h.frameLength > out.size() && h.frameLength <= kMaxPadding) out.resize(h.frameLength, 0);
  return out;
}

media::SourceHeader MakeSourceHeader(uint8_t videoChannels, uint8_t audioChannels, uint16_t recorderType,
                                     uint16_t videoMask, uint16_t audioMask) {
  media::SourceHeader h{};
  h.videoChannels = videoChannels;
  h.audioChannels = audioChannels;
  h.recorderType = recorderType;
  h.videoMask = videoMask;
  h.audioMask = audioMask;
  h.startUnit = 1;
  return h;
}

Bytes FakePayload(size_t length, uint8_t fill) {
  Bytes b(length, fill);
  // An Annex B start code and the NAL header byte of an IDR slice, so the payload begins like an
  // H.264 key picture. Shorter payloads get as much of it as fits.
  const uint8_t startCode[] = {0, 0, 0, 1, 0x65};
  for (size_t i = 0; i < std::min(length, sizeof startCode); ++i) b[i] = startCode[i];
  return b;
}

// Unit 0 is reserved as zeros; the header goes there in Finish.
PvfBuilder::PvfBuilder(const media::SourceHeader& header) : header_(header) { data_.assign(kUnit, 0); }

PvfBuilder::PvfBuilder(const media::SourceHeader& header, const std::string& path) : PvfBuilder(header) {
  out_ = std::fopen(path.c_str(), "wb");
  failed_ = out_ == nullptr;
}

PvfBuilder::~PvfBuilder() {
  if (out_ != nullptr) std::fclose(out_);
}

// data_ holds the file from offset base_ on, so a write below base_ would hit bytes already
// flushed and marks the build as failed. Gaps that a write leaves behind it are zeros.
void PvfBuilder::Put(uint64_t at, const uint8_t* bytes, size_t len) {
  if (at < base_) {
    failed_ = true;
    return;
  }
  const uint64_t rel = at - base_;
  if (data_.size() < rel + len) data_.resize(rel + len, 0);
  if (len > 0) std::memcpy(data_.data() + rel, bytes, len);
  end_ = std::max(end_, at + len);
  // Flushing stops at the start of the unit that pos_ is in, so the current unit stays in memory
  // and can still be patched with PutAt.
  if (out_ != nullptr && data_.size() > kStreamFlushBytes) FlushBefore(pos_ - pos_ % kUnit);
}

void PvfBuilder::FlushBefore(uint64_t at) {
  if (out_ == nullptr || at <= base_) return;
  const uint64_t n = std::min<uint64_t>(at - base_, data_.size());
  if (std::fwrite(data_.data(), 1, n, out_) != n) failed_ = true;
  data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(n));
  base_ += n;
}

RecordPlace PvfBuilder::AddRecord(const Bytes& record) {
  const uint64_t len = record.size();
  const uint64_t inUnit = pos_ % kUnit;
  // A record that would cross the boundary moves to the next unit, leaving filler. With 20 bytes
  // left, a 20-byte record stays and a 21-byte one moves. One longer than a unit starts on a
  // boundary and runs over.
  if (inUnit != 0 && inUnit + len > kUnit) pos_ += kUnit - inUnit;
  const RecordPlace place = Place();
  const uint64_t at = pos_;
  pos_ += len;
  Put(at, record.data(), record.size());
  return place;
}

RecordPlace PvfBuilder::Add(const FixtureFrame& frame) {
  // The header's start and end times come from key video frames alone, in the order they are
  // added. Records placed through AddRecord or PutAt directly do not affect them.
  if (frame.kind == media::kKindVideo && frame.key) {
    const auto s = static_cast<uint32_t>(frame.timestampUs / 1000000);
    if (!firstKeySeconds_) firstKeySeconds_ = s;
    lastKeySeconds_ = s;
  }
  return AddRecord(MakeRecord(frame));
}

// Writes at an exact place, even over earlier records or across a boundary, and later records
// follow from its end.
RecordPlace PvfBuilder::PutAt(uint32_t unit, uint32_t offset, const Bytes& bytes) {
  const uint64_t at = unit * kUnit + offset;
  pos_ = at + bytes.size();
  Put(at, bytes.data(), bytes.size());
  return RecordPlace{unit, offset};
}

void PvfBuilder::SkipToUnit(uint32_t unit) {
  pos_ = unit * kUnit;
  // Moving end_ makes the skipped units part of the file even if nothing is written after them.
  end_ = std::max(end_, pos_);
}

// Call once, after the last record: it moves the buffer out or closes the file. With whole units,
// an end 100 bytes into unit 2 rounds up to three units, so endUnit and lastUnit are 2. Without
// key frames the start time is 0.
Bytes PvfBuilder::Finish(bool wholeUnits) {
  const uint64_t size = wholeUnits ? (end_ + kUnit - 1) / kUnit * kUnit : end_;
  if (size > base_ && data_.size() < size - base_) data_.resize(size - base_, 0);
  header_.sizeBytes = size;
  header_.startTime = firstKeySeconds_.value_or(0);
  header_.endTime = lastKeySeconds_;
  header_.startUnit = 1;
  const auto units = static_cast<uint32_t>((size + kUnit - 1) / kUnit);
  header_.endUnit = units > 0 ? units - 1 : 0;
  header_.lastUnit = header_.endUnit;
  if (out_ == nullptr) {
    std::memcpy(data_.data(), &header_, sizeof header_);
    return std::move(data_);
  }
  // The rest must be written before seeking back, since flushes append at the current file
  // position. Only then can the header replace the zeros at the start.
  FlushBefore(base_ + data_.size());
  if (std::fseek(out_, 0, SEEK_SET) != 0 || std::fwrite(&header_, 1, sizeof header_, out_) != sizeof header_) {
    failed_ = true;
  }
  if (std::fclose(out_) != 0) failed_ = true;
  out_ = nullptr;
  return {};
}

// For builders made without a path; a streaming one returns no bytes from Finish.
bool PvfBuilder::WriteFile(const std::string& path, bool wholeUnits) {
  const Bytes bytes = Finish(wholeUnits);
  return WriteFileBytes(path, bytes) && !failed_;
}

bool ResizeFile(const std::string& path, uint64_t size) { return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0; }

namespace {

media::SourceHeader RecordingHeader(const RecordingPlan& plan) {
  uint16_t videoMask = 0;
  for (size_t c = 0; c < plan.videoStreams.size() && c < 16; ++c) {
    // An empty stream name keeps its channel number but clears its bit: names for channels 0 and 2
    // alone give mask 5 and three channels.
    if (!plan.videoStreams[c].empty()) videoMask |= static_cast<uint16_t>(1u << c);
  }
  const auto channels =
      static_cast<uint8_t>(plan.videoChannels ? plan.videoChannels : std::max<size_t>(plan.videoStreams.size(), 1));
  return MakeSourceHeader(channels, channels, plan.recorderType, videoMask, plan.audioMask);
}

// Lays all channels on one clock, one picture time after another. The longest video stream sets
// the length of a pass, and shorter ones pause until the next repeat. Without video units nothing
// is laid, audio included.
void LayRecording(PvfBuilder& b, const RecordingPlan& plan, RecordingSummary* summary) {
  struct Channel {
    std::vector<AccessUnit> units;
    uint16_t width = 0;
    uint16_t height = 0;
  };
  std::vector<Channel> channels(plan.videoStreams.size());
  size_t pictures = 0;
  for (size_t c = 0; c < channels.size(); ++c) {
    if (plan.videoStreams[c].empty()) continue;
    channels[c].units = LoadAccessUnits(plan.videoStreams[c]);
    ParsePictureSize(plan.videoStreams[c], &channels[c].width, &channels[c].height);
    pictures = std::max(pictures, channels[c].units.size());
  }
  const std::vector<Bytes> audio = plan.adtsStream.empty() ? plan.audioFrames : LoadAdtsFrames(plan.adtsStream);
  // Whole microseconds: 25 fps gives 40000 and 30 fps gives 33333. A rate of zero or less counts
  // as 25.
  const uint64_t frameUs = 1000000u / static_cast<uint64_t>(plan.fps > 0 ? plan.fps : 25);
  RecordingSummary local;
  RecordingSummary& s = summary ? *summary : local;
  s = RecordingSummary{};
  s.firstUs = plan.startUs;
  uint64_t audioCount = 0;
  for (int r = 0; r < plan.repeat; ++r) {
    for (size_t n = 0; n < pictures; ++n) {
      const uint64_t t = plan.startUs + (static_cast<uint64_t>(r) * pictures + n) * frameUs;
      // Audio due by a picture's time goes before it, keeping records in time order. With audio
      // every 64000 us and pictures every 40000, audio 0 precedes picture 0 and audio 1 precedes
      // picture 2. audioFrameUs must be above zero for this loop to end.
      while (!audio.empty() && plan.audioMask != 0 && plan.startUs + audioCount * plan.audioFrameUs <= t) {
        const uint64_t at = plan.startUs + audioCount * plan.audioFrameUs;
        for (int c = 0; c < 16; ++c) {
          if (!(plan.audioMask & (1u << c))) continue;
          FixtureFrame f;
          f.channel = c;
          f.kind = media::kKindAudio;
          f.timestampUs = at;
          f.timeZone = plan.timeZone;
          f.payload = audio[audioCount % audio.size()];
          b.Add(f);
          ++s.audioFrames[c];
        }
        ++audioCount;
      }
      for (size_t c = 0; c < channels.size() && c < 16; ++c) {
        if (n >= channels[c].units.size()) continue;
        // Pictures are numbered across repeats: with 50 per pass, picture 10 of the second pass is
        // 60. Each channelPictures range excludes its end, and channels without one get all their
        // pictures.
        const int number = r * static_cast<int>(pictures) + static_cast<int>(n);
        if (c < plan.channelPictures.size() &&
            (number < plan.channelPictures[c].first || number >= plan.channelPictures[c].second))
          continue;
        const AccessUnit& au = channels[c].units[n];
        FixtureFrame f;
        f.channel = static_cast<int>(c);
        f.key = au.key;
        // The offset changes the timestamp but not the place in the file, so a large one puts
        // records out of time order.
        f.timestampUs = t + (c < plan.channelOffsetUs.size() ? plan.channelOffsetUs[c] : 0);
        f.timeZone = plan.timeZone;
        f.width = channels[c].width;
        f.height = channels[c].height;
        f.payload = au.bytes;
        b.Add(f);
        ++s.videoFrames[c];
        if (au.key) ++s.keyFrames[c];
        s.lastUs = std::max(s.lastUs, f.timestampUs);
      }
    }
  }
}

}  // namespace

Bytes BuildRecording(const RecordingPlan& plan, RecordingSummary* summary) {
  PvfBuilder b(RecordingHeader(plan));
  LayRecording(b, plan, summary);
  Bytes out = b.Finish();
  if (summary) summary->sizeBytes = out.size();
  return out;
}

bool WriteRecording(const std::string& path, const RecordingPlan& plan, RecordingSummary* summary) {
  PvfBuilder b(RecordingHeader(plan), path);
  LayRecording(b, plan, summary);
  // Finish has to run before Failed is asked, since the last flush, the header write and the close
  // can fail too.
  b.Finish();
  if (b.Failed()) return false;
  if (summary) {
    // Finish returns no bytes when streaming, so the size is measured on the file itself.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fseek(f, 0, SEEK_END);
    summary->sizeBytes = static_cast<uint64_t>(std::ftell(f));
    std::fclose(f);
  }
  return true;
}

}  // namespace testsupport

// ---- records read back, and recordings laid from a list of frames ----

namespace testsupport {

// Walks the records from unit 1 on. Where no sealed header with a fitting length is found, it goes
// to the next unit, so it gets past filler, but records behind a damaged one in the same unit are
// skipped too.
std::vector<LaidRecord> ReadRecords(const Bytes& file) {
  std::vector<LaidRecord> out;
  uint64_t pos = kUnit;
  while (pos + media::kFrameHeaderSize <= file.size()) {
    media::FrameHeader h;
    std::memcpy(&h, file.data() + pos, sizeof h);
    if (!media::FrameHeaderSealed(h) || h.frameLength < media::kFrameHeaderSize ||
        pos + h.frameLength > file.size()) {
      pos = (pos / kUnit + 1) * kUnit;  // filler up to the next unit
      continue;
    }
    LaidRecord r;
    r.place = RecordPlace{static_cast<uint32_t>(pos / kUnit), static_cast<uint32_t>(pos % kUnit)};
    FixtureFrame& f = r.frame;
    f.channel = h.channel;
    f.kind = media::FrameKind(h);
    f.key = media::IsKeyFrame(h);
    f.timestampUs = h.timestamp;
    f.width = h.width;
    f.height = h.height;
    f.timeZone = h.timeZone;
    f.streamByte = h.streamByte;
    f.aux = h.aux;
    const uint8_t* payload = file.data() + pos + media::kFrameHeaderSize;
    // Padding counts as payload here, as the length comes from the whole record. The two checks
    // below store a value only when it differs from what MakeFrameHeader would derive, so adding
    // the frame again gives the same header fields.
    f.payload.assign(payload, payload + (h.frameLength - media::kFrameHeaderSize));
    if (h.payloadLength != f.payload.size()) f.payloadLength = h.payloadLength;
    if (h.seconds != h.timestamp / 1000000) f.seconds = h.seconds;
    out.push_back(std::move(r));
    pos += h.frameLength;
  }
  return out;
}

std::vector<LaidRecord> WriteFrames(const std::string& path, const media::SourceHeader& header,
                                    std::vector<FixtureFrame> frames) {
  // A stable sort keeps the caller's order among frames with equal times. The result follows the
  // order in the file, not that of the argument.
  std::stable_sort(frames.begin(), frames.end(),
                   [](const FixtureFrame& a, const FixtureFrame& b) { return a.timestampUs < b.timestampUs; });
  PvfBuilder b(header);
  std::vector<LaidRecord> out;
  out.reserve(frames.size());
  for (FixtureFrame& f : frames) {
    const RecordPlace place = b.Add(f);
    out.push_back(LaidRecord{std::move(f), place});
  }
  // An empty list reports a failed write, but an empty list of frames gives the same.
  if (!b.WriteFile(path)) return {};
  return out;
}

}  // namespace testsupport
