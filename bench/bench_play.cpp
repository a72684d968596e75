// Playback through the engine with real decoding of a 16-channel D1
// recording: the engine's CPU time per second of 1x playback, and pictures
// delivered per second at the fastest forward speed through the whole file,
// next to a plain libavcodec decode of the same key frames in the same run.
// Last line: ratio= engine pictures per second at top speed / plain decode.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/EngineTypes.h"
#include "support/EnginePvf.h"
#include "support/RecordingEngine.h"
#include "support/Streams.h"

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

// Decodes every key frame of the stream once per channel with one decoder
// per channel, as the engine's decoder threads would: pictures per second.
double PlainKeyDecodeRate(const std::vector<testsupport::AccessUnit>& units, int channels) {
  std::vector<const testsupport::AccessUnit*> keys;
  for (const auto& u : units)
    if (u.key) keys.push_back(&u);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  size_t pictures = 0;
  const double start = WallSeconds();
  for (int c = 0; c < channels; ++c) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    for (const auto* k : keys) {
      packet->data = const_cast<uint8_t*>(k->bytes.data());
      packet->size = static_cast<int>(k->bytes.size());
      if (avcodec_send_packet(ctx, packet) == 0)
        while (avcodec_receive_frame(ctx, frame) == 0) ++pictures;
    }
    avcodec_free_context(&ctx);
  }
  const double elapsed = WallSeconds() - start;
  av_frame_free(&frame);
  av_packet_free(&packet);
  return static_cast<double>(pictures) / elapsed;
}

}  // namespace

int main() {
  testsupport::EnginePvfSpec spec;
  spec.videoChannels = 16;
  spec.video.assign(16, "ch0_704x480.h264");
  spec.loops = 4;  // 12 s
  spec.data = false;
  const auto file = testsupport::WriteEnginePvf(testsupport::TempPvfPath("bench_play"), spec);
  if (file.path.empty()) {
    std::fprintf(stderr, "bench_play: cannot write the fixture\n");
    return 1;
  }
  size_t keyPictures = 0;
  for (int c = 0; c < 16; ++c) keyPictures += file.Keys(c).size();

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

  const auto units = testsupport::LoadAccessUnits("ch0_704x480.h264");
  const double plainRate = PlainKeyDecodeRate(units, 16);
  std::remove(file.path.c_str());

  std::printf("fixture: 16 channels 704x480, %u units, %zu key frames\n", file.units, keyPictures);
  std::printf("1x: engine CPU %.3f s per second of playback, %zu pictures in 10 s\n", cpuPerSecond, normalPictures);
  std::printf("32x: engine %zu key pictures, %.1f pictures/s\n", fastPictures, fastRate);
  std::printf("plain libavcodec decode of the same key frames: %.1f pictures/s\n", plainRate);
  std::printf("ratio=%.3f\n", plainRate > 0 ? fastRate / plainRate : 0.0);
  return 0;
}
