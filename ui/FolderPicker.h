// CFolderPicker: lets the user choose or type a folder for captures and
// recordings, offers to create a folder that does not exist and creates it
// one component at a time. Used on the GUI thread by the Browse buttons of
// the option dialogs: construct, DoModal, GetPath on IDOK.
//
// Paths are absolute local paths: "/" followed by folder names separated by
// "/", at most platform::kMaxPathBytes bytes of UTF-8.
#pragma once

#include <QString>

class QWidget;

class CFolderPicker {
 public:
  // Results of EnsureFolder and MakeFolderPath.
  static constexpr int kFolderOk = 0;
  static constexpr int kFolderInvalid = 1;
  static constexpr int kFolderNotCreated = 2;
  static constexpr int kFolderDeclined = -1;  // EnsureFolder only

  // caption and initialFolder may be null (the current directory is shown).
  CFolderPicker(const QString* caption, const QString& prompt, const QString* initialFolder,
                QWidget* parent);
  virtual ~CFolderPicker();

  // 1 (IDOK) when a path was accepted, else -1.
  virtual int DoModal();
  QString GetPath() const { return path_; }

  // Checks the path, asks whether a missing folder should be created and
  // creates it; reports an invalid path or a failed creation in a message
  // box owned by owner.
  static int EnsureFolder(const QString& path, QWidget* owner);
  // With checking set only checks the path's form; else also creates each
  // missing folder from the root down.
  static int MakeFolderPath(const QString& path, bool checking);
  static bool IsValidFolderName(const QString& name);

 private:
  class Browser;
  friend class Browser;

  QString caption_;
  bool hasCaption_ = false;
  QString prompt_;
  QString initialFolder_;
  QWidget* owner_ = nullptr;
  QString path_;
  int accepted_ = 0;
};
