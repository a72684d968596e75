// What the video window's tests share: the application object, pictures with
// a colour of their own per channel, and readings of the screen image.
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "player/DisplayTypes.h"
#include "support/H264Reference.h"
#include "support/Streams.h"

namespace windowtest {

inline QApplication* App() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// A picture of one colour.
inline std::vector<uint8_t> SolidI420(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  std::fill(p.begin(), p.begin() + static_cast<size_t>(w) * h, y);
  std::fill(p.begin() + static_cast<size_t>(w) * h, p.begin() + static_cast<size_t>(w) * h * 5 / 4, u);
  std::fill(p.begin() + static_cast<size_t>(w) * h * 5 / 4, p.end(), v);
  return p;
}

// A distinct, saturated chroma per channel (Cb, Cr), all far from grey.
inline std::pair<uint8_t, uint8_t> ChannelChroma(int channel) {
  static const uint8_t kCb[16] = {40, 200, 40, 200, 90, 160, 60, 220, 30, 128, 128, 220, 180, 70, 110, 30};
  static const uint8_t kCr[16] = {40, 40, 200, 200, 220, 30, 128, 128, 100, 30, 220, 170, 220, 60, 30, 160};
  return {kCb[channel], kCr[channel]};
}

// The first picture of a fixture stream with its chroma planes replaced by the
// channel's colour, so each cell shows the stream's detail in its own hue.
inline std::vector<uint8_t> TintedFixturePicture(const std::string& stream, int channel, int* w, int* h) {
  static std::vector<testsupport::I420Frame> cache[5];
  static const char* names[5] = {"ch0_352x240.h264", "ch1_352x240.h264", "ch2_352x240.h264", "ch3_352x240.h264",
                                 "ch0_704x480.h264"};
  int which = 0;
  for (int i = 0; i < 5; ++i)
    if (stream == names[i]) which = i;
  if (cache[which].empty()) {
    auto units = testsupport::LoadAccessUnits(names[which]);
    units.resize(1);
    cache[which] = testsupport::ReferenceDecode(units);
  }
  const testsupport::I420Frame& f = cache[which].at(0);
  *w = f.width;
  *h = f.height;
  std::vector<uint8_t> p(f.bytes.begin(), f.bytes.end());
  const size_t luma = static_cast<size_t>(f.width) * f.height;
  const auto [cb, cr] = ChannelChroma(channel);
  std::fill(p.begin() + luma, p.begin() + luma * 5 / 4, cb);
  std::fill(p.begin() + luma * 5 / 4, p.end(), cr);
  return p;
}

struct Mean {
  double r = 0, g = 0, b = 0;
};

// The mean colour of a rectangle of the image.
inline Mean MeanColour(const QImage& img, const player::Rect& r) {
  Mean m;
  int n = 0;
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, img.height()); ++y) {
    for (int x = std::max(r.left, 0); x < std::min(r.right, img.width()); ++x) {
      const QRgb px = img.pixel(x, y);
      m.r += qRed(px), m.g += qGreen(px), m.b += qBlue(px);
      ++n;
    }
  }
  if (n > 0) m.r /= n, m.g /= n, m.b /= n;
  return m;
}

// The inner part of a cell, away from its label and edges.
inline player::Rect Inner(const player::Rect& c) {
  const int mx = c.Width() / 5, my = c.Height() / 4;
  return {c.left + mx, c.top + my, c.right - mx, c.bottom - my};
}

// Into the folder of the test program (the build's tests folder), whatever
// the working directory.
inline void SaveScreenshot(const QImage& img, const std::string& name) {
  img.save(QCoreApplication::applicationDirPath() + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace windowtest
