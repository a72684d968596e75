/*
 * Builds the login dialog on a fixed layout and moves a LoginData through it. The constructor
 * copies the caller's data, resets the fields that must start empty and fills the controls; accept
 * checks the port and only then copies the controls back, so Data gives the user's values only
 * after acceptance. FillLoginTexts has to run on the data before the dialog is built, because the
 * labels are taken from it once.
 */
#include "ui/LoginDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/DialogTemplate.h"
#include "ui/LangManager.h"

namespace {
// Plain text keeps QLabel from reading a text from the language file as markup. The parent owns
// the label.
QLabel* CentredLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setTextFormat(Qt::PlainText);
  return label;
}
}  // namespace

CLoginDlg::CLoginDlg(const LoginData& data, QWidget* parent) : QDialog(parent), data_(data) {
  setObjectName(QStringLiteral("LoginDlg"));
  const DialogTemplate t(this, QStringLiteral("Login"), 207, 128);
  addressLabel_ = t.Place(CentredLabel(QStringLiteral("IP address:"), this), 17, 32, 44, 14);
  address_ = t.Place(new QLineEdit(this), 63, 32, 66, 14);
  portLabel_ = t.Place(CentredLabel(QStringLiteral("Port:"), this), 134, 32, 24, 14);
  port_ = t.Place(new QLineEdit(this), 160, 32, 25, 14);
  accountLabel_ = t.Place(CentredLabel(QStringLiteral("Username:"), this), 17, 50, 44, 14);
  account_ = t.Place(new QLineEdit(this), 63, 50, 66, 14);
  passwordLabel_ = t.Place(CentredLabel(QStringLiteral("Password:"), this), 17, 68, 44, 14);
  password_ = t.Place(new QLineEdit(this), 63, 68, 66, 14);
  password_->setEchoMode(QLineEdit::Password);
  auto* login = t.Place(new QPushButton(QStringLiteral("Login"), this), 47, 107, 50, 14);
  auto* cancel = t.Place(new QPushButton(QStringLiteral("Cancel"), this), 103, 107, 50, 14);
  login->setDefault(true);
  address_->setObjectName(QStringLiteral("address"));
  port_->setObjectName(QStringLiteral("port"));
  account_->setObjectName(QStringLiteral("account"));
  password_->setObjectName(QStringLiteral("password"));
  login->setObjectName(QStringLiteral("ok"));
  cancel->setObjectName(QStringLiteral("cancel"));
  // Goes to the overridden accept, so the port is checked before the dialog can close; the default
  // button takes Enter the same way.
  connect(login, &QPushButton::clicked, this, &CLoginDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CLoginDlg::reject);

  // What OnInitDialog does: the address shown is the direct address, the
  // labels come from the opener, then every member goes into its control.
  if (data_.directAddress.isEmpty()) data_.directAddress = QString::fromLatin1(kDefaultAddress);
  // Credentials the caller passed in are dropped here, before WriteControls, so they never reach
  // the fields.
  data_.account.clear();
  data_.password.clear();
  data_.useDynamicAddress = 0;
  // Replaces the texts used during layout; a LoginData without label texts gives blank labels.
  addressLabel_->setText(data_.addressLabel);
  portLabel_->setText(data_.portLabel);
  accountLabel_->setText(data_.accountLabel);
  passwordLabel_->setText(data_.passwordLabel);
  WriteControls();
}

// Runs at the end of the constructor, once data_ has its final values. A port of 0 appears as "0",
// which accept refuses.
void CLoginDlg::WriteControls() {
  address_->setText(data_.directAddress);
  port_->setText(QString::number(data_.port));
  account_->setText(data_.account);
  password_->setText(data_.password);
}

// A refused port returns before data_ is touched and before QDialog::accept, so the dialog stays
// open with the typed values. 65535 is only the upper limit, so 0 needs its own test.
void CLoginDlg::accept() {
  unsigned long long port = 0;
  if (!ParseUnsignedField(port_->text(), 65535, &port) || port == 0) {
    PromptForField(port_, tr("Please enter a port number from 1 to 65535."));
    return;
  }
  data_.directAddress = address_->text();
  data_.port = static_cast<unsigned>(port);
  data_.account = account_->text();
  data_.password = password_->text();
  QDialog::accept();
}

// Leaves the other fields alone, so the caller may set address and port before or after it.
void FillLoginTexts(const CLangManager& lang, LoginData* data) {
  data->addressLabel = lang.GetText("DesItemIpAddress");
  data->portLabel = lang.GetText("DesItemPort");
  data->accountLabel = lang.GetText("DesItemAccount");
  data->passwordLabel = lang.GetText("DesItemPwd");
}
