// What a decoded picture costs through the decoder threads against plain
// libavcodec, in CPU time. 16 channels of D1 (704x480) H.264 are decoded
// through 16 CQmThreadVDec threads, fed by a fetch callback that stands in for
// the engine (one fetch lock for all channels, as the engine's frame-fetch
// lock) and emptied by one consumer that releases every slot as it fills;
// next to the same access units decoded by plain libavcodec calls, one
// context per channel on 16 plain threads.
//
// The cost of a picture is the CPU time of the threads that decode, from
// their first fetch (plain: first unit) to the fetch that finds no more, over
// the pictures they gave; the consumer stands in for the engine's render and
// sync threads and is left out (its share is printed as an extra line). The
// decoder threads pause 1 ms after each picture, and a context that slept
// costs libavcodec more for its next picture, so the plain reference pauses
// as long; the same decode back to back, and the wall-clock rates, are extra
// lines. Last line: ratio= plain CPU per picture / ours.
//
//   bench_decode [pictures per channel (default 300)] [rounds (default 5)]
// BENCH_CHANNELS in the environment changes the channel count (default 16).
// Each figure is the best of the rounds; plain and threaded runs alternate.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/base/DecoderSlot.h"
#include "media/base/FrameHeader.h"
#include "media/decode/QmThreadVDec.h"
#include "support/H264Reference.h"
#include "support/Streams.h"
#include "PlainDecode.h"

using namespace media;
using namespace testsupport;

namespace {

const int kChannels = std::getenv("BENCH_CHANNELS") ? std::atoi(std::getenv("BENCH_CHANNELS")) : 16;
constexpr int kWidth = 704;
constexpr int kHeight = 480;

using Clock = std::chrono::steady_clock;

using bench::CpuSeconds;

struct Run {
  int64_t pictures = 0;
  double wall = 0;         // seconds
  double decodeCpu = 0;    // CPU seconds of the decoding threads
  double processCpu = 0;   // CPU seconds of the whole process over the run
};

struct Stream {
  std::vector<AccessUnit> units;
  std::vector<Bytes> headers;
};

// ---- plain libavcodec ---------------------------------------------------------

Run RunPlain(const Stream& stream, int pictures, bench::Pace pace) {
  std::vector<bench::PlainChannel> channels(static_cast<size_t>(kChannels));
  for (auto& channel : channels)
    for (int i = 0; i < pictures; ++i) {
      const Bytes& unit = stream.units[static_cast<size_t>(i) % stream.units.size()].bytes;
      channel.units.push_back({unit.data(), static_cast<int>(unit.size()), 0.0});
    }
  const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const bench::PlainResult plain = bench::PlainDecode(channels, pace);
  Run run;
  run.processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  run.wall = plain.wall;
  run.pictures = static_cast<int64_t>(plain.pictures);
  run.decodeCpu = plain.cpu;
  return run;
}

// ---- through the decoder threads -------------------------------------------

std::mutex gFetchLock;  // the engine's frame-fetch lock, shared by all channels
volatile uint64_t gSink;  // keeps the consumer's read of each picture

struct BenchChannel {
  CQmThreadVDec thread;
  const Stream* stream = nullptr;
  int limit = 0;
  int handed = 0;  // guarded by gFetchLock
  // The decoder thread's CPU clock at its first fetch and at the first fetch
  // that found no more; written on that thread, read after Stop.
  double cpuFirst = 0;
  double cpuDone = 0;

  static int32_t Fetch(int, int, void* user, int* length, uint8_t** payload, uint8_t* header) {
    auto* self = static_cast<BenchChannel*>(user);
    std::lock_guard lock(gFetchLock);
    if (self->handed == 0) self->cpuFirst = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    if (self->handed >= self->limit) {
      if (self->cpuDone == 0) self->cpuDone = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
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

Run RunThreads(const Stream& stream, int pictures) {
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
  const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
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
  Run run;
  run.wall = std::chrono::duration<double>(Clock::now() - begin).count();
  // Every decoder thread comes back for one more frame after its last
  // picture; the clock it reads then closes its share.
  for (auto& ch : channels) {
    while (true) {
      std::lock_guard lock(gFetchLock);
      if (ch->cpuDone != 0) break;
    }
  }
  run.processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  for (auto& ch : channels) ch->thread.Stop();
  gSink = touch;
  run.pictures = got;
  for (auto& ch : channels) run.decodeCpu += ch->cpuDone - ch->cpuFirst;
  return run;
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

  Run bestPlain;
  Run bestUnpaced;
  Run bestThreads;
  auto perPicture = [](const Run& r) { return r.pictures ? r.decodeCpu / static_cast<double>(r.pictures) : 1e9; };
  auto rate = [](const Run& r) { return r.wall > 0 ? static_cast<double>(r.pictures) / r.wall : 0.0; };
  double bestUnpacedRate = 0;
  double bestThreadRate = 0;
  for (int r = 0; r < rounds; ++r) {
    const Run plain = RunPlain(stream, pictures, bench::Pace::kPauseAfterPicture);
    const Run threads = RunThreads(stream, pictures);
    const Run unpaced = RunPlain(stream, pictures, bench::Pace::kBackToBack);
    std::printf("round %d: plain %lld pictures, %.3f s CPU, %.3f s wall (back to back %.3f s CPU, %.3f s wall); "
                "threads %lld pictures, %.3f s CPU (process %.3f s), %.3f s wall\n",
                r, static_cast<long long>(plain.pictures), plain.decodeCpu, plain.wall, unpaced.decodeCpu,
                unpaced.wall, static_cast<long long>(threads.pictures), threads.decodeCpu, threads.processCpu,
                threads.wall);
    if (r == 0 || perPicture(plain) < perPicture(bestPlain)) bestPlain = plain;
    if (r == 0 || perPicture(unpaced) < perPicture(bestUnpaced)) bestUnpaced = unpaced;
    if (r == 0 || perPicture(threads) < perPicture(bestThreads)) bestThreads = threads;
    bestUnpacedRate = std::max(bestUnpacedRate, rate(unpaced));
    bestThreadRate = std::max(bestThreadRate, rate(threads));
  }
  std::printf("channels=%d size=%dx%d pictures_per_channel=%d (plain: %d threads, one context each)\n", kChannels,
              kWidth, kHeight, pictures, kChannels);
  std::printf("plain_cpu_ms_per_picture=%.4f (%s, as the decoder threads)\n", 1000.0 * perPicture(bestPlain),
              bench::PaceName(bench::Pace::kPauseAfterPicture));
  std::printf("threads_cpu_ms_per_picture=%.4f\n", 1000.0 * perPicture(bestThreads));
  std::printf("threads_consumer_cpu_ms_per_picture=%.4f (the stand-in consumer, not in the ratio)\n",
              1000.0 * (bestThreads.processCpu - bestThreads.decodeCpu) / static_cast<double>(bestThreads.pictures));
  std::printf("plain_back_to_back_cpu_ms_per_picture=%.4f (against it the threads score %.3f)\n",
              1000.0 * perPicture(bestUnpaced), perPicture(bestUnpaced) / perPicture(bestThreads));
  std::printf("plain_back_to_back_pictures_per_second=%.1f (wall)\n", bestUnpacedRate);
  std::printf("threads_pictures_per_second=%.1f (wall, paced by the 1 ms pause after each picture)\n",
              bestThreadRate);
  std::printf("ratio=%.3f\n", perPicture(bestPlain) / perPicture(bestThreads));
  return 0;
}
