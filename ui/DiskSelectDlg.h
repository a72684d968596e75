// CDiskSelectDlg: lists the machine's whole disks and returns the device
// path of the one the user picks, for the main window to open as a recorder
// disk. The opener hands in the disks as the disk layer enumerates them.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QListWidget;

struct DiskEntry {
  int number = 0;          // n of "DISK%d": the disk's place among the whole disks
  QString path;            // "/dev/<name>"
  QString typeWord;        // "Unknown", "Removable", "Fixed" or "Floppy"
  int64_t sizeMiB = 0;
  bool readable = true;    // false when the user may not read the device
};

class CDiskSelectDlg : public QDialog {
  Q_OBJECT
 public:
  CDiskSelectDlg(const std::vector<DiskEntry>& disks, QWidget* parent = nullptr);

  // "" when no disk is listed; else the path of the selected row.
  QString GetSelectedPath() const;
  int SelectedRow() const { return selected_; }

  // The list line of one disk.
  static QString ListLine(const DiskEntry& disk);

  void accept() override;

 private:
  std::vector<DiskEntry> disks_;
  int selected_ = 0;
  QListWidget* list_;
};

// The machine's whole disks as the dialog lists them, numbered by their place
// among the whole disks: a disk that cannot be opened for another reason than
// a lack of permission, or whose size is unknown, is left out.
std::vector<DiskEntry> ListDisksForSelect(const std::string& sysBlock = "/sys/block",
                                          const std::string& devFolder = "/dev");
