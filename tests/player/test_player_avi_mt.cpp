// The player's recording of what is shown, played from a recording file with
// the window offscreen: the AVI file read back by libavformat holds one MJPG
// stream of the composed page at its size and 30 a second and the heard
// channel's sound in the source's format, both as long as the time recorded;
// every picture decodes. Outputs that cannot be written are refused at the
// start, never touch the file being played, and playback goes on; a recording
// whose writes fail is not reported done; an export keeps the recorder until
// its last report is out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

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
  // The main header counts the pictures, not the sound chunks between them.
  EXPECT_EQ(layout.totalFrames, layout.videoLength);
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

TEST_F(PlayerAvi, OutputsThatCannotBeWrittenAreRefusedAtTheStartAndPlaybackGoesOn) {
  const std::string played = dir_->File("played.pvf");
  ASSERT_TRUE(WriteFileBytes(played, ReadFileBytes(recording_->path)));
  const Bytes original = ReadFileBytes(played);
  const std::string fresh = dir_->File("message_path.avi");
  CPlayer p;
  Start(p, played);
  // The path of the last accepted recording, which a refused start leaves.
  ASSERT_EQ(p.StartAviRecord(QString::fromStdString(fresh)), 1);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(fresh); }, std::chrono::seconds(60)));
  ASSERT_TRUE(PlayOn(p, 1));
  ASSERT_EQ(p.StopAviRecord(), 1);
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
    EXPECT_EQ(p.StartAviRecord(QString::fromStdString(c.path)), 0);
    EXPECT_FALSE(p.GetRecorder().IsOpen());
    EXPECT_EQ(p.GetMessagePath().toStdString(), fresh);
    ASSERT_TRUE(PlayOn(p, 1));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_->File("missing")));
  EXPECT_EQ(ReadFileBytes(played), original);
  // Playback went on through all of it, and still does.
  EXPECT_TRUE(PlayOn(p, 1));
  p.CloseSource();
}

TEST_F(PlayerAvi, DrawingWithoutSurfacesHasNoPictureToRecord) {
  CPlayer p;
  p.Create(nullptr, QRect(0, 0, 704, 480), StreamFormat{4, 5, 4, 8000, 4});
  p.SetMode(PLAYER_MODE_PLAYER, 4);
  ASSERT_EQ(p.OpenSource(QString::fromStdString(recording_->path), 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return p.GetPlayTime() > 0; }));
  const std::string path = dir_->File("without_surfaces.avi");
  EXPECT_EQ(p.StartAviRecord(QString::fromStdString(path)), 0);
  EXPECT_FALSE(p.GetRecorder().IsOpen());
  ASSERT_TRUE(PlayOn(p, 1));
  EXPECT_FALSE(std::filesystem::exists(path));
  p.CloseSource();
}

// The process may write no file beyond a size while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit before_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

TEST_F(PlayerAvi, ARecordingWhoseWritesFailIsNotReportedDone) {
  CPlayer p;
  Start(p, recording_->path);
  const std::string path = dir_->File("cut_short.avi");
  int32_t stopped = -1;
  {
    // Room for the start, not for seconds of pictures.
    FileSizeLimit limit(256 * 1024);
    ASSERT_EQ(p.StartAviRecord(QString::fromStdString(path)), 1);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(path); }, std::chrono::seconds(60)));
    ASSERT_TRUE(PlayOn(p, 3));
    stopped = p.StopAviRecord();
  }
  EXPECT_EQ(stopped, 0);
  // A recording after it that writes its file whole is done again.
  const std::string next = dir_->File("after_cut.avi");
  ASSERT_EQ(p.StartAviRecord(QString::fromStdString(next)), 1);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(next); }, std::chrono::seconds(60)));
  ASSERT_TRUE(PlayOn(p, 1));
  EXPECT_EQ(p.StopAviRecord(), 1);
  EXPECT_TRUE(ParseAviLayout(ReadFileBytes(next)).ok);
  p.CloseSource();
}

// A player that keeps the export's progress reports instead of showing the
// completion box.
class ReportingPlayer : public CPlayer {
 public:
  std::vector<int> Percents() const {
    std::lock_guard<std::mutex> hold(lock_);
    return percents_;
  }

 protected:
  int32_t OnMessage(int code, const void* payload) override {
    if (code != media::ENGINE_MSG_RECORD_PROGRESS || payload == nullptr) return 1;
    media::RecordProgress progress{};
    std::memcpy(&progress, payload, sizeof progress);
    std::lock_guard<std::mutex> hold(lock_);
    percents_.push_back(progress.percent);
    return 1;
  }

 private:
  mutable std::mutex lock_;
  std::vector<int> percents_;  // guarded by lock_
};

TEST_F(PlayerAvi, AnExportHoldsTheRecorderUntilItsLastReportIsSent) {
  ReportingPlayer p;
  Start(p, recording_->path);
  // The export writes into a pipe that nobody reads yet: it cannot end.
  const std::string pipe = dir_->File("export.pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const uint64_t units = p.GetSourceSize() / 65536;
  ASSERT_EQ(p.StartExport(1, units, pipe.c_str(), 1, 0), 1);
  const std::string avi = dir_->File("after_export.avi");
  EXPECT_EQ(p.StartAviRecord(QString::fromStdString(avi)), 0);
  // A refused start leaves the path the completion box will show.
  EXPECT_EQ(p.GetMessagePath().toStdString(), pipe);
  std::thread reader([&] {
    const int fd = open(pipe.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  });
  // A recording is started as soon as the player takes one: only once the
  // export has finished its file and sent its last report.
  const bool started = WaitUntil([&] { return p.StartAviRecord(QString::fromStdString(avi)) == 1; },
                                 std::chrono::seconds(60));
  reader.join();
  ASSERT_TRUE(started);
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<int> percents = p.Percents();
    return !percents.empty() && (percents.back() == 100 || percents.back() == -1);
  }, std::chrono::seconds(20))) << "the export's last report was lost";
  // The export's end closed nothing of the recording that followed it.
  EXPECT_TRUE(p.GetRecorder().IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(avi); }, std::chrono::seconds(60)));
  ASSERT_TRUE(PlayOn(p, 1));
  EXPECT_EQ(p.StopAviRecord(), 1);
  EXPECT_TRUE(ParseAviLayout(ReadFileBytes(avi)).ok);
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
