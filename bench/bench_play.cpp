// What playback through the engine costs beyond decoding. A 16-channel D1
// recording (704x480, 25 pictures per second, AAC on channel 0) is played at
// 1x for 10 s in a child process of its own: its process CPU time over those
// 10 s, the pictures it showed and its peak resident memory. Then, in this
// process, a plain libavcodec decode of the frames those 10 s showed (each
// channel's frames from its first up to the last one shown), on 16 threads
// with one single-threaded decoder per channel as the engine has them, each
// frame at its time in 1x playback as the engine decodes it, timed in CPU
// seconds. Last line: ratio= plain CPU / engine CPU.
//
// An extra line gives the same plain decode back to back: libavcodec spends
// less a picture on a context that never sleeps, which no 1x playback can
// have, so that figure is the cost of the pace as well as of the engine.
//
// An extra line gives the fastest forward speed (32x, key frames only) in
// pictures per second of wall time. That figure is paced by the playback
// clock, not by what the engine spends, and is not part of the ratio.
//
//   bench_play            the whole benchmark
//   bench_play --engine F the child: plays F and reports on standard output
//   bench_play --write F  writes the recording to F (to profile the child alone)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/base/EngineTypes.h"
#include "BenchChild.h"
#include "PlainDecode.h"
#include "media/engine/QmFrameProcCore.h"
#include "support/RecordingEngine.h"
#include "support/Wait.h"
#include "support/Streams.h"
#include "support/TempDir.h"

namespace {

constexpr int kChannels = 16;
constexpr int kPlaySeconds = 10;

// Process resident memory now, from /proc/self/statm.
long CurrentRssKb() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The engine with the lightest hooks a player could have: the picture hook
// only notes which picture of which channel it was handed, in which state.
// What a real player spends on the pictures is bench_viewer's.
class BenchEngine : public media::CQmFrameProcCore {
 public:
  ~BenchEngine() override { StopEngine(); }
  // The distinct pictures shown in a play state.
  std::set<std::pair<int, uint64_t>> Shown(int state) {
    std::lock_guard lock(mutex_);
    std::set<std::pair<int, uint64_t>> out;
    for (const auto& [channel, ts, s] : handed_)
      if (s == state) out.insert({channel, ts});
    return out;
  }

 protected:
  int32_t OnVideoFrame(int channel, uint64_t ts, const uint8_t* picture, int, int, int) override {
    if (ts == 0 || picture == nullptr) return 1;
    std::lock_guard lock(mutex_);
    handed_.push_back({channel, ts, GetPlayState()});
    return 1;
  }

 private:
  std::mutex mutex_;
  std::vector<std::tuple<int, uint64_t, int>> handed_;  // guarded by mutex_
};

// ---- the child: 10 s of 1x playback ------------------------------------------------

int RunEngineChild(const char* path) {
  const long rssBeforeOpen = CurrentRssKb();
  BenchEngine engine;
  const double cpu0 = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double wall0 = bench::WallSeconds();
  if (engine.OpenFile(path, 0) != 1) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(kPlaySeconds));
  const double cpu = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  const double wall = bench::WallSeconds() - wall0;
  const auto shown = engine.Shown(media::PLAY_STATE_PLAY);
  engine.Close();
  for (const auto& [channel, ts] : shown) std::printf("shown %d %llu\n", channel, static_cast<unsigned long long>(ts));
  std::printf("cpu %.6f\nwall %.6f\nrss_before_open_kb %ld\npeak_rss_kb %ld\n", cpu, wall, rssBeforeOpen,
              bench::PeakRssKb());
  return 0;
}

struct ChildReport {
  bool ok = false;
  double cpu = 0;
  double wall = 0;
  long rssBeforeOpenKb = 0;
  long peakRssKb = 0;
  std::map<int, uint64_t> lastShown;  // per channel
  size_t shown = 0;
};

ChildReport PlayInChild(const std::string& path) {
  ChildReport report;
  const bool ran = bench::RunSelf("--engine", path, [&](const char* line) {
    int channel = 0;
    unsigned long long ts = 0;
    if (std::sscanf(line, "shown %d %llu", &channel, &ts) == 2) {
      ++report.shown;
      if (ts > report.lastShown[channel]) report.lastShown[channel] = ts;
    }
    std::sscanf(line, "cpu %lf", &report.cpu);
    std::sscanf(line, "wall %lf", &report.wall);
    std::sscanf(line, "rss_before_open_kb %ld", &report.rssBeforeOpenKb);
    std::sscanf(line, "peak_rss_kb %ld", &report.peakRssKb);
  });
  report.ok = ran && report.cpu > 0;
  return report;
}

