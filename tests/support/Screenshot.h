// Screenshots that widget tests leave for people to look at: PNG files in the
// "screenshots" folder beside the test program, in the build folder.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <vector>

namespace testsupport {

inline QString ScreenshotPath(const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
  QDir().mkpath(folder);
  return folder + "/" + name + ".png";
}

inline bool SaveScreenshot(const QImage& image, const QString& name) {
  return image.save(ScreenshotPath(name), "PNG");
}

// Pictures side by side (or one below the other), with a gap, on a grey ground.
inline QImage Montage(const std::vector<QImage>& pictures, bool vertical = false, int gap = 6) {
  int w = 0, h = 0;
  for (const QImage& p : pictures) {
    if (vertical) {
      w = std::max(w, p.width());
      h += p.height() + gap;
    } else {
      w += p.width() + gap;
      h = std::max(h, p.height());
    }
  }
  QImage out(std::max(w + gap, 1), std::max(h + gap, 1), QImage::Format_RGB32);
  out.fill(QColor(128, 128, 128));
  QPainter painter(&out);
  int at = gap;
  for (const QImage& p : pictures) {
    painter.drawImage(vertical ? QPoint(gap, at) : QPoint(at, gap), p);
    at += (vertical ? p.height() : p.width()) + gap;
  }
  return out;
}

}  // namespace testsupport
