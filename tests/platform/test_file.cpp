/*
 * Checks the small file helpers, positioned reads through ReadOnlyFile, and the mapping from errno
 * to reported codes. File tests work on real files in the system's temporary folder and remove
 * them at the end.
 */
#include "platform/File.h"
#include "platform/SysError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace platform;

namespace {
std::string TempPath(const char* name) {
  // The process id keeps test processes running at the same time off each other's files.
  return (std::filesystem::temp_directory_path() / (std::string("dvrviewer_") + std::to_string(getpid()) + name)).string();
}
}  // namespace

TEST(Files, ExistenceOfFilesFoldersAndNothing) {
  const std::string path = TempPath("_exists");
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // looked for.
  std::ofstream(path) << "x";
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(FileExists(path + "_missing"));
  EXPECT_FALSE(FileExists(std::filesystem::temp_directory_path().string()));
  std::remove(path.c_str());
}

TEST(Files, JoinPath) {
  struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {{"/home/u/Viewer", "Log", "/home/u/Viewer/Log"},
               {"/home/u/Viewer/", "Log", "/home/u/Viewer/Log"},
               {"/", "x.txt", "/x.txt"},
               {"", "x.txt", "x.txt"},
               {"a", "/b", "a/b"}};
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.joined);
}

TEST(Files, ReadAtIsShortAtTheEndAndSurvivesTruncation) {
  const std::string path = TempPath("_read");
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i));
  }
  ReadOnlyFile f;
  ASSERT_TRUE(f.Open(path));
  EXPECT_EQ(f.Size(), 1000);
  uint8_t buf[100];
  // Only 50 of the 100 bytes asked for remain after 950. The first is 950 mod 256 = 182.
  EXPECT_EQ(f.ReadAt(950, buf, sizeof buf), 50);
  EXPECT_EQ(buf[0], static_cast<uint8_t>(950));
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  EXPECT_EQ(f.ReadAt(500, buf, sizeof buf), 0);
  // Size follows the file as it is now, not as it was when opened.
  EXPECT_EQ(f.Size(), 10);
  std::remove(path.c_str());
}

TEST(SystemErrors, OnlyGoneFilesAndDevicesGiveTheReportedCodes) {
  struct {
    int err;
    uint32_t code;
  } cases[] = {{ENOENT, kErrorFileGone}, {ENODEV, kErrorDeviceGone}, {ENXIO, kErrorDeviceGone},
               {EIO, kErrorDeviceGone},  {0, 0u},                     {EACCES, 0x20000000u | EACCES},
               {55, 0x20000000u | 55}};
  // Other errors keep their number in the low bits: 55 becomes 0x20000037, while 0 stays 0.
  for (const auto& c : cases) EXPECT_EQ(SystemErrorCode(c.err), c.code) << c.err;
  EXPECT_FALSE(DescribeSystemError(ENOENT).text.empty());
}
