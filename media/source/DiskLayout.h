// The recorder's own layout of its hard disk, as far as the viewer reads it:
// a superblock in the drive's last sector (or the one before), a table of 128
// status entries that says where the recording ring starts and ends, and a
// ring of 64 KB units of frame records numbered 0 to ringLastUnit. All
// integers are little-endian. Pure functions over bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

constexpr uint32_t kDiskSectorSize = 512;
constexpr uint32_t kDiskStatusEntries = 128;
constexpr uint32_t kDiskStatusTableSize = kDiskStatusEntries * kDiskSectorSize;  // 65,536 bytes

struct DiskSuperblock {
  uint32_t diskId = 0;
  uint8_t modelDigits[4] = {};  // ASCII digits and a NUL; the third digit tells the channel count
  uint64_t statusSector = 0;    // where the status table begins, in 512-byte sectors
  int32_t statusCount = 0;
  uint16_t crc = 0;
};

struct DiskStatusEntry {
  uint32_t sequence = 0;
  uint32_t diskId = 0;
  uint32_t ringLastUnit = 0;  // the ring runs from unit 0 to this unit inclusive
  uint32_t oldestUnit = 0;
  uint32_t newestUnit = 0;    // the recorder's write position
  uint32_t oldestTime = 0;    // UTC seconds
  uint32_t newestTime = 0;
  uint8_t wrapped = 0;        // 1: the data after the write position is older data
  uint16_t crc = 0;
  bool crcMatches = false;
};

// The 512 bytes of a candidate superblock: true when its CRC matches.
bool ParseDiskSuperblock(const uint8_t* sector, DiskSuperblock* out);
// One 512-byte status entry; crcMatches tells whether it is an entry at all.
DiskStatusEntry ParseDiskStatusEntry(const uint8_t* entry);

// The recorder type written in the model digits: leading blanks, an optional
// sign and decimal digits, read only within the four bytes of the field and
// saturated, low 16 bits; 0 without a digit.
uint16_t DiskRecorderType(const uint8_t (&modelDigits)[4]);

struct DiskChannels {
  uint8_t channels;
  uint16_t mask;
};
// From the text at the model's third digit: "8" eight channels, "6" sixteen,
// anything else four.
DiskChannels DiskChannelsForModel(const uint8_t (&modelDigits)[4]);

}  // namespace media
