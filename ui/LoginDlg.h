// CLoginDlg: asks for the recorder's address, port, account and password
// before the main window connects. The main window fills a LoginData, runs
// the dialog and, on IDOK, takes the data back and connects with it. The
// dialog touches neither the player nor the settings.
#pragma once

#include <QDialog>
#include <QString>

class CLangManager;
class QLineEdit;
class QLabel;

struct LoginData {
  QString directAddress;   // the recorder address shown; read back after OK
  unsigned port = 0;       // 1-65535 after OK
  QString account;         // empty every time the dialog opens
  QString password;        // likewise; masked, never stored
  QString dynamicAddress;  // carried through, never shown
  int useDynamicAddress = 0;
  QString addressLabel, portLabel, accountLabel, passwordLabel;
};

class CLoginDlg : public QDialog {
  Q_OBJECT
 public:
  // A private LAN address, for a dialog opened with no address.
  static constexpr const char* kDefaultAddress = "192.168.1.100";

  explicit CLoginDlg(const LoginData& data, QWidget* parent = nullptr);
  // What the dialog holds; after IDOK the values the user confirmed.
  LoginData Data() const { return data_; }

  void accept() override;

 private:
  void WriteControls();

  LoginData data_;
  QLabel* addressLabel_;
  QLabel* portLabel_;
  QLabel* accountLabel_;
  QLabel* passwordLabel_;
  QLineEdit* address_;
  QLineEdit* port_;
  QLineEdit* account_;
  QLineEdit* password_;
};

// The four label texts of the login dialog from the language manager.
void FillLoginTexts(const CLangManager& lang, LoginData* data);
