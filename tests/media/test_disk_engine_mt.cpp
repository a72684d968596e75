// Recorder disks played through the engine: pictures in time order across
// the seam of a wrapped ring, seeks by time, a drive that vanishes while
// playing, damaged disks, and the engine probe's --disk run compared with
// libavcodec's own decode of what was written.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/crc.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "support/DiskImage.h"
#include "support/FakeDisk.h"
#include "support/H264Reference.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

namespace {

using testsupport::DiskImageBuilder;
using testsupport::DiskSegment;
using testsupport::RecordingEngine;
using Picture = RecordingEngine::Picture;

constexpr uint64_t kT0 = 1'700'000'000ull * 1'000'000ull;
constexpr uint64_t kSecond = 1'000'000;
constexpr uint32_t kT0s = static_cast<uint32_t>(kT0 / kSecond);

std::vector<Picture> Shown(const std::vector<Picture>& all, int channel, int state = -1) {
  std::vector<Picture> out;
  for (const auto& p : all)
    if (p.channel == channel && !p.blank && (state < 0 || p.state == state)) out.push_back(p);
  return out;
}

class DiskEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    // Three passes of the 3-second streams back to back in time: the oldest
    // at unit 330, the next from unit 699 over the ring's end into unit 0 and
    // on, the newest at unit 100; the recorder's last status entry names unit 100.
    DiskImageBuilder d(700);
    d.SetModel("504");
    d.LaySegments(testsupport::PlanFrames(testsupport::FourChannelPlan()),
                  {DiskSegment{330, kT0}, DiskSegment{699, kT0 + 3 * kSecond}, DiskSegment{100, kT0 + 6 * kSecond}});
    testsupport::DiskStatusFields s = d.StatusForLaid();
    s.oldestUnit = 330;
    s.newestUnit = 100;
    s.wrapped = 1;
    d.AddStatus(s);
    path_ = new std::string(dir_->File("engine_disk.img"));
    ASSERT_TRUE(d.Write(*path_));
    laid_ = new std::vector<testsupport::LaidDiskRecord>(d.Laid());
  }
  static void TearDownTestSuite() {
    delete laid_;
    delete path_;
    delete dir_;
  }
  static uint64_t LastVideoUs(int channel) {
    uint64_t last = 0;
    for (const auto& r : *laid_)
      if (r.frame.kind == media::kKindVideo && r.frame.channel == channel) last = r.frame.timestampUs;
    return last;
  }
  // The channel's key frame in that second.
  static uint64_t KeyOfSecond(int channel, uint32_t second) {
    for (const auto& r : *laid_)
      if (r.frame.kind == media::kKindVideo && r.frame.channel == channel && r.frame.key &&
          r.frame.timestampUs / kSecond == second)
        return r.frame.timestampUs;
    return 0;
  }
  static testsupport::TempDir* dir_;
  static std::string* path_;
  static std::vector<testsupport::LaidDiskRecord>* laid_;
};
testsupport::TempDir* DiskEngine::dir_ = nullptr;
std::string* DiskEngine::path_ = nullptr;
std::vector<testsupport::LaidDiskRecord>* DiskEngine::laid_ = nullptr;

TEST_F(DiskEngine, AWrappedDiskPlaysInTimeOrderAcrossTheSeamToItsEnd) {
  RecordingEngine e;
  ASSERT_EQ(e.OpenFile(*path_, 1), 1);
  ASSERT_NE(e.ActiveSource(), nullptr);
  EXPECT_EQ(e.ActiveSource()->StartUnit(), 330u);
  EXPECT_EQ(e.ActiveSource()->EndUnit(), 329u);
  EXPECT_EQ(e.ActiveSource()->TimeZoneIndex(), 66);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.GetPlayState() == media::PLAY_STATE_STOP; }, 60000));
  const auto all = e.Pictures();
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    const auto shown = Shown(all, ch);
    ASSERT_GT(shown.size(), 50u);
    for (size_t i = 1; i < shown.size(); ++i) ASSERT_GE(shown[i].ts, shown[i - 1].ts) << i;
    // Play starts at the oldest recording; a slow machine may let the first
    // pictures go as late.
    EXPECT_LT(shown.front().ts, kT0 + kSecond);
    // The decoders are not drained, so the last picture or two may stay in them.
    EXPECT_GE(shown.back().ts, LastVideoUs(ch) - 80000);
    // Pictures from all three passes, the one across the ring's end included.
    std::set<uint64_t> passes;
    for (const auto& p : shown) passes.insert((p.ts - kT0) / (3 * kSecond));
    EXPECT_EQ(passes, (std::set<uint64_t>{0, 1, 2}));
  }
}

