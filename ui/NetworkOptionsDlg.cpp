/*
 * Builds the network settings dialog in code and moves values between its controls and a private
 * copy of the caller's data. The constructor creates the controls and WriteControls fills them
 * from data_; accept checks the numbers and copies everything back before closing. Browse writes
 * its folder to data_ at once, so the caller should take Data() only when the dialog was accepted.
 */
#include "ui/NetworkOptionsDlg.h"

#include <limits>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/File.h"
#include "ui/DialogTemplate.h"
#include "ui/FolderPicker.h"
#include "ui/OptionsDlg.h"

// The data is copied into data_, so the caller's object is never changed. Child widgets belong to
// the dialog through their parent pointer.
CNetworkOptionsDlg::CNetworkOptionsDlg(const NetworkOptionsData& data, QWidget* parent)
    : QDialog(parent), data_(data) {
  setObjectName(QStringLiteral("NetworkOptionsDlg"));
  const DialogTemplate t(this, QStringLiteral("Network Options"), 269, 205);
  // Group boxes are created before the controls they frame, because Qt stacks later siblings on
  // top.
  t.Place(new QGroupBox(QStringLiteral("General"), this), 7, 7, 253, 65);
  t.Place(new QGroupBox(QStringLiteral("Path for recording file"), this), 7, 78, 253, 43);
  t.Place(new QGroupBox(QStringLiteral("Mouse Remote Control"), this), 5, 124, 255, 55);
  alwaysOnTop_ = t.Place(new QCheckBox(QStringLiteral("Always on top"), this), 20, 23, 110, 10);
  autoReconnect_ = t.Place(new QCheckBox(QStringLiteral("Auto Reconnection (&C)"), this), 20, 38, 220, 10);
  // Shown as the template has it; nothing reads or writes it here.
  t.Place(new QCheckBox(QStringLiteral("Repeat playback (&R)"), this), 20, 53, 100, 10)
      ->setObjectName(QStringLiteral("repeat"));
  directDraw_ = t.Place(new QCheckBox(QStringLiteral("Use DirectDraw"), this), 138, 23, 117, 10);
  auto* timeoutLabel = t.Place(new QLabel(QStringLiteral("Connection Timeout:"), this), 129, 53, 66, 10);
  timeoutLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  timeout_ = t.Place(new QLineEdit(this), 205, 53, 26, 12);
  t.Place(new QLabel(QStringLiteral("sec"), this), 235, 53, 13, 10);
  dynamicAddress_ = t.Place(new QLineEdit(this), 54, 93, 64, 14);
  dynamicPort_ = t.Place(new QLineEdit(this), 171, 93, 31, 14);
  // These two lie on the same strip as the recording folder field, x 54 to 118 and 171 to 202
  // against 18 to 201, so they must stay hidden. They still carry their values from WriteControls
  // to accept.
  dynamicAddress_->hide();
  dynamicPort_->hide();
  recordingFolder_ = t.Place(new QLineEdit(this), 18, 93, 183, 14);
  recordingFolder_->setMaxLength(static_cast<int>(platform::kMaxPathBytes));
  auto* browse = t.Place(new QPushButton(QStringLiteral("Browse..."), this), 209, 93, 40, 14);
  mouseMode_ = new QButtonGroup(this);
  const char* modes[] = {"Disable", "Enable && Hidden cusor on DVR side",
                         "Enable && Display cusor on DVR side"};
  // The button id equals the mouseRemoteMode value, which WriteControls and accept both rely on. A
  // doubled ampersand in the text shows as one; a single one would mark a shortcut key.
  for (int i = 0; i < 3; ++i) {
    auto* radio = t.Place(new QRadioButton(QString::fromLatin1(modes[i]), this), 20, 137 + 13 * i,
                          i == 2 ? 230 : 225, 10);
    radio->setObjectName(QStringLiteral("mouseMode%1").arg(i));
    mouseMode_->addButton(radio, i);
  }
  auto* ok = t.Place(new QPushButton(QStringLiteral("OK"), this), 150, 185, 50, 14);
  auto* cancel = t.Place(new QPushButton(QStringLiteral("Cancel"), this), 207, 185, 50, 14);
  ok->setDefault(true);

  alwaysOnTop_->setObjectName(QStringLiteral("alwaysOnTop"));
  autoReconnect_->setObjectName(QStringLiteral("autoReconnect"));
  directDraw_->setObjectName(QStringLiteral("directDraw"));
  timeout_->setObjectName(QStringLiteral("timeout"));
  recordingFolder_->setObjectName(QStringLiteral("recordingFolder"));
  browse->setObjectName(QStringLiteral("browse"));
  ok->setObjectName(QStringLiteral("ok"));
  cancel->setObjectName(QStringLiteral("cancel"));

  connect(ok, &QPushButton::clicked, this, &CNetworkOptionsDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CNetworkOptionsDlg::reject);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString caption = FindFolderCaption();
    CFolderPicker picker(&caption, SelectFolderPrompt(), &data_.recordingFolder, this);
    // Any result but 1 returns before the folder is assigned and the controls are rewritten.
    if (picker.DoModal() != 1) return;
    data_.recordingFolder = picker.GetPath();
    // Refreshes every control from data_, not just the folder, so check boxes changed but not yet
    // accepted go back to their stored state.
    WriteControls();
  });
  // WriteControls never sets this field, and accept parses it, so it needs a number from the
  // start.
  timeout_->setText(QStringLiteral("0"));
  WriteControls();
}

