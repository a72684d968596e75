// The table of skin bitmaps that the build draws (res/make_skin.py) and
// compiles into the ui library: one PNG per bitmap id.
#pragma once

#include <cstddef>

struct SkinBitmapData {
    int id;
    const unsigned char* png;
    std::size_t size;
};

extern const SkinBitmapData kSkinBitmaps[];
extern const int kSkinBitmapCount;
