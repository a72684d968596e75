#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "media/decode/ColorConvert.h"
#include "media/base/DecoderSlot.h"

using namespace media;

// Render threads of several channels may convert while a decoder is being
// constructed: the first conversions of the process race the table build.
TEST(ColorConvertThreads, FirstUseFromManyThreadsSeesBuiltTables) {
  const int w = 352, h = 240;
  std::vector<uint8_t> pic(I420PictureBytes(w, h));
  std::mt19937 rng(5);
  for (auto& b : pic) b = uint8_t(rng());

  constexpr int kThreads = 8;
  std::vector<std::vector<uint8_t>> out(kThreads, std::vector<uint8_t>(size_t(w) * h * 4));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2) BuildColorTables();
      I420ToRgb32(out[i].data(), pic.data(), w, h);
    });
  }
  for (auto& t : threads) t.join();

  std::vector<uint8_t> ref(out[0].size());
  ConvertI420(PixelLayout::Rgb32, ConvertPath::Reference, ref.data(), pic.data(), w, h);
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(out[i] == ref) << "thread " << i;
}
