// What the benchmarks of the video window share: 16 decoded D1 pictures of
// the fixture stream, and a 1920 x 1080 window of 16 cells drawing through
// the surfaces with labels.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

#include "player/VideoWnd.h"
#include "support/H264Reference.h"
#include "support/Streams.h"

namespace bench {

constexpr int kD1Width = 704, kD1Height = 480;

inline std::vector<std::vector<uint8_t>> D1Pictures(int channels) {
  auto units = testsupport::LoadAccessUnits("ch0_704x480.h264");
  units.resize(std::min<size_t>(units.size(), 16));
  const auto frames = testsupport::ReferenceDecode(units);
  std::vector<std::vector<uint8_t>> out;
  for (int c = 0; c < channels; ++c) {
    const auto& f = frames.at(c % frames.size());
    out.emplace_back(f.bytes.begin(), f.bytes.end());
  }
  return out;
}

inline void OpenWindow(player::CVideoWnd& wnd, int channels) {
  wnd.resize(1920, 1080);
  wnd.Create(nullptr);
  wnd.SetUseDirectDraw(false);
  wnd.SetUseDirectDraw(true);
  wnd.SetChannelCount(channels);
  wnd.EnableOverlay(true);
  if (!wnd.DirectDrawActive()) std::printf("surfaces did not set up: %s\n", wnd.LastError().c_str());
}

}  // namespace bench
