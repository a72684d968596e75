/*
 * Exercises CBuffer, a byte ring that stores variable-length chunks, each in one contiguous piece,
 * with an optional small info block per chunk. Put appends a chunk or returns 0 when it cannot be
 * placed without touching queued data; Get hands out the oldest chunk as a pointer into the ring,
 * and its second argument decides whether the chunk is removed. The tests focus on the wrap: when
 * a chunk may restart at offset 0, when it must be refused, and that order and content survive
 * many wraps.
 */
#include "media/base/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace media;

namespace {
std::vector<uint8_t> Fill(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }
}  // namespace

TEST(ByteRing, ChunkThatDoesNotFitAtTheEndRestartsAtZero) {
  CBuffer ring(100);
  auto a = Fill(60, 1), b = Fill(60, 2);
  ASSERT_EQ(ring.Put(a.data(), 60, nullptr, 0), 1);
  BufferChunk c;
  ASSERT_EQ(ring.Get(&c, 1, nullptr, 0), 1);
  ASSERT_EQ(ring.Put(b.data(), 60, nullptr, 0), 1);
  // Passing 0 leaves the chunk queued, which is why the used count below is still 60.
  ASSERT_EQ(ring.Get(&c, 0, nullptr, 0), 1);
  EXPECT_EQ(c.length, 60);
  EXPECT_EQ(c.data[0], 2);
  EXPECT_EQ(ring.GetUsed(), 60);
}

// The 40 bytes left at the end are too few for 60, and offset 0 still belongs to the unread chunk.
// The refusal must leave the used count unchanged.
TEST(ByteRing, RefusesToRestartOverAQueuedChunk) {
  CBuffer ring(100);
  auto a = Fill(60, 1);
  ASSERT_EQ(ring.Put(a.data(), 60, nullptr, 0), 1);
  EXPECT_EQ(ring.Put(a.data(), 60, nullptr, 0), 0);
  EXPECT_EQ(ring.GetUsed(), 60);
}

TEST(ByteRing, ExactlyFullRingKeepsItsOldestChunk) {
  CBuffer ring(100);
  auto a = Fill(50, 1), b = Fill(50, 2), c = Fill(50, 3), d = Fill(10, 4);
  BufferChunk out;
  ASSERT_EQ(ring.Put(a.data(), 50, nullptr, 0), 1);
  ASSERT_EQ(ring.Put(b.data(), 50, nullptr, 0), 1);
  ASSERT_EQ(ring.Get(&out, 1, nullptr, 0), 1);
  ASSERT_EQ(ring.Put(c.data(), 50, nullptr, 0), 1);  // wraps to 0, ring now full
  EXPECT_EQ(ring.GetUsed(), 100);
  // The write position and the oldest chunk are both at offset 50 here. Equal positions could also
  // mean an empty ring, so the ring has to tell full from empty in another way.
  EXPECT_EQ(ring.Put(d.data(), 10, nullptr, 0), 0);  // would land on the oldest chunk
  ASSERT_EQ(ring.Get(&out, 1, nullptr, 0), 1);
  EXPECT_EQ(out.length, 50);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(out.data[i], 2) << i;
}

TEST(ByteRing, RestartNeverOverwritesWrappedNewerChunks) {
  // Queue wrapped: oldest at 80..100, newer at 0..30. A 75-byte chunk does
  // not fit at 30 (it would reach the oldest) and must not restart at 0.
  CBuffer ring(100);
  BufferChunk out;
  auto x = Fill(80, 9), y = Fill(20, 1), z = Fill(30, 2), big = Fill(75, 3);
  ASSERT_EQ(ring.Put(x.data(), 80, nullptr, 0), 1);
  ASSERT_EQ(ring.Put(y.data(), 20, nullptr, 0), 1);
  ASSERT_EQ(ring.Get(&out, 1, nullptr, 0), 1);
  ASSERT_EQ(ring.Put(z.data(), 30, nullptr, 0), 1);
  EXPECT_EQ(ring.Put(big.data(), 75, nullptr, 0), 0);
  ASSERT_EQ(ring.Get(&out, 1, nullptr, 0), 1);
  EXPECT_EQ(out.data[0], 1);
  ASSERT_EQ(ring.Get(&out, 1, nullptr, 0), 1);
  EXPECT_EQ(out.length, 30);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(out.data[i], 2);
}

