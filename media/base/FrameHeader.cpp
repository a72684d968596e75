/*
 * Proves, seals and interprets frame headers, and derives codec and channel counts from source
 * header fields. Both CRC tables are built at compile time and only read afterwards, so the
 * functions share no mutable state. CheckFrameHeader is the gate for outside bytes: the accessors
 * after it test nothing themselves and rely on a header that came back Ok.
 */
#include "media/base/FrameHeader.h"

#include <array>
#include <cstring>

namespace media {
namespace {

constexpr std::array<uint8_t, 256> MakeCrc8Table() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      // The cast drops the bit shifted out. For 0x80 the steps run 07, 0E, 1C, 38, 70, E0, C7, 89,
      // the value asserted below.
      c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : (c << 1));
    }
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> MakeCrc16X25Table() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      // X.25 takes the low bit first, hence the right shift and 0x8408, which is 0x1021 with its
      // bits reversed.
      c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ 0x8408 : (c >> 1));
    }
    t[i] = c;
  }
  return t;
}

constexpr auto kCrc8 = MakeCrc8Table();
constexpr auto kCrc16 = MakeCrc16X25Table();
static_assert(kCrc8[1] == 0x07 && kCrc8[2] == 0x0E && kCrc8[0x80] == 0x89);

}  // namespace

uint8_t ComputeFrameCheck(const uint8_t* data, uint16_t count) {
  uint8_t c = 0xFF;
  // The old register stays in the XOR, whereas a plain CRC-8 would replace it with the table
  // value. One byte 0xFE picks entry 1 (0x07), making c 0xF8 and the result 0x07.
  for (uint16_t i = 0; i < count; ++i) c ^= kCrc8[c ^ data[i]];
  return static_cast<uint8_t>(~c);
}

uint16_t Crc16X25(const uint8_t* data, uint16_t count) {
  uint32_t h = 0xFFFF;
  for (uint16_t i = 0; i < count; ++i) h = (h >> 8) ^ kCrc16[(h ^ data[i]) & 0xFF];
  return static_cast<uint16_t>(~h);
}

// Only the timestamp is covered, so a sealed header may still carry bad lengths or a bad channel.
bool FrameHeaderSealed(const FrameHeader& header) {
  uint8_t ts[8];
  std::memcpy(ts, &header.timestamp, sizeof ts);
  return header.marker == kFrameMarker && header.check == ComputeFrameCheck(ts, sizeof ts);
}

void SealFrameHeader(FrameHeader& header) {
  uint8_t ts[8];
  std::memcpy(ts, &header.timestamp, sizeof ts);
  header.marker = kFrameMarker;
  header.check = ComputeFrameCheck(ts, sizeof ts);
}

FrameCheck CheckFrameHeader(const uint8_t* bytes, uint64_t available, FrameHeader* out) {
  if (bytes == nullptr || available < kFrameHeaderSize) return FrameCheck::NotAFrame;
  FrameHeader h;
  std::memcpy(&h, bytes, sizeof h);
  // Copied before the checks, so the caller also sees the fields of a rejected header.
  if (out) *out = h;
  if (!FrameHeaderSealed(h)) return FrameCheck::NotAFrame;
  if (h.frameLength < kFrameHeaderSize) return FrameCheck::TooShort;
  if (static_cast<uint64_t>(h.frameLength) > available) return FrameCheck::Truncated;
  // The subtraction cannot wrap, since lengths below 32 have already returned. A frameLength of
  // 100 allows at most 68 payload bytes.
  if (static_cast<uint64_t>(h.payloadLength) > static_cast<uint64_t>(h.frameLength) - kFrameHeaderSize)
    return FrameCheck::BadPayload;
  if (h.channel >= kMaxChannels) return FrameCheck::BadChannel;
  return FrameCheck::Ok;
}

bool IsValidPictureSize(int width, int height) {
  return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 &&
         width <= kMaxPictureDimension && height <= kMaxPictureDimension;
}

int FrameKind(const FrameHeader& header) {
  if (header.flags & kFlagData) return kKindData;
  if (header.flags & kFlagAudio) return kKindAudio;
  return kKindVideo;
}

bool IsKeyFrame(const FrameHeader& header) {
  return FrameKind(header) == kKindVideo && (header.flags & kFlagKey) != 0;
}

int FrameInfoFromHeader(FrameInfo* out, const FrameHeader& header) {
  std::memset(out, 0, sizeof *out);
  out->frameLength = header.frameLength;
  out->payloadLength = header.payloadLength;
  out->timestamp = header.timestamp;
  out->channel = header.channel;
  out->streamByte = header.streamByte;
  out->type = static_cast<uint8_t>(FrameKind(header) + 1);
  // Copies the bit for every kind, so unlike IsKeyFrame it can be 1 for audio or data.
  out->key = (header.flags & kFlagKey) ? 1 : 0;
  out->aux = header.aux;
  out->width = header.width;
  out->height = header.height;
  out->timeZone = header.timeZone;
  out->trailer = 0x20;
  return 1;
}

int FramePayloadLength(const FrameHeader& header, uint64_t* out) {
  *out = header.payloadLength;
  return 1;
}

int FramePictureSize(const FrameHeader& header, int32_t* width, int32_t* height) {
  *width = header.width;
  *height = header.height;
  return 1;
}

int FormatFamily(uint16_t recorderType) {
  return recorderType == 0 ? 0 : (recorderType - 1) / 100;
}

int AudioCodecForRecorderType(uint16_t recorderType) {
  switch (FormatFamily(recorderType)) {
    case 5:
      return kAudioCodecAac;
    case 8:
    case 9:
      return kAudioCodecVoice;
    default:
      return -1;
  }
}

ChannelCounts AdjustChannelCounts(uint8_t videoChannels, uint8_t audioChannels, uint16_t videoMask) {
  ChannelCounts c{videoChannels, audioChannels};
  // Gives the 1-based number of the highest channel named. Mask 0x0020 yields 6, so a video count
  // of 4 becomes 8.
  const int highest = std::bit_width(static_cast<unsigned>(videoMask));
  if (highest > c.video) {
    const int raised = highest > 8 ? 16 : highest > 4 ? 8 : 4;
    c.video = raised;
    c.audio = raised;
  }
  if (c.video > kMaxChannels) c.video = kMaxChannels;
  if (c.audio > kMaxChannels) c.audio = kMaxChannels;
  return c;
}

}  // namespace media
