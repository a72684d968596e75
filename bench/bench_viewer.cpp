// What the whole viewer costs: the player with its video window (offscreen,
// 1920 x 1080, 16 cells) playing a 16-channel D1 recording (704x480, 25
// pictures per second, AAC on channel 0) at 1x for 10 s, in a child process
// of its own: its process CPU time over those 10 s, every picture its render
// hook was handed, and its peak resident memory. Then, in this process, a
// plain reference doing the same work: libavcodec decoding each channel's
// frames up to the last one shown, on 16 threads with one single-threaded
// decoder per channel, and for every picture the hook was handed (as often as
// it was handed) a libswscale conversion to its cell's size and a QPainter
// drawImage into a 1920 x 1080 image, timed in CPU seconds. The reference
// decodes each frame at its time in 1x playback, as the player does; an extra
// line gives it back to back, which no 1x playback can have (see
// PlainDecode.h). Last line: ratio= plain CPU at the 1x pace / player CPU.
//
//   bench_viewer            the whole benchmark
//   bench_viewer --viewer F the child: plays F and reports on standard output

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "player/Player.h"
#include "player/VideoLayout.h"
#include "BenchChild.h"
#include "PlainDecode.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

namespace {

constexpr int kChannels = 16;
constexpr int kPlaySeconds = 10;
constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;

// ---- the child: the player for 10 s --------------------------------------------------

// The player as the main window has it, noting every picture its render hook
// is handed before the player draws it.
class CountingPlayer : public player::CPlayer {
 public:
  ~CountingPlayer() override {
    StopOutput();
    StopEngine();
  }
  std::vector<std::pair<int, uint64_t>> Handed() {
    std::lock_guard lock(mutex_);
    return handed_;
  }

 protected:
  int32_t OnVideoFrame(int channel, uint64_t ts, const uint8_t* picture, int width, int height,
                       int allBlank) override {
    if (ts != 0 && picture != nullptr && GetPlayState() == media::PLAY_STATE_PLAY) {
      std::lock_guard lock(mutex_);
      handed_.push_back({channel, ts});
    }
    return player::CPlayer::OnVideoFrame(channel, ts, picture, width, height, allBlank);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, uint64_t>> handed_;  // guarded by mutex_
};

int RunViewerChild(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  QApplication app(argc, argv);
  CountingPlayer viewer;
  viewer.Create(nullptr, QRect(0, 0, kWindowWidth, kWindowHeight), player::StreamFormat{0, 0, kChannels, 32000, 0});
  const double cpu0 = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double wall0 = bench::WallSeconds();
  if (viewer.OpenSource(QString::fromLocal8Bit(argv[2]), 0) != 1) return 1;
  QTimer::singleShot(kPlaySeconds * 1000, &app, &QApplication::quit);
  app.exec();
  const double cpu = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  const double wall = bench::WallSeconds() - wall0;
  const auto handed = viewer.Handed();
  viewer.CloseSource();
  for (const auto& [channel, ts] : handed) std::printf("handed %d %llu\n", channel, static_cast<unsigned long long>(ts));
  std::printf("cpu %.6f\nwall %.6f\npeak_rss_kb %ld\n", cpu, wall, bench::PeakRssKb());
  return 0;
}

struct ChildReport {
  bool ok = false;
  double cpu = 0;
  double wall = 0;
  long peakRssKb = 0;
  std::map<std::pair<int, uint64_t>, int> handed;  // times each picture was handed to the hook
  size_t hookCalls = 0;
};

ChildReport PlayInChild(const std::string& path) {
  ChildReport report;
  const bool ran = bench::RunSelf("--viewer", path, [&](const char* line) {
    int channel = 0;
    unsigned long long ts = 0;
    if (std::sscanf(line, "handed %d %llu", &channel, &ts) == 2) {
      ++report.handed[{channel, ts}];
      ++report.hookCalls;
    }
    std::sscanf(line, "cpu %lf", &report.cpu);
    std::sscanf(line, "wall %lf", &report.wall);
    std::sscanf(line, "peak_rss_kb %ld", &report.peakRssKb);
  });
  report.ok = ran && report.cpu > 0;
  return report;
}

// ---- the plain reference ---------------------------------------------------------------

struct ChannelWork {
  std::vector<testsupport::Bytes> units;  // in file order, up to the last picture shown
  std::vector<int> draws;                 // per unit: how often its picture was handed to the hook
  std::vector<double> due;                // per unit: seconds from the recording's first picture
  player::Rect cell;
};

// What the reference does with each picture of a channel, on that channel's
// thread: convert it to the cell's size and draw it into a screen image of
// its own (QPainter serves one thread per image), as often as the hook was
// handed it.
class CellPainter {
 public:
  explicit CellPainter(const ChannelWork& work)
      : work_(work),
        screen_(kWindowWidth, kWindowHeight, QImage::Format_RGB32),
        scaled_(work.cell.Width(), work.cell.Height(), QImage::Format_RGB32) {
    screen_.fill(Qt::black);
  }
  ~CellPainter() { sws_freeContext(sws_); }
  CellPainter(const CellPainter&) = delete;
  CellPainter& operator=(const CellPainter&) = delete;

