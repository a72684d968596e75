// The steady render pass allocates no picture-sized memory: buffers are
// sized once by the pictures shown and grow only when a picture size does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "WindowFixture.h"
#include "player/VideoWnd.h"

namespace {
// Replaces the program's global new and delete so that blocks of at least 64 KB are counted while
// the flag is set, then runs the render pass for 16 channels with and without surfaces. Two
// uncounted passes let the buffers reach their sizes; ten counted ones must add none.
std::atomic<bool> counting{false};
std::atomic<int> largeAllocations{0};
// The smallest picture here, 352 x 240 in I420, is 126720 bytes, so picture buffers lie above the
// limit.
constexpr size_t kLarge = 64 * 1024;

void* Allocate(size_t size) {
  if (counting.load(std::memory_order_relaxed) && size >= kLarge) largeAllocations.fetch_add(1);
  // malloc(0) may return null, which would look like a failure; one byte avoids that.
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// Counts for itself, since Allocate throws where this form must return null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed) && size >= kLarge) largeAllocations.fetch_add(1);
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed) && size >= kLarge) largeAllocations.fetch_add(1);
  return std::malloc(size ? size : 1);
}
// Each form of new takes its block from malloc, so each form of delete must use free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using namespace player;
using namespace windowtest;

TEST(RenderPassMemory, SteadyPassesAllocateNoPictureBuffers) {
  App();
  std::vector<std::vector<uint8_t>> pictures;
  for (int c = 0; c < 16; ++c) {
    const auto [cb, cr] = ChannelChroma(c);
    // D1 and CIF channels side by side: the shared channel surface follows both.
    pictures.push_back(c % 2 ? SolidI420(352, 240, 100, cb, cr) : SolidI420(704, 480, 100, cb, cr));
  }
  SystemTime t;
  t.wYear = 2016, t.wMonth = 6, t.wDay = 3;
  for (bool surfaces : {true, false}) {
    CVideoWnd wnd;
    wnd.resize(1280, 720);
    wnd.Create(nullptr);
    wnd.SetUseDirectDraw(false);
    if (surfaces) wnd.SetUseDirectDraw(true);
    ASSERT_TRUE(wnd.SetChannelCount(16));
    ASSERT_EQ(wnd.DirectDrawActive(), surfaces);
    wnd.EnableOverlay(true);
    auto pass = [&] {
      for (int c = 0; c < 16; ++c) {
        t.wSecond = static_cast<uint16_t>(c);
        wnd.ShowFrame(c, &t, pictures[c].data(), c % 2 ? 352 : 704, c % 2 ? 240 : 480);
      }
    };
    pass();
    pass();
    counting = true;
    for (int i = 0; i < 10; ++i) pass();
    counting = false;
    // exchange also clears the count for the second mode.
    EXPECT_EQ(largeAllocations.exchange(0), 0) << (surfaces ? "surfaces" : "gdi");
  }
}
