/*
 * Lets the user pick one of the machine's disks and gives back its device path. ListDisksForSelect
 * gathers the entries by trying to open each disk, and the dialog shows one line per entry, so a
 * row number is also an index into disks_. Both the OK button and a double click end in accept(),
 * which refuses a disk the user may not read.
 */
#include "ui/DiskSelectDlg.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "platform/DiskDevice.h"
#include "ui/DialogTemplate.h"

#include <cerrno>

CDiskSelectDlg::CDiskSelectDlg(const std::vector<DiskEntry>& disks, QWidget* parent)
    : QDialog(parent), disks_(disks) {
  setObjectName(QStringLiteral("DiskSelectDlg"));
  const DialogTemplate t(this, QStringLiteral("Disk Select"), 247, 101);
  list_ = t.Place(new QListWidget(this), 7, 7, 233, 69);
  list_->setObjectName(QStringLiteral("list"));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont fixed(QStringLiteral("Liberation Mono"));
  fixed.setPointSize(9);
  list_->setFont(fixed);  // the line's columns line up only in a fixed font
  for (const DiskEntry& disk : disks_) list_->addItem(ListLine(disk));
  // No row is highlighted at first, yet selected_ starts at 0, so OK without a choice takes the
  // first disk.
  list_->setCurrentRow(-1);
  auto* ok = t.Place(new QPushButton(QStringLiteral("OK"), this), 130, 80, 50, 14);
  auto* cancel = t.Place(new QPushButton(QStringLiteral("Cancel"), this), 190, 80, 50, 14);
  ok->setDefault(true);
  ok->setObjectName(QStringLiteral("ok"));
  cancel->setObjectName(QStringLiteral("cancel"));
  connect(ok, &QPushButton::clicked, this, &CDiskSelectDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CDiskSelectDlg::reject);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // A row of -1 means that nothing is current; it is ignored, so selected_ keeps the last real
    // row and stays a valid index.
    if (row >= 0 && row < static_cast<int>(disks_.size())) selected_ = row;
  });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

QString CDiskSelectDlg::ListLine(const DiskEntry& disk) {
  return QString::asprintf("DISK%d  %-10s %10lld MB", disk.number, disk.typeWord.toUtf8().constData(),
                           static_cast<long long>(disk.sizeMiB));
}

QString CDiskSelectDlg::GetSelectedPath() const {
  // With no disks, selected_ is still 0 and must not be used as an index.
  if (disks_.empty()) return QString();
  return disks_[static_cast<size_t>(selected_)].path;
}

void CDiskSelectDlg::accept() {
  if (!disks_.empty() && !disks_[static_cast<size_t>(selected_)].readable) {
    // Reading a recorder disk never needs the whole viewer to run as root.
    const QString path = disks_[static_cast<size_t>(selected_)].path;
    QMessageBox::warning(
        this, MessageBoxCaption(),
        tr("You have no permission to read %1.\n\nAsk your administrator to give your account "
           "read access to this disk (on most systems: membership of the \"disk\" group), "
           "then log in again.")
            .arg(path));
    // Returning without QDialog::accept() keeps the dialog open, so another disk can be chosen.
    return;
  }
  QDialog::accept();
}

std::vector<DiskEntry> ListDisksForSelect(const std::string& sysBlock, const std::string& devFolder) {
  std::vector<DiskEntry> out;
  const std::vector<platform::WholeDisk> disks = platform::ListWholeDisks(sysBlock, devFolder);
  for (size_t n = 0; n < disks.size(); ++n) {
    const platform::WholeDisk& disk = disks[n];
    // Skipped disks still use up their number: if the second of three has no known size, the list
    // shows DISK0 and DISK2.
    if (disk.sizeBytes == 0) continue;
    std::unique_ptr<platform::DiskDevice> device;
    const int error = platform::OpenDiskDevice(disk.path, &device);
    // A disk refused for lack of permission stays in the list, marked unreadable, so that accept()
    // can explain the problem to the user.
    if (error != 0 && error != EACCES) continue;
    DiskEntry e;
    e.number = static_cast<int>(n);
    e.path = QString::fromStdString(disk.path);
    // True when the name begins with "fd", as in "fd0"; this is tested before the removable flag,
    // which would otherwise decide the word.
    if (disk.name.rfind("fd", 0) == 0)
      e.typeWord = QStringLiteral("Floppy");
    else
      e.typeWord = disk.removable ? QStringLiteral("Removable") : QStringLiteral("Fixed");
    e.sizeMiB = static_cast<int64_t>(disk.sizeBytes / (1024 * 1024));
    e.readable = error == 0;
    out.push_back(e);
  }
  return out;
}