void CNetworkOptionsDlg::WriteControls() {
  alwaysOnTop_->setChecked(data_.alwaysOnTop != 0);
  directDraw_->setChecked(data_.useDirectDraw != 0);
  autoReconnect_->setChecked(data_.autoReconnect != 0);
  dynamicAddress_->setText(data_.dynamicServiceAddress);
  dynamicPort_->setText(QString::number(data_.dynamicServicePort));
  recordingFolder_->setText(data_.recordingFolder);
  // A stored mode outside 0 to 2 selects button 0, so button(mode) always finds a radio button;
  // data_ itself keeps the old value until accept.
  const int mode = data_.mouseRemoteMode >= 0 && data_.mouseRemoteMode <= 2 ? data_.mouseRemoteMode : 0;
  mouseMode_->button(mode)->setChecked(true);
}

// Both numbers are parsed before data_ is touched, so a bad entry leaves the data as it was and
// the dialog open.
void CNetworkOptionsDlg::accept() {
  // The limit is that of 32 bits, so the cast to unsigned long below loses nothing even where that
  // type has 32 bits.
  constexpr unsigned long long kMaxULong = std::numeric_limits<uint32_t>::max();
  unsigned long long port = 0;
  if (!ParseUnsignedField(dynamicPort_->text(), kMaxULong, &port)) {
    PromptForField(dynamicPort_, tr("Please enter a positive whole number."));
    return;
  }
  unsigned long long timeout = 0;
  if (!ParseUnsignedField(timeout_->text(), kMaxULong, &timeout)) {
    PromptForField(timeout_, tr("Please enter a positive whole number."));
    return;
  }
  // The timeout is only checked: nothing keeps it.
  data_.alwaysOnTop = alwaysOnTop_->isChecked() ? 1 : 0;
  data_.useDirectDraw = directDraw_->isChecked() ? 1 : 0;
  data_.autoReconnect = autoReconnect_->isChecked() ? 1 : 0;
  data_.dynamicServiceAddress = dynamicAddress_->text();
  data_.dynamicServicePort = static_cast<unsigned long>(port);
  data_.recordingFolder = recordingFolder_->text();
  // checkedId is -1 when no button is checked, which is stored as 0.
  data_.mouseRemoteMode = mouseMode_->checkedId() < 0 ? 0 : mouseMode_->checkedId();
  QDialog::accept();
}
