/*
 * Finds disks through the sysfs listing and reads them, or image files, through plain descriptors.
 * OpenDiskDevice takes the size and sector size once and hands the descriptor to an FdDiskDevice,
 * which owns it from then on and checks every read against that fixed size. The errno value of a
 * failed open is what DiskOpenErrorText turns into a sentence. WholeDiskPath builds the list anew
 * at each call and picks from it by position.
 */
#include "platform/DiskDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/File.h"

namespace platform {
namespace {

class FdDiskDevice : public DiskDevice {
 public:
  FdDiskDevice(int fd, uint64_t size, uint32_t sectorSize) : fd_(fd), size_(size), sectorSize_(sectorSize) {}
  ~FdDiskDevice() override { ::close(fd_); }
  FdDiskDevice(const FdDiskDevice&) = delete;
  FdDiskDevice& operator=(const FdDiskDevice&) = delete;

  uint64_t Size() const override { return size_; }
  uint32_t SectorSize() const override { return sectorSize_; }

  int ReadAt(uint64_t offset, void* buffer, size_t len) override {
    // Written as a subtraction because offset + len could wrap: with a size of 1000 and offset
    // 900, len 100 passes and 101 is refused.
    if (offset > size_ || len > size_ - offset) return EINVAL;
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < len) {
      const ssize_t n = ::pread(fd_, p + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return EIO;  // the device or file ended early: it changed under us
      done += static_cast<size_t>(n);
    }
    return 0;
  }

 private:
  const int fd_;
  const uint64_t size_;
  const uint32_t sectorSize_;
};

bool Excluded(const std::string& name) {
  for (const char* prefix : {"loop", "ram", "zram", "dm-"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A missing or non-numeric file reads as 0, so a disk without these entries is still listed, with
// size 0 and not removable.
uint64_t ReadNumberFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  unsigned long long v = 0;
  if (!(in >> v)) return 0;
  return v;
}

}  // namespace

int OpenDiskDevice(const std::string& path, std::unique_ptr<DiskDevice>* out) {
  out->reset();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return e;
  }
  uint64_t size = 0;
  uint32_t sector = 512;
  if (S_ISBLK(st.st_mode)) {
    int logical = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0 || ::ioctl(fd, BLKSSZGET, &logical) != 0) {
      const int e = errno;
      ::close(fd);
      return e;
    }
    if (logical > 0) sector = static_cast<uint32_t>(logical);
  } else if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else {
    ::close(fd);
    return ENODEV;
  }
  *out = std::make_unique<FdDiskDevice>(fd, size, sector);
  return 0;
}

std::string DiskOpenErrorText(const std::string& path, int errnoValue) {
  switch (errnoValue) {
    case EACCES:
    case EPERM:
      return "Cannot read the disk " + path +
             ": this user account has no permission to read the device. Read access to the disk must be granted "
             "to this account.";
    case ENOENT:
      return "Cannot read the disk " + path + ": there is no such disk.";
    case ENODEV:
      return "Cannot read " + path + ": it is neither a disk nor a disk image.";
    default: {
      char buf[256];
      // This strerror_r returns the address of the text, which need not be buf, so only the
      // returned pointer is used.
      const char* text = strerror_r(errnoValue, buf, sizeof buf);
      return "Cannot read the disk " + path + ": " + (text ? text : "unknown error") + ".";
    }
  }
}

std::vector<WholeDisk> ListWholeDisks(const std::string& sysBlock, const std::string& devFolder) {
  std::vector<WholeDisk> disks;
  std::error_code ec;
  // A listing error ends the loop and keeps the disks found so far; a missing folder gives an
  // empty list.
  for (std::filesystem::directory_iterator it(sysBlock, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || Excluded(name)) continue;
    WholeDisk d;
    d.name = name;
    d.path = JoinPath(devFolder, name);
    const uint64_t sectors = ReadNumberFile(it->path() / "size");
    // 2048 sectors give 1048576 bytes; a count whose product would exceed 64 bits gives 0.
    d.sizeBytes = sectors <= UINT64_MAX / 512u ? sectors * 512u : 0;
    d.removable = ReadNumberFile(it->path() / "removable") == 1;
    disks.push_back(std::move(d));
  }
  // Directory order is unspecified; the positions in WholeDiskPath rest on this sort, which
  // compares characters, so sdaa comes before sdb.
  std::sort(disks.begin(), disks.end(), [](const WholeDisk& a, const WholeDisk& b) { return a.name < b.name; });
  return disks;
}

std::string WholeDiskPath(int n, const std::string& sysBlock, const std::string& devFolder) {
  const std::vector<WholeDisk> disks = ListWholeDisks(sysBlock, devFolder);
  if (n < 0 || static_cast<size_t>(n) >= disks.size()) return std::string();
  return disks[static_cast<size_t>(n)].path;
}

}  // namespace platform
