// CMainApp: the application object. It builds the main window, hands it the
// command line and runs it until one of its exit paths.
#pragma once

#include <QStringList>

class CMainApp {
 public:
  // arguments: the program's arguments, program name first.
  explicit CMainApp(const QStringList& arguments) : arguments_(arguments) {}
  // Runs the whole program; 0 when it ends.
  int InitInstance();

 private:
  QStringList arguments_;
};
