/*
 * Builds a recording in memory and writes it in one go. Video, audio and data frames are first
 * collected as Pending entries, then sorted by timestamp and laid into units behind the one kept
 * for the source header. That header is filled in last, because its size, times and unit numbers
 * come from the laying. The returned list holds the place and header values of the frames, for
 * tests to compare with what a reader finds.
 */
#include "support/EnginePvf.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "support/Streams.h"

namespace testsupport {

namespace {

// The payload's real size and info.payloadLength are kept apart because a damaged header may claim
// more than is there.
struct Pending {
  EnginePvfFrame info;
  Bytes payload;
};

constexpr uint64_t kUsPerSecond = 1000000;

}  // namespace

std::vector<EnginePvfFrame> EnginePvfFile::Video(int channel) const {
  std::vector<EnginePvfFrame> out;
  for (const auto& f : frames)
    if (f.kind == media::kKindVideo && f.channel == channel) out.push_back(f);
  return out;
}

std::vector<EnginePvfFrame> EnginePvfFile::Keys(int channel) const {
  std::vector<EnginePvfFrame> out;
  for (const auto& f : Video(channel))
    if (f.key) out.push_back(f);
  return out;
}

std::string TempPvfPath(const std::string& stem) {
  // The process id keeps parallel test programs apart, the counter keeps calls within one program
  // apart. The file itself is not created here.
  static std::atomic<int> counter{0};
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "_" + std::to_string(::getpid()) + "_" +
         std::to_string(counter.fetch_add(1)) + ".pvf";
}

EnginePvfFile WriteEnginePvf(const std::string& path, const EnginePvfSpec& spec) {
  const uint64_t t0 = static_cast<uint64_t>(spec.startSeconds) * kUsPerSecond;
  // Whole microseconds: 25 fps gives 40000, 30 fps gives 33333. The rate must not be zero.
  const uint64_t frameUs = kUsPerSecond / static_cast<uint64_t>(spec.fps);
  std::vector<Pending> pending;
  uint16_t videoMask = 0;
  for (size_t c = 0; c < spec.video.size(); ++c) {
    if (spec.video[c].empty()) continue;
    // One bit per channel with a stream: channels 0 and 2 give 5.
    videoMask |= static_cast<uint16_t>(1u << c);
    const auto units = LoadAccessUnits(spec.video[c]);
    // The picture size is taken from the file name, not from the stream.
    const bool big = spec.video[c].find("704x480") != std::string::npos;
    // Runs on across loops, so a repeated stream continues in time instead of starting again at
    // t0.
    uint64_t n = 0;
    for (int loop = 0; loop < spec.loops; ++loop)
      for (const auto& au : units) {
        Pending p;
        p.info.channel = static_cast<int>(c);
        p.info.kind = media::kKindVideo;
        p.info.key = au.key;
        p.info.timestamp = t0 + n * frameUs + c;  // channels a microsecond apart keep the order stable
        p.info.width = big ? 704 : 352;
        p.info.height = big ? 480 : 240;
        if (static_cast<int>(c) == spec.overrideChannel && spec.overrideWidth) {
          p.info.width = spec.overrideWidth;
          p.info.height = spec.overrideHeight;
        }
        p.payload = au.bytes;
        p.info.payloadLength = static_cast<uint32_t>(p.payload.size());
        // Only the claimed payload length grows; the frame length is later computed from the real
        // bytes, so the next record is still found.
        if (static_cast<int>(c) == spec.badPayloadChannel && n == 1) p.info.payloadLength += 1000;
        pending.push_back(std::move(p));
        ++n;
      }
  }
  uint16_t audioMask = 0;
  uint64_t videoEnd = 0;
  // Audio and data are cut off by this time. Without video it stays 0, and with a nonzero start
  // second neither gets a frame.
  for (const auto& p : pending) videoEnd = std::max(videoEnd, p.info.timestamp);
  if (!spec.aac.empty()) {
    audioMask = 1;
    const auto frames = LoadAdtsFrames(spec.aac);
    uint64_t n = 0;
    for (int loop = 0; loop < spec.loops; ++loop)
      for (const auto& f : frames) {
        Pending p;
        p.info.channel = 0;
        p.info.kind = media::kKindAudio;
        p.info.timestamp = t0 + n * 32000;  // 1024 samples at 32 kHz
        p.payload = f;
        p.info.payloadLength = static_cast<uint32_t>(f.size());
        if (p.info.timestamp <= videoEnd) pending.push_back(std::move(p));
        ++n;
      }
  }
  if (spec.data) {
    // The test uses the whole second but the frame lies half a second later: video ending at 2.1 s
    // gives data at 0.5, 1.5 and 2.5 s.
    for (uint64_t s = 0; t0 + s * kUsPerSecond <= videoEnd; ++s) {
      Pending p;
      p.info.channel = 0;
      p.info.kind = media::kKindData;
      p.info.timestamp = t0 + s * kUsPerSecond + 500000;
      // Two records: type 1 with the second, type 2 with four bytes.
      p.payload = {1, 1, static_cast<uint8_t>(s), 2, 4, 0xDE, 0xAD, 0xBE, 0xEF};
      p.info.payloadLength = static_cast<uint32_t>(p.payload.size());
      pending.push_back(std::move(p));
    }
  }
  // Equal timestamps keep the order of collection, so at t0 the video frame of channel 0 comes
  // before the first audio frame.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Pending& a, const Pending& b) { return a.info.timestamp < b.info.timestamp; });

  EnginePvfFile out;
  Bytes file(media::kUnitSize, 0);  // unit 0: the source header
  uint64_t pos = media::kUnitSize;
  uint32_t firstKey = 0;
  uint32_t lastKey = 0;
  for (auto& p : pending) {
    const uint64_t length = media::kFrameHeaderSize + p.payload.size();
    const uint64_t inUnit = pos % media::kUnitSize;
    // The second condition lets a record longer than a unit start at a unit's beginning and run
    // on.
    if (inUnit + length > media::kUnitSize && inUnit != 0) pos += media::kUnitSize - inUnit;  // zero filler
    media::FrameHeader h{};
    h.frameLength = static_cast<uint32_t>(length);
    h.payloadLength = p.info.payloadLength;
    h.seconds = static_cast<uint32_t>(p.info.timestamp / kUsPerSecond);
    h.channel = static_cast<uint8_t>(p.info.channel);
    h.timestamp = p.info.timestamp;
    h.flags = p.info.kind == media::kKindAudio ? media::kFlagAudio
              : p.info.kind == media::kKindData ? media::kFlagData
              : (p.info.key ? media::kFlagKey : 0);
    h.timeZone = 32;  // UTC + 8 h
    h.width = p.info.width;
    h.height = p.info.height;
    // Sealed after the last field is set, since a later change would not be covered by the check.
    media::SealFrameHeader(h);
    if (file.size() < pos + length) file.resize(pos + length, 0);
    std::memcpy(file.data() + pos, &h, sizeof h);
    std::memcpy(file.data() + pos + sizeof h, p.payload.data(), p.payload.size());
    p.info.unit = static_cast<uint32_t>(pos / media::kUnitSize);
    p.info.offset = static_cast<uint32_t>(pos % media::kUnitSize);
    if (p.info.kind == media::kKindVideo && p.info.key) {
      // Zero means no key frame yet. Key frames of all channels count, and without one both times
      // stay 0.
      if (!firstKey) firstKey = h.seconds;
      lastKey = h.seconds;
    }
    out.frames.push_back(p.info);
    pos += length;
  }
  // Whole units, with one spare unit of filler at the end as the writer leaves it.
  const uint64_t units = (pos + media::kUnitSize - 1) / media::kUnitSize + 1;
  // If the last record ends at byte 100000, rounding up gives 2 units and the spare makes 3, so
  // endUnit and lastUnit are 2.
  file.resize(units * media::kUnitSize, 0);

  media::SourceHeader sh{};
  sh.videoChannels = spec.videoChannels;
  sh.audioChannels = spec.videoChannels;
  sh.recorderType = spec.recorderType;
  sh.videoMask = videoMask;
  sh.audioMask = audioMask;
  sh.sizeBytes = file.size();
  sh.startTime = firstKey;
  sh.endTime = lastKey;
  sh.startUnit = 1;
  sh.endUnit = static_cast<uint32_t>(units - 1);
  sh.lastUnit = static_cast<uint32_t>(units - 1);
  std::memcpy(file.data(), &sh, sizeof sh);

  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return {};
  f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!f) return {};
  out.path = path;
  out.units = static_cast<uint32_t>(units);
  out.startSeconds = firstKey;
  out.endSeconds = lastKey;
  return out;
}

}  // namespace testsupport