testsupport::EngineRecording WriteRecording(const std::string& path) {
  testsupport::RecordingPlan plan;
  plan.videoStreams.assign(kChannels, "ch0_704x480.h264");
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x0001;
  plan.repeat = 4;  // 12 s
  return testsupport::WriteEngineRecording(path, plan, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--engine") == 0) return RunEngineChild(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return WriteRecording(argv[2]).path.empty() ? 1 : 0;

  testsupport::TempDir dir;
  const auto file = WriteRecording(dir.File("bench_play.pvf"));
  if (file.path.empty()) {
    std::fprintf(stderr, "bench_play: cannot write the fixture\n");
    return 1;
  }
  const auto units = file.records.empty() ? 0u : file.records.back().place.unit + 1;

  const ChildReport child = PlayInChild(file.path);
  if (!child.ok) {
    std::fprintf(stderr, "bench_play: the playing child failed\n");
    return 1;
  }

  // The frames the engine had to decode for what it showed: each channel's
  // frames in file order up to its last picture shown, each due at its time
  // from the first picture of the recording.
  const auto channelFrames = [&] {
    std::vector<std::vector<testsupport::FixtureFrame>> out(kChannels);
    for (int c = 0; c < kChannels; ++c) out[static_cast<size_t>(c)] = file.Video(c);
    return out;
  }();
  uint64_t firstUs = UINT64_MAX;
  for (const auto& frames : channelFrames)
    if (!frames.empty()) firstUs = std::min(firstUs, frames.front().timestampUs);
  std::vector<bench::PlainChannel> shownUnits(kChannels);
  size_t plainFrames = 0;
  for (int c = 0; c < kChannels; ++c) {
    const auto last = child.lastShown.find(c);
    if (last == child.lastShown.end()) continue;
    for (const auto& f : channelFrames[static_cast<size_t>(c)]) {
      if (f.timestampUs > last->second) break;
      shownUnits[static_cast<size_t>(c)].units.push_back(
          {f.payload.data(), static_cast<int>(f.payload.size()), static_cast<double>(f.timestampUs - firstUs) / 1e6});
      ++plainFrames;
    }
  }
  const bench::PlainResult plain = bench::PlainDecode(shownUnits, bench::Pace::kPlayback);
  const bench::PlainResult unpaced = bench::PlainDecode(shownUnits, bench::Pace::kBackToBack);

  // Top speed, paced by the clock: key frames only at 32x through the whole file.
  double fastRate = 0.0;
  size_t fastPictures = 0;
  {
    BenchEngine engine;
    if (engine.OpenFile(file.path, 0) != 1) return 1;
    testsupport::WaitUntil([&] { return engine.GetPlayState() == media::PLAY_STATE_PLAY; });
    const double wall0 = bench::WallSeconds();
    engine.FastForward(32.0);
    testsupport::WaitUntil([&] { return engine.GetPlayState() == media::PLAY_STATE_STOP; }, std::chrono::seconds(120));
    const double elapsed = bench::WallSeconds() - wall0;
    fastPictures = engine.Shown(media::PLAY_STATE_FAST).size();
    fastRate = static_cast<double>(fastPictures) / elapsed;
    engine.Close();
  }

  std::printf("fixture: %d channels 704x480 at 25 pictures/s, %u units\n", kChannels, units);
  std::printf("1x for %.1f s: engine process CPU %.3f s (%.3f s per second), %zu pictures shown\n", child.wall,
              child.cpu, child.cpu / child.wall, child.shown);
  const auto msPerPicture = [](const bench::PlainResult& r) {
    return r.pictures ? 1000.0 * r.cpu / static_cast<double>(r.pictures) : 0.0;
  };
  std::printf("plain libavcodec, %d threads, %s: %zu frames up to the last shown, %zu pictures, CPU %.3f s "
              "(%.3f ms per picture)\n",
              kChannels, bench::PaceName(bench::Pace::kPlayback), plainFrames, plain.pictures, plain.cpu,
              msPerPicture(plain));
  std::printf("plain libavcodec, %d threads, %s: CPU %.3f s (%.3f ms per picture); against it the engine "
              "scores %.3f\n",
              kChannels, bench::PaceName(bench::Pace::kBackToBack), unpaced.cpu, msPerPicture(unpaced),
              child.cpu > 0 ? unpaced.cpu / child.cpu : 0.0);
  std::printf("engine CPU per picture shown: %.3f ms\n",
              child.shown ? 1000.0 * child.cpu / static_cast<double>(child.shown) : 0.0);
  std::printf("peak resident memory of the playing process: %ld kB (%ld kB before the open)\n", child.peakRssKb,
              child.rssBeforeOpenKb);
  std::printf("paced: 32x forward, %zu key pictures at %.1f pictures/s of wall time (paced by the playback clock)\n",
              fastPictures, fastRate);
  std::printf("ratio=%.3f\n", child.cpu > 0 ? plain.cpu / child.cpu : 0.0);
  return 0;
}
