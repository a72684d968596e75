// The plain reference that the CPU benchmarks measure against: each channel's
// access units through plain libavcodec calls, one single-threaded low-delay
// context per channel, every channel on a thread of its own, timed in the CPU
// seconds of those threads.
//
// Decoding at a pace costs libavcodec itself more a picture than decoding
// back to back: a context that slept for 40 ms finds its reference pictures
// and tables out of the caches. So the reference decodes at the pace that
// what it stands for has: back to back, pausing 1 ms after each picture as
// the decoder threads do, or each unit at its time in 1x playback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "BenchChild.h"

namespace bench {

enum class Pace {
  kBackToBack,         // every unit as soon as the last one is decoded
  kPauseAfterPicture,  // 1 ms of sleep after each picture
  kPlayback,           // each unit at its time from the start of the run
};

inline const char* PaceName(Pace pace) {
  switch (pace) {
    case Pace::kBackToBack: return "back to back";
    case Pace::kPauseAfterPicture: return "1 ms pause after each picture";
    case Pace::kPlayback: return "at the 1x playback pace";
  }
  return "";
}

struct PlainUnit {
  const uint8_t* data = nullptr;
  int size = 0;
  double dueSeconds = 0;  // from the start of the run, for Pace::kPlayback
};

struct PlainChannel {
  std::vector<PlainUnit> units;
  // Work done on each picture, on the channel's thread and in its CPU time
  // (the index is the unit's); empty for none.
  std::function<void(const AVFrame&, size_t)> onPicture;
};

struct PlainResult {
  double cpu = 0;   // summed thread CPU seconds
  double wall = 0;  // seconds from the start to the last thread's end
  size_t pictures = 0;
};

inline PlainResult PlainDecode(const std::vector<PlainChannel>& channels, Pace pace) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  std::atomic<size_t> pictures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> cpu(channels.size(), 0.0);
  std::chrono::steady_clock::time_point start;  // written before go is set
  std::vector<std::thread> threads;
  for (size_t i = 0; i < channels.size(); ++i) {
    threads.emplace_back([&, i] {
      const PlainChannel& channel = channels[i];
      AVCodecContext* ctx = avcodec_alloc_context3(codec);
      ctx->thread_count = 1;
      ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
      avcodec_open2(ctx, codec, nullptr);
      AVPacket* packet = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      size_t n = 0;
      for (size_t u = 0; u < channel.units.size(); ++u) {
        const PlainUnit& unit = channel.units[u];
        if (pace == Pace::kPlayback)
          std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(unit.dueSeconds)));
        packet->data = const_cast<uint8_t*>(unit.data);
        packet->size = unit.size;
        if (avcodec_send_packet(ctx, packet) != 0) continue;
        while (avcodec_receive_frame(ctx, frame) == 0) {
          ++n;
          if (channel.onPicture) channel.onPicture(*frame, u);
          av_frame_unref(frame);
          if (pace == Pace::kPauseAfterPicture) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      cpu[i] = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
      pictures.fetch_add(n);
      av_frame_free(&frame);
      av_packet_free(&packet);
      avcodec_free_context(&ctx);
    });
  }
  while (ready.load() < static_cast<int>(threads.size())) std::this_thread::yield();
  start = std::chrono::steady_clock::now();
  go.store(true);
  for (auto& t : threads) t.join();
  PlainResult result;
  result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (double c : cpu) result.cpu += c;
  result.pictures = pictures.load();
  return result;
}

}  // namespace bench
