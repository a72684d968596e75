#include "ui/MainApp.h"

#include "ui/MainDlg.h"

int CMainApp::InitInstance() {
  CMainDlg window;
  // The command line is the arguments joined by single spaces.
  window.SetCommandLine(arguments_.mid(1).join(QLatin1Char(' ')));
  window.SetProcessCommandLine(arguments_.join(QLatin1Char(' ')));
  window.OnInitDialog();
  window.exec();
  return 0;
}
