/*
 * Exercises platform::OpenDiskDevice, ReadAt and the whole-disk listing without needing a real
 * disk. Image files in a temporary folder stand in for devices, and a made-up folder tree stands
 * in for /sys/block, passed to ListWholeDisks and WholeDiskPath as their root. One test does use
 * the machine's own disks, and accepts either a good open or a described failure. Calls report
 * errors as errno values, with 0 for success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/DiskDevice.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

TEST(DiskDevice, AnImageFileOpensReadOnlySizedByItsLength) {
  testsupport::TempDir dir;
  const std::string path = dir.File("disk.img");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The length is 6145 sectors of 512 bytes, and the tag written next fills the last 4 bytes, so
    // the final sector read below starts in the hole and ends in real data.
    ASSERT_EQ(::ftruncate(fd, 3 * 1024 * 1024 + 512), 0);  // sparse
    const char tag[] = "END!";
    ASSERT_EQ(::pwrite(fd, tag, 4, 3 * 1024 * 1024 + 508), 4);
    ::close(fd);
  }
  std::unique_ptr<platform::DiskDevice> d;
  ASSERT_EQ(platform::OpenDiskDevice(path, &d), 0);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Size(), 3u * 1024 * 1024 + 512);
  EXPECT_EQ(d->SectorSize(), 512u);
  // Filled with 0xFF so that the zero checked below can only come from the read.
  std::vector<uint8_t> buf(512, 0xFF);
  ASSERT_EQ(d->ReadAt(3 * 1024 * 1024, buf.data(), buf.size()), 0);
  EXPECT_EQ(buf[0], 0);  // a hole reads as zeros
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 508, 4), "END!");
  // Reads past the end are refused before anything is read, whatever the arithmetic.
  struct Case {
    uint64_t offset;
    // In order: one byte too many, a start exactly at the end, a sum that wraps, and a huge
    // length. UINT64_MAX - 10 + 512 wraps to 501, which a check of offset + len against the size
    // would let through. The last length is far larger than buf, so it must be refused before any
    // copying.
    size_t len;
  } past[] = {{d->Size() - 511, 512}, {d->Size(), 1}, {UINT64_MAX - 10, 512}, {0, static_cast<size_t>(-1)}};
  for (const Case& c : past) EXPECT_EQ(d->ReadAt(c.offset, buf.data(), c.len), EINVAL) << c.offset;
  // An empty read at the very end is in range and succeeds.
  EXPECT_EQ(d->ReadAt(d->Size(), buf.data(), 0), 0);
}

TEST(DiskDevice, AFileThatShrinksUnderTheReaderGivesAFailedReadNotAShortOne) {
  testsupport::TempDir dir;
  const std::string path = dir.File("shrinks.img");
  std::vector<uint8_t> bytes(8192, 7);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::unique_ptr<platform::DiskDevice> d;
  ASSERT_EQ(platform::OpenDiskDevice(path, &d), 0);
  // The file now has 4352 bytes, but the device was opened at 8192. A read of 1024 at 4096 fits
  // the opened size, so the answer is not EINVAL; only 256 bytes are there, and that has to come
  // back as EIO rather than as success with a partly filled buffer.
  ASSERT_EQ(::truncate(path.c_str(), 4096 + 256), 0);
  std::vector<uint8_t> buf(1024);
  EXPECT_EQ(d->ReadAt(4096, buf.data(), buf.size()), EIO);
  EXPECT_EQ(d->ReadAt(0, buf.data(), buf.size()), 0);
}

TEST(DiskDevice, PathsThatAreNoDiskAreRefusedWithAPlainReason) {
  testsupport::TempDir dir;
  std::unique_ptr<platform::DiskDevice> d;
  EXPECT_EQ(platform::OpenDiskDevice(dir.File("missing.img"), &d), ENOENT);
  // A failed open leaves the caller's pointer empty.
  EXPECT_FALSE(d);
  EXPECT_EQ(platform::OpenDiskDevice(dir.path(), &d), ENODEV);
  EXPECT_FALSE(d);
  EXPECT_EQ(platform::OpenDiskDevice("/dev/null", &d), ENODEV);  // a character device
  // Both permission errors must name the path and say "permission", without telling the user to
  // become root or use sudo.
  for (int e : {EACCES, EPERM}) {
    const std::string text = platform::DiskOpenErrorText("/dev/sdb", e);
    EXPECT_NE(text.find("/dev/sdb"), std::string::npos);
    EXPECT_NE(text.find("permission"), std::string::npos) << text;
    EXPECT_EQ(text.find("root"), std::string::npos) << text;
    EXPECT_EQ(text.find("sudo"), std::string::npos) << text;
  }
  EXPECT_NE(platform::DiskOpenErrorText("/x", ENOENT).find("no such disk"), std::string::npos);
}

TEST(DiskDevice, TheMachinesWholeDisksOpenSizedAsSysfsSaysOrFailPlainly) {
  // Whatever this machine has: each listed disk either opens read-only with
  // the size /sys/block gives, or fails with a reason (often permission).
  for (const platform::WholeDisk& w : platform::ListWholeDisks()) {
    SCOPED_TRACE(w.path);
    std::unique_ptr<platform::DiskDevice> d;
    const int e = platform::OpenDiskDevice(w.path, &d);
    if (e == 0) {
      EXPECT_EQ(d->Size(), w.sizeBytes);
      EXPECT_GE(d->SectorSize(), 512u);
    } else {
      EXPECT_FALSE(platform::DiskOpenErrorText(w.path, e).empty());
    }
  }
}

TEST(DiskDevice, WholeDisksAreListedInNameOrderWithoutVirtualDevices) {
  testsupport::TempDir dir;
  const std::string sys = dir.File("block");
  struct Entry {
    const char* name;
    const char* size;  // sectors; nullptr: no size file
    const char* removable;
  } entries[] = {
      {"sdb", "1953525168\n", "1\n"}, {"loop0", "2048\n", "0\n"},   {"nvme0n1", "1000215216\n", "0\n"},
      {"sda", "976773168\n", "0\n"},  {"ram0", "8192\n", "0\n"},    {"zram0", "65536\n", "0\n"},
      {"dm-0", "4096\n", "0\n"},      {"vda", nullptr, nullptr},    {"mmcblk0", "garbage", "x"},
  };
  // The folder alone makes a disk exist; its files are optional. vda gets neither file and mmcblk0
  // gets unparsable ones, and both must still be listed.
  for (const Entry& e : entries) {
    fs::create_directories(fs::path(sys) / e.name);
    if (e.size) WriteText((fs::path(sys) / e.name / "size").string(), e.size);
    if (e.removable) WriteText((fs::path(sys) / e.name / "removable").string(), e.removable);
  }
  const auto disks = platform::ListWholeDisks(sys, "/dev");
  std::vector<std::string> names;
  for (const auto& d : disks) names.push_back(d.name);
  // loop0, ram0, zram0 and dm-0 are dropped, and the rest come sorted by name although the table
  // above is not.
  EXPECT_EQ(names, (std::vector<std::string>{"mmcblk0", "nvme0n1", "sda", "sdb", "vda"}));
  ASSERT_EQ(disks.size(), 5u);
  EXPECT_EQ(disks[2].path, "/dev/sda");
  // The size file counts 512-byte units: 976773168 * 512 = 500107862016 bytes. The ull suffix
  // keeps the product from overflowing 32 bits.
  EXPECT_EQ(disks[2].sizeBytes, 976773168ull * 512);
  EXPECT_FALSE(disks[2].removable);
  EXPECT_EQ(disks[3].sizeBytes, 1953525168ull * 512);
  EXPECT_TRUE(disks[3].removable);
  EXPECT_EQ(disks[0].sizeBytes, 0u);  // unreadable size
  EXPECT_EQ(disks[4].sizeBytes, 0u);
  // The index follows the sorted list above, so valid values are 0 to 4; 5 and -1 give an empty
  // path.
  EXPECT_EQ(platform::WholeDiskPath(0, sys, "/dev"), "/dev/mmcblk0");
  EXPECT_EQ(platform::WholeDiskPath(3, sys, "/dev"), "/dev/sdb");
  EXPECT_EQ(platform::WholeDiskPath(5, sys, "/dev"), "");
  EXPECT_EQ(platform::WholeDiskPath(-1, sys, "/dev"), "");
  EXPECT_TRUE(platform::ListWholeDisks(dir.File("none"), "/dev").empty());
}

}  // namespace