TEST_F(DiskEngine, ASeekByTimeLandsOnTheKeyFrameOfThatSecond) {
  RecordingEngine e;
  ASSERT_EQ(e.OpenFile(*path_, 1), 1);
  // The paused picture is handed on at every pass, however long the search
  // showed it before (the repeat check would stop an unchanged picture).
  e.SetFrameRepeatCheck(0);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return !Shown(e.Pictures(), 0).empty(); }));
  for (uint32_t second : {7u, 4u, 1u}) {
    SCOPED_TRACE(second);
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.SeekToTime(kT0s + second) == 1; }));
    EXPECT_EQ(e.GetPlayTime(), int64_t{kT0s + second});
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.GetPlayState() == media::PLAY_STATE_SEARCH; }));
    e.ClearRecords();
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.GetPlayState() == media::PLAY_STATE_PAUSE; }));
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] {
      for (int ch = 0; ch < 4; ++ch)
        if (Shown(e.Pictures(), ch, media::PLAY_STATE_PAUSE).empty()) return false;
      return true;
    }));
    // The seek shows the key frame of that second on every channel.
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_EQ(Shown(e.Pictures(), ch, media::PLAY_STATE_PAUSE).back().ts, KeyOfSecond(ch, kT0s + second)) << ch;
  }
}

TEST_F(DiskEngine, ADriveThatVanishesWhilePlayingIsReportedOnceAndNothingBreaks) {
  for (int err : {ENODEV, ENOENT}) {
    SCOPED_TRACE(err);
    RecordingEngine e;
    auto fake = testsupport::FakeDisk::Make();
    e.UseTestDisk(true);
    e.TestDisk().SetDeviceOpener(fake->Opener());
    ASSERT_EQ(e.OpenFile(*path_, 1), 1);
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return Shown(e.Pictures(), 0).size() > 10; }));
    fake->VanishAfter(0, err);
    auto readErrors = [&] {
      std::vector<uint32_t> codes;
      for (const auto& m : e.Messages()) {
        if (m.code != media::ENGINE_MSG_READ_ERROR) continue;
        uint32_t code;
        std::memcpy(&code, m.payload.data(), sizeof code);
        codes.push_back(code);
      }
      return codes;
    };
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return !readErrors().empty(); }));
    // Many more reads fail after the first report; none is reported again.
    const uint64_t failedBefore = fake->ReadCount();
    ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return fake->ReadCount() > failedBefore + 20; }));
    EXPECT_EQ(readErrors(), std::vector<uint32_t>{err == ENOENT ? 2u : 55u});
    EXPECT_EQ(e.Close(), 1);
    EXPECT_EQ(e.IsOpen(), 0);
  }
}

TEST_F(DiskEngine, DamagedDisksDoNotOpen) {
  struct Case {
    const char* what;
    void (*damage)(DiskImageBuilder&);
  } cases[] = {
      {"no superblock", [](DiskImageBuilder& d) { d.DamageSuperblock(true); }},
      {"no status entry of this disk", [](DiskImageBuilder& d) {
         testsupport::DiskStatusFields s;
         s.ringLastUnit = 300;
         s.diskId = d.DiskId() ^ 1;
         d.AddStatus(s);
       }},
      {"an unknown recorder", [](DiskImageBuilder& d) {
         d.SetModel("708");
         testsupport::DiskStatusFields s;
         s.ringLastUnit = 300;
         d.AddStatus(s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImageBuilder d(300);
    c.damage(d);
    const std::string path = dir_->File("damaged_engine.img");
    ASSERT_TRUE(d.Write(path));
    RecordingEngine e;
    EXPECT_EQ(e.OpenFile(path, 1), 0);
    EXPECT_EQ(e.IsOpen(), 0);
    EXPECT_EQ(e.ActiveSource(), nullptr);
  }
}

TEST_F(DiskEngine, ADriveThatEndsBeforeItsRingOpensAndPlaysWhatItHolds) {
  // The status entry says the ring has 401 units; the drive (a copy cut
  // short) holds 36 of them, then its status table and superblock.
  DiskImageBuilder d(35);
  d.SetModel("504");
  d.LaySegments(testsupport::PlanFrames(testsupport::FourChannelPlan()), {DiskSegment{0, kT0}});
  testsupport::DiskStatusFields s = d.StatusForLaid();
  s.ringLastUnit = 400;
  d.AddStatus(s);
  ASSERT_LT(d.ImageSize(), 401u * media::kUnitSize);
  const std::string path = dir_->File("cut_short.img");
  ASSERT_TRUE(d.Write(path));
  std::map<int, uint64_t> lastVideo;
  for (const auto& r : d.Laid())
    if (r.frame.kind == media::kKindVideo) lastVideo[r.frame.channel] = r.frame.timestampUs;
  ASSERT_EQ(lastVideo.size(), 4u);

  RecordingEngine e;
  ASSERT_EQ(e.OpenFile(path, 1), 1);
  EXPECT_EQ(e.GetSourceSize(), 400u * media::kUnitSize);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.GetPlayState() == media::PLAY_STATE_STOP; }, 60000));
  const auto all = e.Pictures();
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    const auto shown = Shown(all, ch);
    ASSERT_GT(shown.size(), 30u);
    EXPECT_LT(shown.front().ts, kT0 + kSecond);
    // Every picture the drive holds is reached; the decoders are not drained.
    EXPECT_GE(shown.back().ts, lastVideo[ch] - 80000);
  }
  // The units past the drive's end are skipped, not reported as a lost drive.
  for (const auto& m : e.Messages()) EXPECT_NE(m.code, media::ENGINE_MSG_READ_ERROR);
  EXPECT_EQ(e.Close(), 1);
}

