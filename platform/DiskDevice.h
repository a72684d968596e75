// Raw recorder disks: one read-only device interface over either a whole
// block device or a regular file that holds a disk image, and the list of the
// machine's whole disks in /sys/block.
//
// A device is read with pread only, so several threads may read one object at
// once. Nothing here ever opens a disk for writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class DiskDevice {
 public:
  virtual ~DiskDevice() = default;
  // Bytes of the whole device (the image's file size).
  virtual uint64_t Size() const = 0;
  // The logical block size (512 for an image).
  virtual uint32_t SectorSize() const = 0;
  // Reads exactly len bytes at offset: 0, or an errno value. A read that comes
  // back short is a failure (EIO); a range past Size() fails with EINVAL
  // before anything is read.
  virtual int ReadAt(uint64_t offset, void* buffer, size_t len) = 0;
};

// Opens a block device or a disk-image file read-only. 0 with *out set, or an
// errno value (ENODEV for a path that is neither; EACCES when this user may
// not read it). Block devices are sized with BLKGETSIZE64 and BLKSSZGET,
// files with fstat.
int OpenDiskDevice(const std::string& path, std::unique_ptr<DiskDevice>* out);

// A plain sentence for a failed open, for the user or a log line.
std::string DiskOpenErrorText(const std::string& path, int errnoValue);

struct WholeDisk {
  std::string name;  // "sda", "nvme0n1"
  std::string path;  // "/dev/sda"
  uint64_t sizeBytes = 0;
  bool removable = false;
};

// The whole disks of the machine in name order: the entries of sysBlock
// (normally /sys/block, which lists whole disks only) without loop, ram, zram
// and dm devices. Sizes come from each entry's "size" file (512-byte
// sectors). Paths are devFolder joined with the name.
std::vector<WholeDisk> ListWholeDisks(const std::string& sysBlock = "/sys/block",
                                      const std::string& devFolder = "/dev");

// The path of the n-th whole disk (0-based) of that list, or "" when there is
// no such disk.
std::string WholeDiskPath(int n, const std::string& sysBlock = "/sys/block", const std::string& devFolder = "/dev");

}  // namespace platform
