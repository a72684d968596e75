// COptionsDlg: edits the general settings. The main window fills an
// OptionsData (current settings and the language texts), runs the dialog and
// applies the data only after IDOK.
#pragma once

#include <QDialog>
#include <QString>

class CLangManager;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

struct OptionsData {
  int alwaysOnTop = 0;
  int showTime = 0;
  QString captureFolder = QStringLiteral("/tmp");
  int repeat = 0;
  QString timeFormat = QStringLiteral("%Y/%m/%d %H:%M:%S");  // carried, no control shows it
  int useDirectDraw = 0;
  int useCodec = 0;
  QString aviFolder = QStringLiteral("/tmp");
  // Texts, from the language manager.
  QString title, generalGroup, showTimeCaption, alwaysOnTopCaption, captureGroup, repeatCaption,
      browse, ok, cancel, directDrawCaption, codecCaption, aviGroup;
  int recorderType = 7;
};

class COptionsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit COptionsDlg(const OptionsData& data, QWidget* parent = nullptr);
  OptionsData Data() const { return data_; }

  void accept() override;

 private:
  void WriteControls();
  void ReadControls();
  void Browse(QString* folder);

  OptionsData data_;
  QCheckBox* alwaysOnTop_;
  QCheckBox* showTime_;
  QCheckBox* repeat_;
  QCheckBox* directDraw_;
  QCheckBox* codec_;
  QLineEdit* captureFolder_;
  QLineEdit* aviFolder_;
  QGroupBox* generalGroup_;
  QGroupBox* captureGroup_;
  QGroupBox* aviGroup_;
  QPushButton* captureBrowse_;
  QPushButton* aviBrowse_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

// The folder picker's caption and prompt used by every Browse button.
QString FindFolderCaption();
QString SelectFolderPrompt();

// The twelve texts of the options dialog from the language manager.
void FillOptionsTexts(const CLangManager& lang, OptionsData* data);
