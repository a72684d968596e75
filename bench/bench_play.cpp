// Playback through the engine with real decoding of a 16-channel D1
// recording: the engine's CPU time per second of 1x playback, and pictures
// delivered per second at the fastest forward speed through the whole file,
// next to a plain libavcodec decode of the same key frames in the same run:
// 16 plain threads, one decoder per channel as the engine has, each decoding
// its channel's key frames. Last line: ratio= engine pictures per second at
// top speed / plain decode.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/base/EngineTypes.h"
#include "support/RecordingEngine.h"
#include "support/Streams.h"
#include "support/TempDir.h"

namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t DistinctPictures(const std::vector<testsupport::RecordingEngine::Picture>& pictures, int state) {
  std::set<std::pair<int, uint64_t>> seen;
  for (const auto& p : pictures)
    if (!p.blank && (state < 0 || p.state == state)) seen.insert({p.channel, p.ts});
  return seen.size();
}

// Decodes every channel's key frames on a plain thread of its own with one
// single-threaded decoder per channel, as the engine's decoder threads do, all
// channels at once: pictures per second over the wall time of the slowest.
double PlainKeyDecodeRate(const std::vector<std::vector<testsupport::Bytes>>& keysPerChannel) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  std::atomic<size_t> pictures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const auto& keys : keysPerChannel) {
    threads.emplace_back([&, codec] {
      AVCodecContext* ctx = avcodec_alloc_context3(codec);
      ctx->thread_count = 1;
      avcodec_open2(ctx, codec, nullptr);
      AVPacket* packet = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      size_t n = 0;
      for (const auto& k : keys) {
        packet->data = const_cast<uint8_t*>(k.data());
        packet->size = static_cast<int>(k.size());
        if (avcodec_send_packet(ctx, packet) == 0)
          while (avcodec_receive_frame(ctx, frame) == 0) ++n;
      }
      pictures.fetch_add(n);
      av_frame_free(&frame);
      av_packet_free(&packet);
      avcodec_free_context(&ctx);
    });
  }
  while (ready.load() < static_cast<int>(threads.size())) std::this_thread::yield();
  const double start = WallSeconds();
  go.store(true);
  for (auto& t : threads) t.join();
  const double elapsed = WallSeconds() - start;
  return elapsed > 0 ? static_cast<double>(pictures.load()) / elapsed : 0.0;
}

}  // namespace

int main() {
  testsupport::RecordingPlan plan;
  plan.videoStreams.assign(16, "ch0_704x480.h264");
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x0001;
  plan.repeat = 4;  // 12 s
  testsupport::TempDir dir;
  const auto file = testsupport::WriteEngineRecording(dir.File("bench_play.pvf"), plan, false);
  if (file.path.empty()) {
    std::fprintf(stderr, "bench_play: cannot write the fixture\n");
    return 1;
  }
  std::vector<std::vector<testsupport::Bytes>> keysPerChannel(16);
  size_t keyPictures = 0;
  for (int c = 0; c < 16; ++c) {
    for (const auto& k : file.Keys(c)) keysPerChannel[c].push_back(k.payload);
    keyPictures += keysPerChannel[c].size();
  }
  const auto units = file.records.empty() ? 0u : file.records.back().place.unit + 1;

  double cpuPerSecond = 0.0;
  size_t normalPictures = 0;
  {
    testsupport::RecordingEngine engine;
    if (engine.OpenFile(file.path, 0) != 1) return 1;
    const double cpu0 = CpuSeconds();
    const double wall0 = WallSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    cpuPerSecond = (CpuSeconds() - cpu0) / (WallSeconds() - wall0);
    normalPictures = DistinctPictures(engine.Pictures(), media::PLAY_STATE_PLAY);
    engine.Close();
  }

  double fastRate = 0.0;
  size_t fastPictures = 0;
  {
    testsupport::RecordingEngine engine;
    if (engine.OpenFile(file.path, 0) != 1) return 1;
    testsupport::RecordingEngine::WaitUntil([&] { return engine.GetPlayState() == media::PLAY_STATE_PLAY; });
    const double wall0 = WallSeconds();
    engine.FastForward(32.0);
    testsupport::RecordingEngine::WaitUntil([&] { return engine.GetPlayState() == media::PLAY_STATE_STOP; }, 120000);
    const double elapsed = WallSeconds() - wall0;
    fastPictures = DistinctPictures(engine.Pictures(), media::PLAY_STATE_FAST);
    fastRate = static_cast<double>(fastPictures) / elapsed;
    engine.Close();
  }

  const double plainRate = PlainKeyDecodeRate(keysPerChannel);

  std::printf("fixture: 16 channels 704x480, %u units, %zu key frames\n", units, keyPictures);
  std::printf("1x: engine CPU %.3f s per second of playback, %zu pictures in 10 s\n", cpuPerSecond, normalPictures);
  std::printf("32x: engine %zu key pictures, %.1f pictures/s\n", fastPictures, fastRate);
  std::printf("plain libavcodec decode of the same key frames, 16 threads: %.1f pictures/s\n", plainRate);
  std::printf("ratio=%.3f\n", plainRate > 0 ? fastRate / plainRate : 0.0);
  return 0;
}