TEST_F(DiskEngine, AnExportOverTheRingsEndReadsItsLastUnit) {
  RecordingEngine e(false);
  ASSERT_EQ(e.OpenFile(*path_, 1), 1);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return e.ActiveSource()->IsIndexComplete(); }, 60000));
  // The middle pass runs from unit 699 over the ring's last unit (700) into unit 0.
  std::set<std::pair<int, uint64_t>> inLastUnit;
  for (const auto& r : *laid_)
    if (r.place.unit == 700 && r.frame.kind != media::kKindData) inLastUnit.insert({r.frame.channel, r.frame.timestampUs});
  ASSERT_FALSE(inLastUnit.empty());
  const std::string out = dir_->File("over_the_end.pvf");
  ASSERT_EQ(e.StartExport(699, 8, out.c_str(), 1, 0), 1);
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] {
    for (const auto& m : e.Messages()) {
      if (m.code != media::ENGINE_MSG_RECORD_PROGRESS) continue;
      media::RecordProgress p;
      std::memcpy(&p, m.payload.data(), sizeof p);
      if (p.percent == 100 || p.percent == -1) return true;
    }
    return false;
  }, 60000));
  // The last report goes out as the recorder closes; the export ends after it.
  ASSERT_TRUE(RecordingEngine::WaitUntil([&] { return !e.IsExporting(); }));
  std::set<std::pair<int, uint64_t>> exported;
  for (const auto& r : testsupport::ReadRecords(testsupport::ReadFileBytes(out)))
    exported.insert({r.frame.channel, r.frame.timestampUs});
  for (const auto& f : inLastUnit)
    EXPECT_TRUE(exported.count(f)) << "channel " << f.first << " at " << f.second << " of the last unit";
}

// ---- the probe from outside --------------------------------------------------------

uint32_t Crc32(const testsupport::Bytes& bytes) {
  return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

std::vector<std::string> RunProbe(const std::string& args, const std::string& script, int* status) {
  testsupport::TempDir dir;
  const std::string scriptPath = dir.File("script.txt");
  FILE* s = std::fopen(scriptPath.c_str(), "w");
  std::fputs(script.c_str(), s);
  std::fclose(s);
  const std::string cmd = std::string(DVR_ENGINE_PROBE) + " " + args + " < '" + scriptPath + "' 2>&1";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  *status = p ? pclose(p) : -1;
  return lines;
}

TEST_F(DiskEngine, TheProbeShowsLibavcodecsOwnPicturesOfWhatWasWritten) {
  const char* streams[] = {"ch0_352x240.h264", "ch1_352x240.h264", "ch2_352x240.h264", "ch3_352x240.h264"};
  std::map<int, std::set<uint32_t>> reference;
  for (int ch = 0; ch < 4; ++ch) {
    const auto pictures = testsupport::ReferenceDecode(testsupport::LoadAccessUnits(streams[ch]));
    ASSERT_FALSE(pictures.empty());
    for (const auto& p : pictures) reference[ch].insert(Crc32(p.bytes));
  }
  int status = -1;
  const auto lines = RunProbe("--disk '" + *path_ + "'", "at 2500 quit\n", &status);
  EXPECT_EQ(status, 0);
  std::map<int, int> shown;
  for (const auto& line : lines) {
    if (line.find(" video ") == std::string::npos || line.find(" crc=") == std::string::npos) continue;
    int ch = -1;
    unsigned crc = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("ch="), "ch=%d", &ch), 1) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("crc="), "crc=%x", &crc), 1) << line;
    EXPECT_TRUE(reference[ch].count(crc)) << line;
    ++shown[ch];
  }
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_GT(shown[ch], 5) << ch;
  }
  // A disk that does not open: status 1 and a plain reason.
  const auto missing = RunProbe("--disk /nonexistent/disk.img", "at 0 quit\n", &status);
  EXPECT_NE(status, 0);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].find("no such disk"), std::string::npos) << missing[0];
}

}  // namespace
