// The recorder's frame and source headers, byte for byte, the check that
// proves a frame header, and the unit and block arithmetic of recorded
// sources. Plain data and pure functions; any thread may call them.
//
// Headers are little-endian on disk and on the wire; they are read by copying
// the bytes into these structs (memcpy), never by casting a pointer into a
// buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "headers are little-endian");

namespace media {

#pragma pack(push, 1)
struct FrameHeader {
  uint32_t frameLength;    // the whole record, this header included
  uint32_t payloadLength;  // compressed bytes after the header
  uint32_t seconds;        // UTC seconds
  uint8_t streamByte;
  uint8_t channel;         // 0-based
  uint16_t aux;
  uint64_t timestamp;      // UTC microseconds
  uint8_t flags;           // bit 0 audio, bit 1 key frame, bit 2 data record
  int8_t timeZone;         // offset from UTC in 15-minute units
  uint16_t width;
  uint16_t height;
  uint8_t marker;          // kFrameMarker
  uint8_t check;           // ComputeFrameCheck over the timestamp bytes
};

struct SourceHeader {
  uint32_t reserved0;
  uint8_t videoChannels;
  uint8_t audioChannels;
  uint16_t recorderType;
  uint8_t reserved8[80];
  uint8_t timeZoneIndex;
  uint8_t reserved89[19];
  uint16_t videoMask;
  uint16_t audioMask;
  uint64_t sizeBytes;
  uint32_t startTime;
  uint32_t endTime;
  uint32_t startUnit;
  uint32_t endUnit;
  uint32_t lastUnit;
};
#pragma pack(pop)

static_assert(sizeof(FrameHeader) == 32);
static_assert(offsetof(FrameHeader, payloadLength) == 4);
static_assert(offsetof(FrameHeader, seconds) == 8);
static_assert(offsetof(FrameHeader, streamByte) == 12);
static_assert(offsetof(FrameHeader, channel) == 13);
static_assert(offsetof(FrameHeader, aux) == 14);
static_assert(offsetof(FrameHeader, timestamp) == 16);
static_assert(offsetof(FrameHeader, flags) == 24);
static_assert(offsetof(FrameHeader, timeZone) == 25);
static_assert(offsetof(FrameHeader, width) == 26);
static_assert(offsetof(FrameHeader, height) == 28);
static_assert(offsetof(FrameHeader, marker) == 30);
static_assert(offsetof(FrameHeader, check) == 31);

static_assert(sizeof(SourceHeader) == 140);
static_assert(offsetof(SourceHeader, videoChannels) == 4);
static_assert(offsetof(SourceHeader, audioChannels) == 5);
static_assert(offsetof(SourceHeader, recorderType) == 6);
static_assert(offsetof(SourceHeader, timeZoneIndex) == 88);
static_assert(offsetof(SourceHeader, videoMask) == 108);
static_assert(offsetof(SourceHeader, audioMask) == 110);
static_assert(offsetof(SourceHeader, sizeBytes) == 112);
static_assert(offsetof(SourceHeader, startTime) == 120);
static_assert(offsetof(SourceHeader, endTime) == 124);
static_assert(offsetof(SourceHeader, startUnit) == 128);
static_assert(offsetof(SourceHeader, endUnit) == 132);
static_assert(offsetof(SourceHeader, lastUnit) == 136);

constexpr size_t kFrameHeaderSize = sizeof(FrameHeader);
constexpr size_t kSourceHeaderSize = sizeof(SourceHeader);
constexpr uint8_t kFrameMarker = 0x50;  // "P"
constexpr int kMaxChannels = 16;
constexpr int kMaxPictureDimension = 4096;

constexpr uint8_t kFlagAudio = 0x01;
constexpr uint8_t kFlagKey = 0x02;
constexpr uint8_t kFlagData = 0x04;

// Frame kinds of the source interface.
constexpr int kKindVideo = 0;
constexpr int kKindAudio = 1;
constexpr int kKindData = 2;

// ---- checks ---------------------------------------------------------------

// The check byte: CRC-8 table of polynomial 0x07, register from 0xFF, each
// byte folded as c ^= T[c ^ b], result inverted. Stored files depend on this
// exact fold.
uint8_t ComputeFrameCheck(const uint8_t* data, uint16_t count);
// CRC-16/X.25.
uint16_t Crc16X25(const uint8_t* data, uint16_t count);

// Marker and check byte hold: the bytes are a frame header at all.
bool FrameHeaderSealed(const FrameHeader& header);
// Sets the marker and the check byte from the timestamp (for writers).
void SealFrameHeader(FrameHeader& header);

enum class FrameCheck {
  Ok,
  NotAFrame,     // marker or check byte fails: filler, end of a unit's scan
  TooShort,      // sealed, but frameLength below 32: also ends a unit's scan
  Truncated,     // frameLength runs past the bytes at hand
  BadPayload,    // payloadLength above frameLength - 32
  BadChannel,    // channel 16 or above
};

// The one frame-header check for every reader of outside input. `bytes` holds
// at least `available` bytes, of which the record may use all; the header is
// copied into `out` when at least 32 bytes are there. A header is usable only
// when the result is Ok.
FrameCheck CheckFrameHeader(const uint8_t* bytes, uint64_t available, FrameHeader* out);

// Picture sizes that the decoders accept: even, non-zero, at most 4096.
bool IsValidPictureSize(int width, int height);

// ---- frame description ----------------------------------------------------

// Kind 0 video, 1 audio, 2 data: bit 2 wins over bit 0.
int FrameKind(const FrameHeader& header);
bool IsKeyFrame(const FrameHeader& header);  // video with bit 1 set

struct FrameInfo {
  uint32_t frameLength;
  uint32_t payloadLength;
  uint64_t timestamp;
  uint8_t channel;
  uint8_t streamByte;
  uint8_t type;  // 1 video, 2 audio, 3 data
  uint8_t key;
  uint32_t aux;
  uint16_t width;
  uint16_t height;
  int8_t timeZone;
  uint8_t trailer;  // 0x20
};

int FrameInfoFromHeader(FrameInfo* out, const FrameHeader& header);
int FramePayloadLength(const FrameHeader& header, uint64_t* out);
int FramePictureSize(const FrameHeader& header, int32_t* width, int32_t* height);

// ---- source header --------------------------------------------------------

constexpr int kAudioCodecAac = 0;
constexpr int kAudioCodecVoice = 1;

// (type - 1) / 100, and 0 for type 0.
int FormatFamily(uint16_t recorderType);
// kAudioCodecAac for family 5, kAudioCodecVoice for families 8 and 9, -1 for
// every other family (the source refuses to open).
int AudioCodecForRecorderType(uint16_t recorderType);

struct ChannelCounts {
  int video;
  int audio;
};
// Raises both counts to 4, 8 or 16 when the mask names a channel beyond the
// video count, and caps both at 16 whatever the header says.
ChannelCounts AdjustChannelCounts(uint8_t videoChannels, uint8_t audioChannels, uint16_t videoMask);

// ---- units and blocks -----------------------------------------------------

constexpr uint32_t kUnitSize = 65536;
constexpr uint32_t kUnitsPerBlock = 128;

// Byte offset of a unit, in 64 bits.
constexpr uint64_t UnitOffset(uint64_t unit) { return unit * kUnitSize; }
// Units 1..128 form block 0, 129..256 block 1; unit 0 counts to block 0.
constexpr int32_t UnitToBlock(int64_t unit) {
  return static_cast<int32_t>((unit - 1) / static_cast<int64_t>(kUnitsPerBlock));
}

}  // namespace media
