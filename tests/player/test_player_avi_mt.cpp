// The player's recording of what is shown, played from a recording file with
// the window offscreen: the AVI file read back by libavformat holds one MJPG
// stream of the composed page at its size and 30 a second and the heard
// channel's sound in the source's format, both as long as the time recorded;
// every picture decodes. Outputs that cannot be written leave no complete
// file, never touch the file being played, and playback goes on.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "WindowFixture.h"
#include "player/Player.h"
#include "support/AviFile.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"
#include "support/Wait.h"

using namespace player;
using namespace testsupport;

namespace {

class PlayerAvi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    windowtest::App();
    dir_ = new TempDir;
    // A minute: on a slowed machine the AVI file may begin half a minute
    // late, and the recording must not end within the seconds a test plays
    // on after it.
    recording_ = new EngineRecording(WriteEngineRecording(dir_->File("shown.pvf"), FourChannelPlan(20), false));
  }
  static void TearDownTestSuite() {
    delete recording_;
    delete dir_;
  }

  // Plays the recording in a four-split page until pictures are composed.
  void Start(CPlayer& p, const std::string& source) {
    p.Create(nullptr, QRect(0, 0, 704, 480), StreamFormat{4, 5, 4, 8000, 4});
    p.SetUseDirectDraw(1);
    p.SetMode(PLAYER_MODE_PLAYER, 4);
    ASSERT_EQ(p.OpenSource(QString::fromStdString(source), 0), 1);
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<uint8_t> pixels;
      int bytes = 0, w = 0, h = 0;
      p.GetVideoWnd()->GrabComposite(&pixels, &bytes, &w, &h);
      return bytes > 0 && p.GetPlayTime() > 0;
    }));
  }

  // Waits until the play time has moved on by `seconds`.
  static bool PlayOn(CPlayer& p, int seconds) {
    const int64_t from = p.GetPlayTime();
    return WaitUntil([&] { return p.GetPlayTime() >= from + seconds; }, std::chrono::seconds(60));
  }

  static TempDir* dir_;
  static EngineRecording* recording_;
};
TempDir* PlayerAvi::dir_ = nullptr;
EngineRecording* PlayerAvi::recording_ = nullptr;

}  // namespace

TEST_F(PlayerAvi, TheShownPageAndTheHeardSoundBecomeAnAviFile) {
  CPlayer p;
  Start(p, recording_->path);
  const std::string path = dir_->File("shown.avi");
  ASSERT_EQ(p.StartAviRecord(QString::fromStdString(path)), 1);
  // The file begins with the first shown picture whose frame is a key frame.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(path); }, std::chrono::seconds(60)));
  const int64_t from = p.GetPlayTime();
  ASSERT_TRUE(PlayOn(p, 4));
  ASSERT_EQ(p.StopAviRecord(), 1);
  const int64_t to = p.GetPlayTime();
  const double seconds = static_cast<double>(to - from);

  const AviLayout layout = ParseAviLayout(ReadFileBytes(path));
  ASSERT_TRUE(layout.ok);
  EXPECT_TRUE(layout.hasIndex);
  EXPECT_EQ(layout.width, 720u);
  EXPECT_EQ(layout.height, 540u);
  // Play time counts whole seconds, and the last buffer may still have been
  // on its way when the time was read: allow for both.
  EXPECT_GE(layout.videoLength, (seconds - 3) * 30);
  EXPECT_LE(layout.videoLength, (seconds + 2) * 30);
  uint64_t soundBytes = 0;
  for (const AviChunkRecord& c : layout.chunks)
    if (c.id == "01wb") soundBytes += c.size;
  // AAC sound is played as 32 kHz stereo, 128,000 bytes a second, for the
  // time recorded. (On a loaded machine the pictures may jump a second or
  // more; such a jump is a cut, so the pictures may count less than the sound.)
  EXPECT_GE(static_cast<double>(soundBytes) / 128000.0, seconds - 3);
  EXPECT_LE(static_cast<double>(soundBytes) / 128000.0, seconds + 2);

  const LibavRead read = ReadWithLibav(path);
  ASSERT_TRUE(read.opened);
  ASSERT_EQ(read.streams.size(), 2u);
  EXPECT_EQ(read.streams[0].codec, "mjpeg");
  EXPECT_EQ(read.streams[0].width, 720);
  EXPECT_EQ(read.streams[0].height, 540);
  EXPECT_DOUBLE_EQ(read.streams[0].frameRate, 30.0);
  EXPECT_EQ(read.streams[1].codec, "pcm_s16le");
  EXPECT_EQ(read.streams[1].sampleRate, 32000);
  EXPECT_EQ(read.streams[1].channels, 2);
  int pictures = 0;
  const Bytes* last = nullptr;
  for (const LibavPacket& pkt : read.packets) {
    if (pkt.stream != 0 || pkt.size == 0) continue;
    ++pictures;
    int w = 0, h = 0;
    ASSERT_TRUE(DecodeMjpeg(pkt.data, &w, &h)) << pictures;
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 540);
    last = &pkt.data;
  }
  // Pictures that did not change are written as empty frames, and a loaded
  // machine drops late pictures: at least one picture for each whole second.
  EXPECT_GE(pictures, seconds - 3);
  ASSERT_NE(last, nullptr);
  QImage shot;
  ASSERT_TRUE(shot.loadFromData(last->data(), static_cast<int>(last->size()), "JPG"));
  windowtest::SaveScreenshot(shot, "player_avi_last_picture");
  p.CloseSource();
}

TEST_F(PlayerAvi, OutputsThatCannotBeWrittenLeaveNoCompleteFileAndPlaybackGoesOn) {
  const std::string played = dir_->File("played.pvf");
  ASSERT_TRUE(WriteFileBytes(played, ReadFileBytes(recording_->path)));
  const Bytes original = ReadFileBytes(played);
  CPlayer p;
  Start(p, played);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing folder", dir_->File("missing/shown.avi")},
      {"full device", "/dev/full"},
      {"the file being played", played},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.StartAviRecord(QString::fromStdString(c.path)), 1);
    ASSERT_TRUE(PlayOn(p, 2));
    EXPECT_EQ(p.StopAviRecord(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_->File("missing")));
  EXPECT_EQ(ReadFileBytes(played), original);
  // Playback went on through all of it, and still does.
  EXPECT_TRUE(PlayOn(p, 1));
  p.CloseSource();
}

TEST_F(PlayerAvi, ARecordingAndAnExportDoNotEndEachOther) {
  CPlayer p;
  Start(p, recording_->path);
  const std::string avi = dir_->File("while.avi");
  ASSERT_EQ(p.StartAviRecord(QString::fromStdString(avi)), 1);
  // The recorder is taken: an export is refused and the recording goes on.
  EXPECT_EQ(p.StartExport(1, 10, dir_->File("refused.pvf").c_str(), 1, 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(avi); }, std::chrono::seconds(60)));
  ASSERT_TRUE(PlayOn(p, 2));
  // Closing the source ends the recording with a finished file.
  p.CloseSource();
  const Bytes file = ReadFileBytes(avi);
  const AviLayout layout = ParseAviLayout(file);
  ASSERT_TRUE(layout.ok);
  EXPECT_EQ(layout.riffSize, file.size() - 8);
  EXPECT_FALSE(std::filesystem::exists(dir_->File("refused.pvf")));
}
