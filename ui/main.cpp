// dvrviewer: plays recording files and watches recorders.
#include <QApplication>

#include "ui/MainApp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("dvrviewer"));
  QApplication::setApplicationDisplayName(QStringLiteral("DVR-K720 Series viewer"));
  // Declared after app so that it is destroyed first; the result of InitInstance becomes the
  // process exit code.
  CMainApp mainApp(QApplication::arguments());
  return mainApp.InitInstance();
}
