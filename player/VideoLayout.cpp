/*
 * Turns a split, a page and a channel count into cell rectangles, visibility and channel masks by
 * integer arithmetic alone, with no state kept between calls.
 */
#include "player/VideoLayout.h"

#include <algorithm>

namespace player {

int GridSide(int split) {
  int e = 1;
  while (e * e < split) ++e;
  return e;
}

int PageCount(int split, int channelCount) {
  if (split < 1) return 1;
  const int m = PagedChannels(channelCount);
  return std::max(1, (split + m - 1) / split);
}

void ComputeLayout(int width, int height, int split, int page, int channelCount, Rect cells[kMaxChannels],
                   bool visible[kMaxChannels]) {
  split = std::clamp(split, 1, kMaxChannels);
  const int e = GridSide(split);
  const int cw = width / e, rw = width % e;
  const int ch = height / e, rh = height % e;
  const int n = (split == 9 && channelCount > 9) ? 8 : split;
  for (int i = 0; i < kMaxChannels; ++i) {
    const int k = i % n;
    const int c = k % e, r = k / e;
    Rect& cell = cells[i];
    // The first rw columns are one pixel wider, so the cells fill the area without gaps: width 100
    // in three columns gives 0-34, 34-67 and 67-100.
    cell.left = c * cw + std::min(c, rw);
    cell.right = cell.left + cw + (c < rw ? 1 : 0);
    cell.top = r * ch + std::min(r, rh);
    cell.bottom = cell.top + ch + (r < rh ? 1 : 0);
    visible[i] = i < channelCount && i / n == page;
  }
}

uint32_t PageChannelMask(int split, int page) {
  const int n = split == 9 ? 8 : split;
  if (n <= 0 || page < 0) return 0;
  // The 64-bit product keeps a huge page number from overflowing. Split 9 with page 1 gives first
  // = 8 and the mask 0xFF00.
  const int64_t first = static_cast<int64_t>(n) * page;
  if (first >= kMaxChannels) return 0;
  const uint64_t bits = n >= 32 ? 0xFFFFFFFFull : ((uint64_t{1} << n) - 1);
  return static_cast<uint32_t>((bits << first) & 0xFFFF);
}

int PageFromVideoMask(uint32_t videoMask, int channelCount) {
  for (int i = 0; i < kMaxChannels; ++i)
    if (videoMask & (1u << i)) return i < channelCount ? i : -1;
  return -1;
}

}  // namespace player
