// CNetworkOptionsDlg: edits the settings of the network side. Filled by the
// main window from a NetworkOptionsData, applied by it after IDOK.
#pragma once

#include <QDialog>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QLineEdit;

struct NetworkOptionsData {
  int alwaysOnTop = 0;
  int useDirectDraw = 0;
  int autoReconnect = 0;
  QString dynamicServiceAddress;        // carried through, never shown
  unsigned long dynamicServicePort = 0;  // likewise
  QString recordingFolder;
  // 0 disabled, 1 enabled with the recorder's cursor hidden, 2 shown.
  int mouseRemoteMode = 0;
};

class CNetworkOptionsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CNetworkOptionsDlg(const NetworkOptionsData& data, QWidget* parent = nullptr);
  NetworkOptionsData Data() const { return data_; }

  void accept() override;

 private:
  void WriteControls();

  NetworkOptionsData data_;
  QCheckBox* alwaysOnTop_;
  QCheckBox* autoReconnect_;
  QCheckBox* directDraw_;
  QLineEdit* timeout_;
  QLineEdit* dynamicAddress_;
  QLineEdit* dynamicPort_;
  QLineEdit* recordingFolder_;
  QButtonGroup* mouseMode_;
};
