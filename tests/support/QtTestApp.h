// Qt in tests: one QApplication for the whole test program (offscreen unless
// QT_QPA_PLATFORM says otherwise), and a way to act on a modal dialog or
// message box that a call under test opens with its own event loop.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>

namespace testsupport {

inline QApplication& QtApp() {
  static int argc = 1;
  static char name[] = "dvrviewer-tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's own clean-up at exit must not run after the other
  // static objects are gone.
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs action on the next modal widget that opens over `current` (null: any),
// polling from the event loop; gives up after timeoutMs by the clock. The flag
// returned turns true once the handler has acted or given up.
inline std::shared_ptr<bool> OnNextModal(std::function<void(QWidget*)> action, QWidget* current = nullptr,
                                         int timeoutMs = 20000) {
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  auto finished = std::make_shared<bool>(false);
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, finished, action, current, timeoutMs] {
    QWidget* modal = QApplication::activeModalWidget();
    const bool found = modal && modal != current;
    if (found || clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      if (found) action(modal);
      *finished = true;
    }
  });
  timer->start();
  return finished;
}

}  // namespace testsupport
