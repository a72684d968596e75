// Where each channel goes in the video window: the grid of a split, the pages
// of a channel count, the cells of a drawing area, and the channel masks of a
// page. Pure functions; the window (player/VideoWnd.h) holds the state.
#pragma once

#include <cstdint>

#include "player/DisplayTypes.h"

namespace player {

constexpr int kMaxChannels = 16;

// Cells per row and column: 1 for split 1, 2 for 2-4, 3 for 5-9, 4 for 10-16.
int GridSide(int split);

// Channels that paging counts: a count of 9 stands for eight channels.
inline int PagedChannels(int channelCount) { return channelCount == 9 ? 8 : channelCount; }

// Pages that paging steps through; at least 1.
int PageCount(int split, int channelCount);

// Fills the cells of an area of width x height and which channels lie on
// `page`. A 9-cell page of 10 to 16 channels holds 8 of them and leaves its
// last cell empty. Cells of channels at or beyond channelCount keep the
// rectangles of their grid positions but are never visible.
void ComputeLayout(int width, int height, int split, int page, int channelCount, Rect cells[kMaxChannels],
                   bool visible[kMaxChannels]);

// The channels of a page sent to the recorder: the n bits from n x page on,
// n being split (9 counts as 8). Bits at 16 or beyond are never set, so a page
// past the channels gives 0 rather than a shift past the word.
uint32_t PageChannelMask(int split, int page);

// The page that shows the lowest channel of a source's video mask in split 1:
// that channel, when it is below channelCount; else -1 (the mask names no
// channel the source has, and the caller shows all channels on page 0).
int PageFromVideoMask(uint32_t videoMask, int channelCount);

}  // namespace player
