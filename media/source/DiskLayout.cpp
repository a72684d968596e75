/*
 * Decodes the superblock and status entries from fixed byte offsets and checks each against a CRC
 * taken over the bytes in front of the stored one. The model digits copied from the superblock are
 * then turned into a recorder type and a channel layout.
 */
#include "media/source/DiskLayout.h"

#include <cstring>

#include "media/base/FrameHeader.h"

namespace media {
namespace {

template <typename T>
T Read(const uint8_t* bytes, size_t offset) {
  // Copying works at offsets that are not aligned for T. The bytes are taken in host order, so the
  // host must be little-endian like the disk.
  T v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}

}  // namespace

bool ParseDiskSuperblock(const uint8_t* sector, DiskSuperblock* out) {
  DiskSuperblock s;
  s.diskId = Read<uint32_t>(sector, 8);
  std::memcpy(s.modelDigits, sector + 16, sizeof s.modelDigits);
  s.statusSector = Read<uint64_t>(sector, 100);
  s.statusCount = Read<int32_t>(sector, 140);
  s.crc = Read<uint16_t>(sector, 218);
  *out = s;
  // The fields are handed out even when the CRC differs, so the caller must go by the result.
  return s.crc == Crc16X25(sector, 218);
}

DiskStatusEntry ParseDiskStatusEntry(const uint8_t* entry) {
  DiskStatusEntry e;
  e.sequence = Read<uint32_t>(entry, 0);
  e.diskId = Read<uint32_t>(entry, 4);
  e.ringLastUnit = Read<uint32_t>(entry, 12);
  e.oldestUnit = Read<uint32_t>(entry, 20);
  e.newestUnit = Read<uint32_t>(entry, 24);
  e.oldestTime = Read<uint32_t>(entry, 28);
  e.newestTime = Read<uint32_t>(entry, 32);
  e.wrapped = entry[60];
  e.crc = Read<uint16_t>(entry, 62);
  e.crcMatches = e.crc == Crc16X25(entry, 62);
  return e;
}

uint16_t DiskRecorderType(const uint8_t (&modelDigits)[4]) {
  size_t i = 0;
  const size_t n = sizeof modelDigits;
  while (i < n && (modelDigits[i] == ' ' || (modelDigits[i] >= '\t' && modelDigits[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (modelDigits[i] == '+' || modelDigits[i] == '-')) {
    negative = modelDigits[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < n && modelDigits[i] >= '0' && modelDigits[i] <= '9'; ++i) {
    value = value * 10 + (modelDigits[i] - '0');  // four bytes hold at most 9,999
  }
  if (negative) value = -value;
  // A negative number wraps into 16 bits: a blank followed by -12 gives 0xFFF4.
  return static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu);
}

DiskChannels DiskChannelsForModel(const uint8_t (&modelDigits)[4]) {
  // The text at the third digit ends at its NUL, which must lie in the field.
  const bool single = modelDigits[3] == 0;
  if (single && modelDigits[2] == '8') return {8, 0x00FF};
  if (single && modelDigits[2] == '6') return {16, 0xFFFF};
  return {4, 0x000F};
}

}  // namespace media
