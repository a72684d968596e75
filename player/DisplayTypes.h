// Small value types that the player layer and the interface above it share:
// colours in the 0x00BBGGRR layout the settings store, rectangles whose right
// and bottom edges are exclusive, and a broken-down calendar time.
#pragma once

#include <cstdint>

namespace player {

// 0x00BBGGRR: red in the low byte.
using COLORREF = uint32_t;

constexpr uint32_t ColorRed(COLORREF c) { return c & 0xFF; }
constexpr uint32_t ColorGreen(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr uint32_t ColorBlue(COLORREF c) { return (c >> 16) & 0xFF; }
// The same colour as 0x00RRGGBB (red and blue bytes exchanged).
constexpr uint32_t ColorToRgb(COLORREF c) { return ColorRed(c) << 16 | ColorGreen(c) << 8 | ColorBlue(c); }

// Right and bottom are one past the last column and row.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool Intersects(const Rect& o) const {
    return !Empty() && !o.Empty() && left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
  bool operator==(const Rect&) const = default;
};

// The smallest rectangle holding both; an empty one adds nothing.
inline Rect Union(const Rect& a, const Rect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top, a.right > b.right ? a.right : b.right,
          a.bottom > b.bottom ? a.bottom : b.bottom};
}

// A calendar time; wYear 0 means "no time".
struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;  // 0 Sunday
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
  bool operator==(const SystemTime&) const = default;
};

}  // namespace player
