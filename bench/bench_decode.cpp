// 16 channels of D1 (704x480) H.264 decoded through 16 CQmThreadVDec threads,
// fed by a fetch callback that stands in for the engine (one fetch lock for
// all channels, as the engine's frame-fetch lock) and emptied by one consumer
// that releases every slot as it fills; next to the same access units decoded
// by plain libavcodec calls, one context per channel on 16 plain threads.
// Prints pictures per second for both, then ratio= threads / plain.
//
//   bench_decode [pictures per channel (default 300)] [rounds (default 5)]
// BENCH_CHANNELS in the environment changes the channel count (default 16).
// Each rate is the best of the rounds; plain and threaded runs alternate.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/base/DecoderSlot.h"
#include "media/base/FrameHeader.h"
#include "media/decode/QmThreadVDec.h"
#include "support/H264Reference.h"
#include "support/Streams.h"

using namespace media;
using namespace testsupport;

namespace {

const int kChannels = std::getenv("BENCH_CHANNELS") ? std::atoi(std::getenv("BENCH_CHANNELS")) : 16;
constexpr int kWidth = 704;
constexpr int kHeight = 480;

using Clock = std::chrono::steady_clock;

struct Stream {
  std::vector<AccessUnit> units;
  std::vector<Bytes> headers;
};

// ---- plain libavcodec ---------------------------------------------------------

int64_t PlainChannel(const Stream& stream, int pictures) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t got = 0;
  for (int i = 0; i < pictures; ++i) {
    const Bytes& unit = stream.units[static_cast<size_t>(i) % stream.units.size()].bytes;
    pkt->data = const_cast<uint8_t*>(unit.data());
    pkt->size = static_cast<int>(unit.size());
    avcodec_send_packet(ctx, pkt);
    while (avcodec_receive_frame(ctx, frame) >= 0) {
      ++got;
      av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return got;
}

double RunPlain(const Stream& stream, int pictures, int64_t* total) {
  std::atomic<bool> go{false};
  std::atomic<int64_t> sum{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kChannels; ++c) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      sum.fetch_add(PlainChannel(stream, pictures));
    });
  }
  const auto begin = Clock::now();
  go.store(true);
  for (auto& t : threads) t.join();
  *total = sum.load();
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// ---- through the decoder threads -------------------------------------------

std::mutex gFetchLock;  // the engine's frame-fetch lock, shared by all channels
volatile uint64_t gSink;  // keeps the consumer's read of each picture

struct BenchChannel {
  CQmThreadVDec thread;
  const Stream* stream = nullptr;
  int limit = 0;
  int handed = 0;  // guarded by gFetchLock

  static int32_t Fetch(int, int, void* user, int* length, uint8_t** payload, uint8_t* header) {
    auto* self = static_cast<BenchChannel*>(user);
    std::lock_guard lock(gFetchLock);
    if (self->handed >= self->limit) {
      *length = 0;
      *payload = nullptr;
      return 0;
    }
    const size_t i = static_cast<size_t>(self->handed++) % self->stream->units.size();
    const Bytes& h = self->stream->headers[i];
    std::memcpy(header, h.data(), h.size());
    self->thread.SetPictureSize(kWidth, kHeight);
    *length = static_cast<int>(self->stream->units[i].bytes.size());
    *payload = const_cast<uint8_t*>(self->stream->units[i].bytes.data());
    return 1;
  }
  static void Release(void*, const uint8_t*) { std::lock_guard lock(gFetchLock); }
};

double RunThreads(const Stream& stream, int pictures, int64_t* total) {
  std::vector<std::unique_ptr<BenchChannel>> channels;
  for (int c = 0; c < kChannels; ++c) {
    auto ch = std::make_unique<BenchChannel>();
    ch->stream = &stream;
    ch->limit = pictures;
    ch->thread.SetChannel(c);
    ch->thread.SetEngine(ch.get());
    ch->thread.SetFetchFrame(&BenchChannel::Fetch);
    ch->thread.SetReleaseFrame(&BenchChannel::Release);
    ch->thread.SetSlotCount(2);
    channels.push_back(std::move(ch));
  }
  const int64_t want = static_cast<int64_t>(pictures) * kChannels;
  int64_t got = 0;
  uint64_t touch = 0;
  const auto begin = Clock::now();
  for (auto& ch : channels) ch->thread.Start();
  while (got < want) {
    bool any = false;
    for (auto& ch : channels) {
      ch->thread.VisitReadSlot([&](const VideoSlotView& v) {
        touch += v.picture[0];
        ch->thread.ReleaseSlot();
        ++got;
        any = true;
      });
    }
    // Idle consumer: a short sleep, so that it does not take a core from the decoders.
    if (!any) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  for (auto& ch : channels) ch->thread.Stop();
  gSink = touch;
  *total = got;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  Stream stream;
  stream.units = LoadAccessUnits("ch0_704x480.h264");
  if (stream.units.empty()) {
    std::fprintf(stderr, "no test stream\n");
    return 1;
  }
  for (size_t i = 0; i < stream.units.size(); ++i) {
    stream.headers.push_back(MakeVideoHeader(static_cast<uint32_t>(stream.units[i].bytes.size()), i * 40000, kWidth,
                                             kHeight, stream.units[i].key));
  }

  double bestPlain = 0;
  double bestThreads = 0;
  for (int r = 0; r < rounds; ++r) {
    int64_t plainCount = 0;
    int64_t threadCount = 0;
    const double plainSec = RunPlain(stream, pictures, &plainCount);
    const double threadSec = RunThreads(stream, pictures, &threadCount);
    const double plainRate = static_cast<double>(plainCount) / plainSec;
    const double threadRate = static_cast<double>(threadCount) / threadSec;
    std::printf("round %d: plain %lld pictures in %.3f s, threads %lld pictures in %.3f s\n", r,
                static_cast<long long>(plainCount), plainSec, static_cast<long long>(threadCount), threadSec);
    if (plainRate > bestPlain) bestPlain = plainRate;
    if (threadRate > bestThreads) bestThreads = threadRate;
  }
  std::printf("channels=%d size=%dx%d pictures_per_channel=%d (plain: 16 threads, one context each)\n", kChannels,
              kWidth, kHeight, pictures);
  std::printf("plain_pictures_per_second=%.1f\n", bestPlain);
  std::printf("threads_pictures_per_second=%.1f\n", bestThreads);
  std::printf("ratio=%.3f\n", bestThreads / bestPlain);
  return 0;
}