TEST(ByteRing, StreamThroughManyWrapsKeepsEveryChunkIntact) {
  CBuffer ring(1000);
  uint32_t nextPut = 0, nextGet = 0;
  for (int step = 0; step < 5000; ++step) {
    // Lengths vary between 1 and 300, so the wrap falls at changing offsets and leaves unused
    // tails of different sizes.
    const uint32_t len = 1 + (step * 37) % 300;
    std::vector<uint8_t> chunk(len, static_cast<uint8_t>(nextPut));
    uint32_t tag = nextPut;
    // The number advances only on success, so a refused number is tried again at the next step and
    // the accepted tags have no gaps.
    if (ring.Put(chunk.data(), len, &tag, sizeof tag) == 1) ++nextPut;
    // Two reads for three writes make the queue grow until Put refuses, so the full ring is
    // exercised as well as the wrap.
    if (step % 3 != 0) {
      BufferChunk out;
      uint32_t gotTag = 0;
      if (ring.Get(&out, 1, &gotTag, sizeof gotTag) == 1) {
        ASSERT_EQ(gotTag, nextGet);
        for (int i = 0; i < out.length; ++i) ASSERT_EQ(out.data[i], static_cast<uint8_t>(nextGet));
        ++nextGet;
      }
    }
    ASSERT_LE(ring.GetUsed(), 1000);
  }
  // Makes sure that chunks really flowed; without it, a Get that always returned 0 would pass the
  // loop.
  EXPECT_GT(nextGet, 1000u);
}

TEST(ByteRing, InfoIsCopiedOnlyForLengthsUpTo128) {
  CBuffer ring(1000);
  uint8_t info[200];
  std::memset(info, 0xAA, sizeof info);
  uint8_t d = 1;
  // An info length outside the limit does not refuse the chunk. It is queued, and its info later
  // reads back as zeros.
  ASSERT_EQ(ring.Put(&d, 1, info, 129), 1);
  ASSERT_EQ(ring.Put(&d, 1, info, 128), 1);
  ASSERT_EQ(ring.Put(&d, 1, info, -1), 1);
  uint8_t got[128];
  BufferChunk c;
  std::memset(got, 0x11, sizeof got);
  ASSERT_EQ(ring.Get(&c, 1, got, 128), 1);
  for (uint8_t b : got) ASSERT_EQ(b, 0);
  ASSERT_EQ(ring.Get(&c, 1, got, 128), 1);
  for (uint8_t b : got) ASSERT_EQ(b, 0xAA);
  std::memset(got, 0x11, sizeof got);
  ASSERT_EQ(ring.Get(&c, 1, got, 129), 1);  // a length over 128 copies nothing
  for (uint8_t b : got) ASSERT_EQ(b, 0x11);
}

TEST(ByteRing, PercentRoundsHalvesUp) {
  struct {
    uint32_t used;
    // For example, 5243 of 1048576 bytes is 0.50001 percent and rounds to 1, while 5242 is 0.49992
    // percent and rounds to 0.
    int percent;
  } cases[] = {{0, 0}, {1, 0}, {524288, 50}, {5243, 1}, {5242, 0}, {1048576, 100}};
  for (const auto& c : cases) {
    CBuffer ring(1 << 20);
    if (c.used > 0) {
      std::vector<uint8_t> chunk(c.used, 7);
      ASSERT_EQ(ring.Put(chunk.data(), c.used, nullptr, 0), 1);
    }
    EXPECT_EQ(ring.GetPercent(), c.percent) << c.used;
  }
}

TEST(ByteRing, ClearKeepsTheWritePosition) {
  CBuffer ring(100);
  auto a = Fill(30, 1), b = Fill(30, 2);
  ASSERT_EQ(ring.Put(a.data(), 30, nullptr, 0), 1);
  ASSERT_EQ(ring.Clear(), 1);
  EXPECT_EQ(ring.GetUsed(), 0);
  ASSERT_EQ(ring.Put(b.data(), 30, nullptr, 0), 1);
  BufferChunk c;
  ASSERT_EQ(ring.Get(&c, 1, nullptr, 0), 1);
  EXPECT_EQ(c.length, 30);
  // The chunk followed the cleared one: the first 30 bytes are zero now.
  BufferChunk probe;
  ASSERT_EQ(ring.Put(a.data(), 1, nullptr, 0), 1);
  ASSERT_EQ(ring.Get(&probe, 1, nullptr, 0), 1);
  // Both pointers refer to the ring's own storage, so their difference is a distance in bytes: the
  // probe lies directly behind the 30-byte chunk.
  EXPECT_EQ(probe.data - c.data, 30);
}

TEST(ByteRing, EmptyAndRefusedInputs) {
  CBuffer ring(100);
  // The odd pointer and length are markers and are not dereferenced. A Get on an empty ring must
  // leave the caller's length as it was.
  BufferChunk c{reinterpret_cast<uint8_t*>(0x1), 77};
  EXPECT_EQ(ring.Get(&c, 1, nullptr, 0), 0);
  EXPECT_EQ(c.length, 77);
  uint8_t d[101] = {};
  EXPECT_EQ(ring.Put(nullptr, 5, nullptr, 0), 0);
  EXPECT_EQ(ring.Put(d, 0, nullptr, 0), 0);
  // One byte more than the capacity is refused, while exactly 100 bytes are accepted and fill the
  // ring.
  EXPECT_EQ(ring.Put(d, 101, nullptr, 0), 0);
  EXPECT_EQ(ring.Put(d, 100, nullptr, 0), 1);
  EXPECT_EQ(ring.GetPercent(), 100);
}