  void Draw(const AVFrame& frame, size_t unit) {
    for (int k = 0; k < work_.draws[unit]; ++k) {
      sws_ = sws_getCachedContext(sws_, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                  scaled_.width(), scaled_.height(), AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr,
                                  nullptr, nullptr);
      uint8_t* dst[1] = {scaled_.bits()};
      const int dstStrides[1] = {static_cast<int>(scaled_.bytesPerLine())};
      sws_scale(sws_, frame.data, frame.linesize, 0, frame.height, dst, dstStrides);
      QPainter painter(&screen_);
      painter.drawImage(QPoint(work_.cell.left, work_.cell.top), scaled_);
      ++drawn_;
    }
  }
  size_t Drawn() const { return drawn_; }

 private:
  const ChannelWork& work_;
  QImage screen_;
  QImage scaled_;
  SwsContext* sws_ = nullptr;
  size_t drawn_ = 0;
};

struct PlainResult {
  bench::PlainResult decode;
  size_t draws = 0;
};

PlainResult PlainDecodeAndDraw(const std::vector<ChannelWork>& work, bench::Pace pace) {
  std::vector<std::unique_ptr<CellPainter>> painters;
  std::vector<bench::PlainChannel> channels(work.size());
  for (size_t i = 0; i < work.size(); ++i) {
    painters.push_back(std::make_unique<CellPainter>(work[i]));
    for (size_t u = 0; u < work[i].units.size(); ++u)
      channels[i].units.push_back({work[i].units[u].data(), static_cast<int>(work[i].units[u].size()), work[i].due[u]});
    channels[i].onPicture = [painter = painters.back().get()](const AVFrame& frame, size_t unit) {
      painter->Draw(frame, unit);
    };
  }
  PlainResult result;
  result.decode = bench::PlainDecode(channels, pace);
  for (const auto& p : painters) result.draws += p->Drawn();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--viewer") == 0) return RunViewerChild(argc, argv);

  testsupport::RecordingPlan plan;
  plan.videoStreams.assign(kChannels, "ch0_704x480.h264");
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x0001;
  plan.repeat = 4;  // 12 s
  testsupport::TempDir dir;
  const auto file = testsupport::WriteEngineRecording(dir.File("bench_viewer.pvf"), plan, false);
  if (file.path.empty()) {
    std::fprintf(stderr, "bench_viewer: cannot write the fixture\n");
    return 1;
  }

  const ChildReport child = PlayInChild(file.path);
  if (!child.ok) {
    std::fprintf(stderr, "bench_viewer: the playing child failed\n");
    return 1;
  }

  player::Rect cells[media::kMaxChannels];
  bool visible[media::kMaxChannels];
  player::ComputeLayout(kWindowWidth, kWindowHeight, kChannels, 0, kChannels, cells, visible);
  std::vector<std::vector<testsupport::FixtureFrame>> frames(kChannels);
  uint64_t firstUs = UINT64_MAX;
  for (int c = 0; c < kChannels; ++c) {
    frames[static_cast<size_t>(c)] = file.Video(c);
    if (!frames[static_cast<size_t>(c)].empty())
      firstUs = std::min(firstUs, frames[static_cast<size_t>(c)].front().timestampUs);
  }
  std::vector<ChannelWork> work(kChannels);
  size_t shown = 0;
  for (int c = 0; c < kChannels; ++c) {
    ChannelWork& w = work[static_cast<size_t>(c)];
    w.cell = cells[c];
    uint64_t last = 0;
    for (const auto& [key, count] : child.handed)
      if (key.first == c && key.second > last) last = key.second;
    for (const auto& f : frames[static_cast<size_t>(c)]) {
      if (last == 0 || f.timestampUs > last) break;
      const auto it = child.handed.find({c, f.timestampUs});
      w.units.push_back(f.payload);
      w.draws.push_back(it == child.handed.end() ? 0 : it->second);
      w.due.push_back(static_cast<double>(f.timestampUs - firstUs) / 1e6);
      shown += it == child.handed.end() ? 0 : 1;
    }
  }
  const PlainResult plain = PlainDecodeAndDraw(work, bench::Pace::kPlayback);
  const PlainResult unpaced = PlainDecodeAndDraw(work, bench::Pace::kBackToBack);

  std::printf("fixture: %d channels 704x480 at 25 pictures/s; window %dx%d offscreen, %d cells\n", kChannels,
              kWindowWidth, kWindowHeight, kChannels);
  std::printf("player at 1x for %.1f s: process CPU %.3f s (%.3f s per second), %zu pictures shown, %zu hook calls\n",
              child.wall, child.cpu, child.cpu / child.wall, shown, child.hookCalls);
  for (const auto& [result, pace] : {std::pair{&plain, bench::Pace::kPlayback}, {&unpaced, bench::Pace::kBackToBack}})
    std::printf("plain (libavcodec + libswscale to the cell + QPainter), %d threads, %s: %zu pictures decoded, "
                "%zu drawn, CPU %.3f s; against it the player scores %.3f\n",
                kChannels, bench::PaceName(pace), result->decode.pictures, result->draws, result->decode.cpu,
                child.cpu > 0 ? result->decode.cpu / child.cpu : 0.0);
  std::printf("peak resident memory of the playing process: %ld kB\n", child.peakRssKb);
  std::printf("ratio=%.3f\n", child.cpu > 0 ? plain.decode.cpu / child.cpu : 0.0);
  return 0;
}
