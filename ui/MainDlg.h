// CMainDlg: the program's only top-level window. It holds the player, whose
// video window fills most of it, the seek bar, the volume slider, the status
// and title lines, the skinned buttons, the context menu and the language
// manager, lays them out for every size and mode, and turns buttons, menu,
// shortcuts, timers, keys and dropped files into the player's commands.
// GUI thread only. Every command arrives through OnCommand(id).
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "ui/MainRules.h"
#include "ui/SkinDialog.h"

namespace player {
class CPlayer;
}
class CLangManager;
class CPopupMenu;
class CSkinButton;
class CSkinSlider;
class CStatusPanel;
class CTransparentStatic;
class QTimer;
struct ViewerSettings;

class CMainDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kSeekBarTimer = 3;  // every 100 ms
  static constexpr int kStatusTimer = 4;   // every 300 ms

  explicit CMainDlg(QWidget* parent = nullptr);
  ~CMainDlg() override;

  // The text after the program name, quotes removed, kept as the file to open.
  void SetCommandLine(const QString& text);
  // The whole command line, program included, searched for "/IP:" and "/PORT:".
  void SetProcessCommandLine(const QString& text) { processCommandLine_ = text; }
  // Where the open-disk command looks for whole disks (tests use a tree of
  // their own).
  void SetDiskFolders(const std::string& sysBlock, const std::string& dev) {
    sysBlockFolder_ = sysBlock;
    devFolder_ = dev;
  }
  // Where the settings are read from and written to.
  void SetSettingsPath(const QString& path) { settingsPath_ = path; }

  // Builds and initialises the window (the controls, the player, the
  // settings, the first layout, the timers, the command-line file).
  bool OnInitDialog();

  // Every command of the window: buttons, the context menu, shortcuts.
  void OnCommand(int id);
  // The timer tick with its id.
  void OnTimerTick(int id);
  // Remembers a key press for the recorder (virtual-key code).
  void RememberKey(int vk) { lastKey_ = vk; }
  int LastKey() const { return lastKey_; }

  void RecalcLayout(bool initialSize, int videoWidth, int videoHeight);
  void UpdateTitle();
  void ApplyLanguageTexts();
  int OpenPath(const QString& path, bool isDisk);
  void SwitchMode(int mode);
  void UpdateStatus();
  void SendKeyboardRemote();
  // Runs the command-update rules over the controls.
  void UpdateDialogControls();
  // Whether a command is enabled and checked now, by the update rules; false
  // in *hasRule for an id without a rule.
  void CommandState(int id, bool* hasRule, bool* enabled, bool* checked) const;

  player::CPlayer& Player() { return *player_; }
  QWidget* Control(int id) const;
  QString TitleText() const;
  QString StatusText() const;
  QString StatusTimeText() const;
  int StatusIcon() const;
  bool SeekPending() const { return seekPending_ != 0; }
  int64_t SeekBarPosition() const;
  // Called by the sliders: the seek bar's or the volume slider's new position.
  void OnSliderTrack(int controlId, int64_t position);
  // The network notices: 0x2A68 notify, 0x2A69 disconnected, 0x2A6A no
  // response, 0x2A6B bad password. The live source raises the last two when
  // the recorder refuses the login or does not answer.
  static constexpr int kNetNotify = 0x2A68;
  static constexpr int kNetDisconnected = 0x2A69;
  static constexpr int kNetNoResponse = 0x2A6A;
  static constexpr int kNetBadPassword = 0x2A6B;
  void OnNetMessage(int message);
  // Dropped local files: the first opens, in player mode.
  void OnDropFiles(const QStringList& files);
  // The video window's double click changed what it shows: the split and
  // page are applied again.
  void OnVideoSplitChanged();
  // Exit paths: A saves, then closes the source; B the other way round. A
  // dialog or menu still open over the window is cancelled first, so that
  // nothing it would apply comes after the save.
  void ExitPathA();
  void ExitPathB();

 signals:
  // Raised once the window ended through one of its exit paths.
  void exited();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  void accept() override;  // Enter: the window stays
  void reject() override;  // Esc: exit path A

 private:
  void CreateControls();
  void LoadSettings();
  void SaveSettings();
  void OpenFileCommand();
  void CloseSourceCommand();
  void ConnectCommand();
  void CaptureCommand();
  void OptionsCommand();
  void AboutCommand();
  void OpenDiskCommand();
  void NetworkOptionsCommand();
  void ExportCommand();
  void AviRecordCommand();
  void LanguageCommand(int language);
  void ApplyTopmost();
  void SetSeekRange(int64_t low, int64_t high);
  void OnEngineEvent(int code);
  void EndOpenDialogs();
  void Finish();

  std::unique_ptr<player::CPlayer> player_;
  std::unique_ptr<CLangManager> lang_;
  std::unique_ptr<CPopupMenu> popup_;
  CSkinSlider* volumeSlider_ = nullptr;
  CSkinSlider* seekBar_ = nullptr;
  CStatusPanel* statusPanel_ = nullptr;
  CTransparentStatic* titleStatic_ = nullptr;
  std::map<int, CSkinButton*> buttons_;
  QTimer* seekTimer_ = nullptr;
  QTimer* statusTimer_ = nullptr;

  QString commandLine_;
  QString processCommandLine_;
  QString settingsPath_;
  std::string sysBlockFolder_ = "/sys/block";
  std::string devFolder_ = "/dev";
  QString capturePath_;
  QString aviFolder_;
  QString recorderAddress_;
  int recorderPort_ = 8841;
  int dynamicIp_ = 0;
  QString ddnsAddress_;
  int ddnsPort_ = 1800;
  QString recorderName_ = QStringLiteral("DVR000");
  int hiddenCursor_ = 1;
  int alwaysOnTop_ = 0;
  int showStatusTime_ = 0;
  QString account_;
  QString password_;  // the last login's, in memory only
  QRect videoRect_{0, 0, 640, 448};
  QRect savedWindowRect_;
  bool layoutDone_ = false;
  bool resizing_ = false;
  int resizeDx_ = 0, resizeDy_ = 0;
  bool relayoutPending_ = false;
  bool windowMaximized_ = false, windowNormal_ = true;
  mainrules::ConnectOptions connectOptions_;
  bool autoConnectPending_ = false;
  int seekPending_ = 0;
  int64_t pendingSeekPosition_ = 0;
  int64_t markIn_ = 0, markOut_ = 0;
  int exportLogEnabled_ = 0;
  int aviRecordingActive_ = 0;
  int diskSource_ = 0;
  int lastKey_ = 0;
  bool exited_ = false;
};
