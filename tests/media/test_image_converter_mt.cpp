// One converter shared by threads (the recorder's writer and a still capture
// may meet on it): every result is the one a lone caller gets.
#include "media/write/QmImageConverter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/Streams.h"
#include "support/TempDir.h"

using namespace media;
using namespace testsupport;

TEST(ImageConverterThreads, SharedConverterGivesTheLoneResults) {
  constexpr int kW = 176, kH = 144;
  std::vector<Bytes> pictures(4);
  for (int t = 0; t < 4; ++t) {
    pictures[t].resize(kW * 3 * kH);
    // Each thread gets its own brightness offset, so if two calls mixed up their buffers the
    // result would not match the expected bytes.
    for (size_t i = 0; i < pictures[t].size(); ++i) pictures[t][i] = static_cast<uint8_t>((i / 3 + t * 50) & 0xFF);
  }
  CQmImageConverter conv;
  std::vector<Bytes> expected(4);
  for (int t = 0; t < 4; ++t) {
    // Encoded one after another before any thread starts; these are the results the threads are
    // held to.
    ASSERT_GT(conv.EncodeJpeg(expected[t], static_cast<int>(pictures[t].size()), pictures[t].data(), 0, kW, kH), 0);
  }
  TempDir dir;
  // Each thread counts only in its own element, and the counts are read after the join, so no lock
  // is needed.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop goes on changing it; everything else
    // outlives the threads.
    threads.emplace_back([&, t] {
      const std::string path = dir.File("t" + std::to_string(t) + ".bmp");
      for (int i = 0; i < 20; ++i) {
        Bytes jpeg;
        conv.EncodeJpeg(jpeg, static_cast<int>(pictures[t].size()), pictures[t].data(), 0, kW, kH);
        if (jpeg != expected[t]) ++bad[t];
        if (conv.SaveBmp(path, pictures[t].data(), 24, 0, kW, kH, static_cast<int>(pictures[t].size())) != 1) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(bad[t], 0) << t;
    const Bytes file = ReadFileBytes(dir.File("t" + std::to_string(t) + ".bmp"));
    // Rows of 176 * 3 = 528 bytes need no padding, so the file has 54 + 76032 bytes.
    ASSERT_EQ(file.size(), 54 + pictures[t].size());
    EXPECT_TRUE(std::equal(pictures[t].begin(), pictures[t].end(), file.begin() + 54));
  }
}
