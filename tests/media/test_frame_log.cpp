// One channel's frame log: its text, and where the logs of a source go.
#include "media/source/FrameLog.h"

#include <gtest/gtest.h>

#include "support/PvfBuilder.h"
#include "support/TempDir.h"

using namespace media;
using namespace testsupport;

namespace {

// Times are in microseconds: 1000200000 is 1000.2 s, which the log prints as 1000.
FrameHeader VideoAt(int channel, uint64_t us, bool key) {
  FixtureFrame f;
  f.channel = channel;
  f.key = key;
  f.timestampUs = us;
  return MakeFrameHeader(f);
}

std::string ReadText(const std::string& path) {
  const Bytes b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST(FrameLog, LinesWindowsAndSummaries) {
  TempDir dir;
  // The log adds the rest of the name itself, with the channel counted from 1: channel 1 goes to
  // CAM01_ch2.txt.
  const std::string base = dir.File("CAM01");
  {
    CQmExportFrameLogInfo log(base);
    EXPECT_EQ(log.LogFrame(VideoAt(1, 1000200000, true)), 1);
    EXPECT_EQ(log.LogFrame(VideoAt(1, 1000600000, false)), 1);
    // The first frame of a new second closes the window before it: two frames from 1000.2 to
    // 1000.6 give FPS 2 and 0.4 s. Numbering then restarts at 1, and Close writes the summary of
    // the last window, whose single frame spans 0 s.
    EXPECT_EQ(log.LogFrame(VideoAt(1, 1001100000, false)), 1);
    EXPECT_EQ(log.Close(), 1);
    EXPECT_EQ(log.Close(), 1);  // a closed log writes nothing more
  }
  const std::string top = "//== Frame count / Slice type / Timestamp (GMT) ==// \r\n";
  const std::string expected = top +
                               "   ( 1),   I frame,   Timestamp(1000) \r\n"
                               "   ( 2),   P frame,   Timestamp(1000) \r\n"
                               "===== FPS:2 === Time:0.400000 Second =====\r\n\r\n\r\n" +
                               top +
                               "   ( 1),   P frame,   Timestamp(1001) \r\n"
                               "===== FPS:1 === Time:0.000000 Second =====\r\n\r\n\r\n";
  EXPECT_EQ(ReadText(dir.File("CAM01_ch2.txt")), expected);
}

TEST(FrameLog, AFileThatCannotBeCreatedIsTriedAgain) {
  TempDir dir;
  CQmExportFrameLogInfo log(dir.File("missing/CAM01"));
  EXPECT_EQ(log.LogFrame(VideoAt(0, 1000200000, true)), 0);
  // The second frame must fail as well; a failed open may not leave the channel marked as open.
  EXPECT_EQ(log.LogFrame(VideoAt(0, 1000300000, false)), 0);
}

TEST(FrameLog, BasePathFromTheSourcePath) {
  struct {
    const char* source;
    const char* base;
  } cases[] = {
      {"/home/u/rec/CAM01.PVF", "/L/CAM01"},
      {"abcdefgh.PVF", "/L/abcdefgh"},
      {"C:\\rec\\CAM01.PVF", "/L/CAM01"},
      {"/x/a.PV", "/L/"},  // four units or fewer: an empty base name
      {"/x/\xC3\xA9t\xC3\xA9.PVF", "/L/\xC3\xA9t\xC3\xA9"},  // units, not bytes
      {"/x/a_very_long_recording_name_from_a_recorder.PVF", "/L/a_very_long_recording_name_from_a_recorder"},
  };
  // The last four units are cut as the extension, whatever they are, so "a.PV" leaves nothing. A
  // backslash separates folders just as a slash does.
  for (const auto& c : cases) EXPECT_EQ(FrameLogBasePath("/L", c.source), c.base) << c.source;
  EXPECT_EQ(CQmExportFrameLogInfo::FileName("/L/CAM01", 15), "/L/CAM01_ch16.txt");
}

TEST(FrameLog, BasePathOfADiskIsTheDeviceOrImageName) {
  struct {
    const char* disk;
    const char* base;
  } cases[] = {
      {"/dev/sdb", "/L/sdb"},           {"/dev/nvme0n1", "/L/nvme0n1"},   {"/dev/mmcblk0", "/L/mmcblk0"},
      {"/srv/recorder.img", "/L/recorder"}, {"/x.d/disk", "/L/disk"},     {"/x/.hidden", "/L/.hidden"},
      {"image.raw.img", "/L/image.raw"},
  };
  // Only the last extension goes, so image.raw.img keeps ".raw". A dot in a folder name or at the
  // start of the file name does not begin an extension.
  for (const auto& c : cases) EXPECT_EQ(media::FrameLogDiskBasePath("/L", c.disk), c.base) << c.disk;
}

TEST(FrameLog, FolderDefaultsBelowHomeAndCanBeSet) {
  SetFrameLogFolder("");
  const std::string def = FrameLogFolder();
  EXPECT_NE(def.find("Viewer/Log"), std::string::npos);
  // The folder is shared by the whole process, so the test has to put the default back at the end,
  // or later tests would log to this path.
  SetFrameLogFolder("/tmp/somewhere");
  EXPECT_EQ(FrameLogFolder(), "/tmp/somewhere");
  SetFrameLogFolder("");
  EXPECT_EQ(FrameLogFolder(), def);
}
