/*
 * Runs the viewer's main window: it turns clicks, menu picks, shortcuts, drops and timer ticks
 * into calls on the player, and shows the player's state in its controls. Nearly all user actions
 * meet in OnCommand, while CommandState decides which commands are enabled or checked, for buttons
 * and popup menu alike. Two timers poll the player, move the seek bar, refresh the status line and
 * carry out work that event handlers left as flags, such as a pending layout, recorder key or
 * automatic connection. Construct the window, hand it the command lines, call OnInitDialog and
 * then exec. Both exit paths save the settings and end in Finish.
 */
#include "ui/MainDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QIcon>
#include <QWindow>
#include <QPixmap>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QGridLayout>

#include "media/base/EngineTypes.h"
#include "platform/WorkerMessageBox.h"
#include "player/Player.h"
#include "ui/CommandIds.h"
#include "ui/DialogTemplate.h"
#include "ui/DiskSelectDlg.h"
#include "ui/LangManager.h"
#include "ui/LoginDlg.h"
#include "ui/NetworkOptionsDlg.h"
#include "ui/OptionsDlg.h"
#include "ui/PopupMenu.h"
#include "ui/Settings.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinButton.h"
#include "ui/SkinSlider.h"
#include "ui/StatusPanel.h"

using namespace media;
using player::CPlayer;
using player::StreamFormat;

namespace {

constexpr const char* kCaption = "DVR-K720 Series viewer";
// The title line inside the window shows this while the player has no source path; kCaption is
// what the window manager gets, and it does not change with the source.
constexpr const char* kProductTitle = "DVR-K720 Series viewer 15.9.11.7";
constexpr const char* kVersion = "15.9.11.7";

// The skinned buttons: control, bitmap strip, whether it has a mask column,
// tool-tip key, in the order their skins are set.
struct ButtonSkin {
  int control;
  int bitmap;
  bool mask;
  const char* tip;
};
// Each row makes a button in CreateControls and is read again by ApplyLanguageTexts for its skin
// and tip. A row alone shows nothing: the button stays hidden until ComputeLayout places it.
// Bitmaps may be shared, as 245 is by three controls, but a control id must appear once, since
// buttons_ is keyed by it.
constexpr ButtonSkin kButtonSkins[] = {
    {cmd::kMinimize, 261, false, "DesMinimize"},   {cmd::kClose, 264, false, "PopExit"},
    {cmd::kModePlayer, 359, true, "DesPlayer"},    {cmd::kModeViewer, 360, true, "DesViewer"},
    {cmd::kOpenFile, 281, true, "DesOpen"},        {cmd::kPlay, 200, true, "PopPlay"},
    {cmd::kPause, 227, true, "PopPause"},          {cmd::kFastReverse, 230, true, "PopPlayFR"},
    {cmd::kFastForward, 231, true, "PopPlayFF"},   {cmd::kPlayReverse, 282, true, "PopPlayR"},
    {cmd::kStepForward, 236, true, "PopPlayStepF"}, {cmd::kStepBackward, 237, true, "PopPlayStepR"},
    {cmd::kAviRecord, 374, true, "DesSaveAVI"},    {cmd::kCapture, 242, true, "DesCapture"},
    {cmd::kMute, 371, true, "DesMuteOnOff"},       {cmd::kSplit1, 300, true, "PopScSplit1"},
    {cmd::kSplit4, 245, true, "PopScSplit4"},      {cmd::kSplit9, 248, true, "PopScSplit9"},
    {cmd::kSplit16Mode, 251, true, "PopScSplit16"}, {cmd::kConnect, 306, true, "DesConnect"},
    {cmd::kDvrPlay, 237, true, "DvrKeyPlay"},      {cmd::kDvrPause, 227, true, "DvrKeyPause"},
    {cmd::kDvrFastForward, 231, true, "DvrKeyPlayFF"}, {cmd::kDvrFastReverse, 230, true, "DvrKeyPlayFR"},
    {cmd::kDvrStop, 326, true, "DvrKeyStop"},      {cmd::kDvrRecord, 316, true, "DvrKeyRec"},
    {cmd::kDvrChannel1, 308, true, "DvrKeyCh1"},   {cmd::kDvrChannel2, 309, true, "DvrKeyCh2"},
    {cmd::kDvrChannel3, 310, true, "DvrKeyCh3"},   {cmd::kDvrChannel4, 311, true, "DvrKeyCh4"},
    {cmd::kDvrChannel5, 364, true, "DvrKeyCh5"},   {cmd::kDvrChannel6, 365, true, "DvrKeyCh6"},
    {cmd::kDvrChannel7, 366, true, "DvrKeyCh7"},   {cmd::kDvrChannel8, 367, true, "DvrKeyCh8"},
    {cmd::kDvrChannel9, 368, true, "DvrKeyCh9"},   {cmd::kDvrAllChannels, 245, true, "DvrKeyChAll"},
    {cmd::kDvrSequence, 369, true, "DvrKeySeq"},   {cmd::kDvrSplit4, 245, true, "DvrKeySplit4"},
    {cmd::kDvrMenu, 312, true, "DvrKeyMenu"},      {cmd::kDvrUp, 313, true, "DvrKeyUp"},
    {cmd::kDvrDown, 314, true, "DvrKeyDown"},      {cmd::kDvrSelect, 315, true, "DvrKeySelect"},
};

// Recorder keys of the buttons that no layout row shows.
const std::map<int, int>& RecorderButtonKeys() {
  // OnCommand looks in this map only after its switch has found no case, so an id that gets a case
  // there no longer sends its key from here.
  static const std::map<int, int> keys = {
      {cmd::kDvrChannel1, 1},  {cmd::kDvrChannel2, 2},  {cmd::kDvrChannel3, 3},
      {cmd::kDvrChannel4, 4},  {cmd::kDvrChannel5, 21}, {cmd::kDvrChannel6, 22},
      {cmd::kDvrChannel7, 23}, {cmd::kDvrChannel8, 24}, {cmd::kDvrChannel9, 25},
      {cmd::kDvrAllChannels, 132}, {cmd::kDvrMenu, 12}, {cmd::kDvrSequence, 15},
      {cmd::kDvrSplit4, 15},   {cmd::kDvrUp, 13},       {cmd::kDvrDown, 14},
      {cmd::kDvrSelect, 15},
  };
  return keys;
}

// Recorder play commands for the recorder's transport buttons.
constexpr int kDvrPlayStop = 0, kDvrPlayForward = 1, kDvrPlayReverse = 4, kDvrPlayStep = 5;

}  // namespace

// player_ and popup_ must exist before the body runs, because CreateControls connects to the popup
// and the body connects to the player's video window. The defaults taken here stand until
// OnInitDialog loads the settings file.
CMainDlg::CMainDlg(QWidget* parent)
    : CSkinDialog(parent),
      player_(std::make_unique<CPlayer>()),
      lang_(std::make_unique<CLangManager>()),
      popup_(std::make_unique<CPopupMenu>()) {
  setObjectName(QStringLiteral("MainDlg"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAcceptDrops(true);
  setMouseTracking(true);  // the resize cursor over the grip corner
  const ViewerSettings defaults = DefaultSettings();
  capturePath_ = defaults.capturePath;
  aviFolder_ = defaults.aviFolder;
  recorderAddress_ = defaults.recorderAddress;
  ddnsAddress_ = defaults.ddnsAddress;
  CreateControls();
  // The video window's double click: the split is applied again in full.
  connect(player_->GetVideoWnd(), &player::CVideoWnd::splitChanged, this, &CMainDlg::OnVideoSplitChanged);
  // The live source's notices arrive on its threads; the box is shown on
  // this window's thread once the call that met them has returned.
  player_->SetNetworkNoticeHook([this](media::CQmNetParser::Notice notice) {
    // The notice is reduced to a plain number on the calling thread, so the queued call carries
    // nothing that belongs to the source. LoginRefused asks for the wrong-password text, any other
    // notice for the no-response text.
    const int message = notice == media::CQmNetParser::Notice::LoginRefused ? kNetBadPassword : kNetNoResponse;
    QMetaObject::invokeMethod(this, [this, message] { OnNetMessage(message); }, Qt::QueuedConnection);
  });
  // Boxes that the engine's threads raise (a finished export, say) belong to
  // this window, so that none can open behind it.
  platform::SetWorkerMessageBoxSink([this](const platform::WorkerMessage& m) {
    // The texts are copied out before queueing, since m is a reference to the caller's message
    // while the box opens later, on the window's thread.
    const QString text = QString::fromStdString(m.text), caption = QString::fromStdString(m.caption);
    QMetaObject::invokeMethod(
        this, [this, text, caption] { QMessageBox::information(this, caption, text); }, Qt::QueuedConnection);
  });
}

CMainDlg::~CMainDlg() {
  // The sink and the event filter both lead back into this object, so they go first, while its
  // members are still whole. A message that an engine thread raises while the player shuts down
  // then no longer finds this window as its target.
  platform::SetWorkerMessageBoxSink({});
  qApp->removeEventFilter(this);
  if (popup_) popup_->Destroy();
  // The player stops its engine threads and output before the window's
  // controls go.
  player_.reset();
}

// Has to be called before OnInitDialog, which opens the stored path as its last step in showing a
// source. An empty text leaves what was stored before.
void CMainDlg::SetCommandLine(const QString& text) {
  if (text.isEmpty()) return;
  commandLine_ = mainrules::StoredCommandLine(text);
}

// Makes the widgets and wires them up, but leaves the buttons hidden and the timers stopped;
// RecalcLayout and OnInitDialog see to those. The widgets are children of the window, so Qt
// deletes them and the pointers kept here, including those in buttons_, own nothing.
void CMainDlg::CreateControls() {
  volumeSlider_ = new CSkinSlider(this, cmd::kVolumeSlider);
  volumeSlider_->setObjectName(QStringLiteral("volume"));
  seekBar_ = new CSkinSlider(this, cmd::kSeekBar);
  seekBar_->setObjectName(QStringLiteral("seekBar"));
  titleStatic_ = new CTransparentStatic(this);
  titleStatic_->setObjectName(QStringLiteral("title"));
  statusPanel_ = new CStatusPanel(this);
  statusPanel_->setObjectName(QStringLiteral("status"));
  // The icon has no row in kButtonSkins, so it gets neither a skin nor a tip from there, and it
  // answers a double click instead of a single one.
  auto* icon = new CSkinButton(this);
  buttons_[cmd::kIcon] = icon;
  for (const ButtonSkin& skin : kButtonSkins) {
    // The mute button is a check box: it shows whether the sound is muted.
    auto* button = new CSkinButton(this, skin.control == cmd::kMute ? CSkinButton::kCheckBox
                                                                    : CSkinButton::kPushButton);
    button->setObjectName(QStringLiteral("button%1").arg(skin.control));
    button->setFocusPolicy(Qt::NoFocus);
    button->hide();
    // The id is copied so that each lambda holds its own number and does not refer to the loop's
    // row.
    const int id = skin.control;
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    buttons_[id] = button;
  }
  icon->setObjectName(QStringLiteral("button%1").arg(cmd::kIcon));
  icon->setFocusPolicy(Qt::NoFocus);
  icon->hide();
  connect(icon, &CSkinButton::DoubleClicked, this, [this] { OnCommand(cmd::kIcon); });
  // The sliders never take the keyboard focus: Esc, Enter and the recorder's
  // keys stay the window's. Hover and end-of-track change nothing.
  seekBar_->setFocusPolicy(Qt::NoFocus);
  volumeSlider_->setFocusPolicy(Qt::NoFocus);
  for (CSkinSlider* slider : {seekBar_, volumeSlider_})
    connect(slider, &CSkinSlider::Track, this,
            [this](int controlId, int position) { OnSliderTrack(controlId, position); });
  connect(popup_.get(), &CPopupMenu::Command, this, [this](int id) { OnCommand(id); });
  // The menu asks for its states at the moment it opens, through the same rules as the buttons. An
  // item without a rule gets a default CommandUpdate, with neither field set here.
  connect(popup_.get(), &CPopupMenu::PopupOpening, this, [this](QMenu* menu) {
    ApplyCommandUpdates(menu, [this](int id) {
      bool hasRule = false, enabled = true, checked = false;
      CommandState(id, &hasRule, &enabled, &checked);
      CommandUpdate update;
      if (hasRule) {
        update.enabled = enabled;
        update.checked = checked;
      }
      return update;
    });
  });

  // Shortcuts act only while the main window itself is active, never inside
  // a dialog of the program.
  struct Accel {
    QKeySequence keys;
    int id;
  } accels[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_C), cmd::kCloseFile},
      {QKeySequence(Qt::CTRL | Qt::Key_F), cmd::kNormalSize},
      {QKeySequence(Qt::CTRL | Qt::Key_N), cmd::kStepForward},
      {QKeySequence(Qt::CTRL | Qt::Key_O), cmd::kOpenFile},
      {QKeySequence(Qt::CTRL | Qt::Key_V), cmd::kStepBackward},
      {QKeySequence(Qt::CTRL | Qt::Key_P), cmd::kPause},
      {QKeySequence(Qt::Key_F10), cmd::kAbout},
  };
  // Ctrl+C and Ctrl+V are not clipboard keys in this window: they close the source and step one
  // picture back.
  for (const Accel& a : accels) {
    auto* shortcut = new QShortcut(a.keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    const int id = a.id;
    connect(shortcut, &QShortcut::activated, this, [this, id] { OnCommand(id); });
  }
  // Starting the timers is left to OnInitDialog, because a tick uses the player's state and may
  // lay out the window.
  seekTimer_ = new QTimer(this);
  statusTimer_ = new QTimer(this);
  connect(seekTimer_, &QTimer::timeout, this, [this] { OnTimerTick(kSeekBarTimer); });
  connect(statusTimer_, &QTimer::timeout, this, [this] { OnTimerTick(kStatusTimer); });
}

// Gives nullptr for an id that has no widget, which RecalcLayout relies on to skip it. It searches
// with find because operator[] would add an empty entry, which a const method cannot do.
QWidget* CMainDlg::Control(int id) const {
  switch (id) {
    case cmd::kVolumeSlider: return volumeSlider_;
    case cmd::kSeekBar: return seekBar_;
    case cmd::kStatusLine: return statusPanel_;
    case cmd::kTitleLine: return titleStatic_;
    default: {
      auto it = buttons_.find(id);
      return it == buttons_.end() ? nullptr : it->second;
    }
  }
}

// Sets skins as well as tips. The recording button is looked at separately, so that changing the
// language during a recording keeps its stop picture 376 and stop text and does not fall back to
// the table's 374. Every id used here was put into buttons_ by CreateControls.
void CMainDlg::ApplyLanguageTexts() {
  for (const ButtonSkin& skin : kButtonSkins) {
    CSkinButton* button = buttons_[skin.control];
    button->LoadBitmaps(skin.control == cmd::kAviRecord && aviRecordingActive_ ? 376 : skin.bitmap, 0,
                        0, 0, skin.mask ? 1 : 0);
    const char* tip = skin.tip;
    if (skin.control == cmd::kAviRecord && aviRecordingActive_) tip = "DesStopAVI";
    button->SetTooltipText(lang_->GetText(tip));
  }
}

// Brings the window up in dependency order: texts and skins, the player, the settings, the first
// layout, the timers, and then a source from the command line. It runs before the window's event
// loop, so ticks come only after it has returned.
bool CMainDlg::OnInitDialog() {
  // The language starts as English on each run, as the settings hold none. The result needs no
  // check: without a language file GetText answers from the built-in tables.
  lang_->Load(CLangManager::kLanguageEnglish);
  popup_->SetLanguage(lang_.get());
  ApplyLanguageTexts();
  SetDragAnywhere(1);
  SetBackground(363);
  ApplyLanguageTexts();
  seekBar_->SetChannelBitmap(215, 216, false, 0, 0, 0);
  seekBar_->SetThumbBitmap(218, 217, true, 0xFF00FF, 0, 0);
  seekBar_->SetStretchChannel(true);
  // An empty range stands for having no source; OpenPath sets the real one.
  seekBar_->SetRange(0, 0);
  volumeSlider_->SetChannelBitmap(277, 276, true, 0xFF00FF, 0, 0);
  volumeSlider_->SetThumbBitmap(275, 278, true, 0xFF00FF, 0, 0);
  volumeSlider_->SetMargins(4, 1, 4, 0);
  volumeSlider_->SetRange(0, 65535);
  volumeSlider_->SetTooltipText(QStringLiteral("Volume"));
  setWindowTitle(QString::fromLatin1(kCaption));
  const QImage icon = LoadSkinBitmap(128);
  if (!icon.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  UpdateDialogControls();
  statusPanel_->SetBitmapId(320);  // the status icons

  StreamFormat format{4, 5, 4, 8000, 4};
  player_->Create(this, QRect(0, 0, videoRect_.width(), videoRect_.height()), format);
  player_->SetSelectedMarkBitmap(32903);
  player_->SetUnselectedMarkBitmap(32904);
  player_->SetOsdFont(16, 0, 500, 0, QStringLiteral("Arial"));
  player_->SetOsdTextColor(0x80FFFF);
  player_->SetOsdOutlineColor(0);
  LoadSettings();
  // LoadSettings has just given the volume to the player, so the slider is set from there. The
  // other way round, it would show the volume from before the settings.
  volumeSlider_->SetPos(player_->GetVolume());
  UpdateTitle();
  SetCornerSize(12, 12);
  // The size passed in is the one videoRect_ already holds, so the window is built around that
  // video size and centred. The values are passed by copy, which matters because RecalcLayout
  // overwrites videoRect_.
  RecalcLayout(true, videoRect_.width(), videoRect_.height());
  // In milliseconds: the seek bar follows ten times a second, the status line about three times.
  seekTimer_->start(100);
  statusTimer_->start(300);
  SwitchMode(mainrules::kModePlayer);
  // Comes after SwitchMode, so that the source opens into a window whose mode, split and layout
  // are already set.
  if (!commandLine_.isEmpty()) OpenPath(commandLine_, false);
  qApp->installEventFilter(this);
  // The options are only noted here. The first timer tick does the connecting, when the window's
  // loop is running and can carry the login dialog.
  connectOptions_ = mainrules::ParseConnectOptions(processCommandLine_);
  autoConnectPending_ = connectOptions_.autoConnect;
  return true;
}

// The counterpart of SaveSettings: a setting must appear in both, or it is read and then written
// back with its default. Settings that the player uses live in the player alone, without a second
// copy in the window. An empty settingsPath_ means the usual settings file.
void CMainDlg::LoadSettings() {
  const ViewerSettings s = LoadSettingsFile(settingsPath_.isEmpty() ? SettingsFilePath() : settingsPath_);
  aviFolder_ = s.aviFolder;
  capturePath_ = s.capturePath;
  alwaysOnTop_ = s.alwaysOnTop;
  showStatusTime_ = s.showStatusTime;
  player_->SetShowTime(0);  // this recorder type never draws the time on the video
  player_->SetRepeat(s.repeat);
  player_->SetTimeFormat(s.timeFormat);
  player_->SetVolume(s.volume);
  player_->SetMute(s.mute);
  recorderAddress_ = s.recorderAddress;
  recorderPort_ = s.recorderPort;
  dynamicIp_ = s.dynamicIp;
  player_->SetUseDirectDraw(s.useDirectDraw);
  player_->SetAutoReconnect(s.autoReconnect);
  ddnsAddress_ = s.ddnsAddress;
  ddnsPort_ = s.ddnsPort;
  recorderName_ = s.recorderName;
  hiddenCursor_ = s.hiddenCursor;
  player_->SetDefaultCodec(s.defaultCodec);
}

// Starts from a fresh ViewerSettings and not from the file's contents, so a field not assigned
// here is written with its default. It reads several values from player_, which must therefore
// still exist.
void CMainDlg::SaveSettings() {
  ViewerSettings s;
  s.capturePath = capturePath_;
  s.aviFolder = aviFolder_;
  s.alwaysOnTop = alwaysOnTop_;
  s.showStatusTime = showStatusTime_;
  s.repeat = player_->GetRepeat();
  s.timeFormat = player_->GetTimeFormat();
  s.volume = player_->GetVolume();
  s.mute = player_->GetMute();
  s.recorderAddress = recorderAddress_;
  s.recorderPort = recorderPort_;
  s.dynamicIp = dynamicIp_;
  s.useDirectDraw = player_->GetUseDirectDraw();
  s.autoReconnect = player_->GetAutoReconnect();
  s.ddnsAddress = ddnsAddress_;
  s.ddnsPort = ddnsPort_;
  s.recorderName = recorderName_;
  s.hiddenCursor = hiddenCursor_;
  s.defaultCodec = player_->GetDefaultCodec();
  SaveSettingsFile(settingsPath_.isEmpty() ? SettingsFilePath() : settingsPath_, s);
}

void CMainDlg::ApplyTopmost() {
  const bool top = alwaysOnTop_ != 0;
  // Once the window exists its flags change on the window itself: changing a
  // widget's flags hides it, which would end the window's modal loop.
  if (QWindow* window = windowHandle()) {
    if (window->flags().testFlag(Qt::WindowStaysOnTopHint) != top) window->setFlag(Qt::WindowStaysOnTopHint, top);
    return;
  }
  // Without a native window there is nothing on the screen to hide, so the flag can be set on the
  // widget and is taken up when the window is created.
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) setWindowFlag(Qt::WindowStaysOnTopHint, top);
}

// With initialSize set, the window takes its size from the video size given and is centred on the
// primary screen. Otherwise the two sizes are ignored and the controls are laid out for the
// window's present size. Which controls show depends on the player's mode, so that has to be set
// before the call.
void CMainDlg::RecalcLayout(bool initialSize, int videoWidth, int videoHeight) {
  int w = width(), h = height();
  if (initialSize) {
    const QSize size = mainrules::WindowSizeForVideo(videoWidth, videoHeight);
    w = size.width();
    h = size.height();
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                          : QRect(0, 0, 1920, 1080);
    // A window 800 wide on a screen 1920 wide starts at (1920 - 800) / 2 = 560. The rest of the
    // method goes on with w and h and does not ask the window again, so it does not depend on the
    // new size having taken effect.
    setGeometry((screen.width() - w) / 2, (screen.height() - h) / 2, w, h);
  }
  const QRect video = mainrules::VideoRect(w, h);
  // Only the size is kept, with the origin at 0,0; the video window below gets the real position.
  // CommandState compares this size to check the fixed-size menu items.
  videoRect_ = QRect(0, 0, video.width(), video.height());
  ApplyTopmost();
  if (QWidget* videoWnd = player_->GetVideoWnd()) videoWnd->setGeometry(video);
  // The title line reaches from its place to just before the minimise button.
  titleStatic_->resize(qMax(0, w - 608 + 560 - 22 - 4), qMax(titleStatic_->height(), 18));
  // The width set above comes to w - 74, so 726 for a window 800 wide. A window narrower than 74
  // gives 0, not a negative width.
  titleStatic_->show();
  for (const mainrules::Placement& p : mainrules::ComputeLayout(w, h, player_->GetMode())) {
    // An untouched control keeps its place and visibility from the layout before, which is
    // different from being hidden.
    if (!p.touched) continue;
    QWidget* control = Control(p.control);
    if (!control) continue;
    if (!p.visible) {
      control->hide();
      continue;
    }
    // The status line takes both position and size from the layout and the seek bar its width but
    // not its height. All other controls are only moved and keep the size they have.
    if (p.control == cmd::kStatusLine)
      control->setGeometry(QRect(p.pos, p.size));
    else if (p.control == cmd::kSeekBar)
      control->setGeometry(p.pos.x(), p.pos.y(), p.size.width(), control->height());
    else
      control->move(p.pos);
    control->show();
  }
  update();
  if (initialSize) savedWindowRect_ = geometry();
  // From here on resizeEvent may ask for a new layout; size changes before the first one ask for
  // nothing.
  layoutDone_ = true;
}

void CMainDlg::UpdateTitle() {
  const QString path = QString::fromStdString(player_->GetSourcePath());
  titleStatic_->setText(path.isEmpty() ? QString::fromLatin1(kProductTitle) : path);
}

QString CMainDlg::TitleText() const { return titleStatic_->text(); }

void CMainDlg::SetSeekRange(int64_t low, int64_t high) { seekBar_->SetRange(low, high); }

int64_t CMainDlg::SeekBarPosition() const { return seekBar_->GetPos(); }

// Sets the mode in the player and in the status panel together. The rest of the window reads it
// back from either one, so changing just one would split them. The player's mode must be set
// before RecalcLayout, which picks the controls by it. The view also returns to the first page of
// four pictures.
void CMainDlg::SwitchMode(int mode) {
  player_->SetMode(mode, -1);
  statusPanel_->SetLayout(mode);
  UpdateTitle();
  player_->SetSplit(4, 0);
  RecalcLayout(false, 0, 0);
}

// Closes the open source first and then opens the new one. The result is 1 whether or not that
// worked; player_->IsOpen() tells. The seek bar's unit depends on the source: blocks of 65536
// bytes for a disk, so 1 GiB gives a range of 0 to 16384, and play time for a file.
int CMainDlg::OpenPath(const QString& path, bool isDisk) {
  if (player_->IsOpen()) CloseSourceCommand();
  // The log flag is handed over before the source opens, which is why CommandState offers the
  // switch only while nothing is open.
  player_->SetExportFrameLog(exportLogEnabled_);
  player_->OpenSource(path, isDisk ? 1 : 0);
  lastKey_ = 0;  // a key typed before this source was opened is not for it
  // A held seek position and the export marks refer to the source that was open before and would
  // point at the wrong place in this one.
  seekPending_ = 0;
  markIn_ = markOut_ = 0;
  // Set only when the disk really opened, since this flag makes OnSliderTrack and OnTimerTick
  // treat seek bar positions as blocks and not as times.
  diskSource_ = isDisk && player_->IsOpen() ? 1 : 0;
  if (diskSource_)
    SetSeekRange(0, static_cast<int64_t>(player_->GetSourceSize() / 65536));
  else if (player_->GetSourceSize() > 1)
    SetSeekRange(player_->GetStartTime(), player_->GetEndTime());
  else
    SetSeekRange(0, 0);
  UpdateTitle();
  update();
  return 1;
}

// Switching to the mode the window is already in keeps that mode but resets split and layout. The
// layout also puts the mode's controls back, whatever was shown or hidden in between.
void CMainDlg::CloseSourceCommand() {
  player_->CloseSource();
  SwitchMode(statusPanel_->Layout());
  player_->SetSplit(4, 0);
  SetSeekRange(0, 0);
  diskSource_ = 0;
  UpdateTitle();
  update();
}

// The common entry for buttons, popup menu, shortcuts, the icon and the exit signals. It does not
// ask CommandState, whose answers disable buttons and menu items but not shortcuts, so a command
// must cope with being called while it is not available. An id known neither to the switch nor to
// the recorder key map does nothing.
void CMainDlg::OnCommand(int id) {
  switch (id) {
    case cmd::kOk: return;  // Enter never closes the window
    case cmd::kCancel:
    case cmd::kExit: ExitPathA(); return;
    case cmd::kClose:
    case cmd::kIcon: ExitPathB(); return;
    case cmd::kAbout: AboutCommand(); return;
    case cmd::kCapture: CaptureCommand(); return;
    case cmd::kMinimize: showMinimized(); return;
    case cmd::kSplit1: player_->SetSplitMode(11); return;
    case cmd::kSplit4: player_->SetSplitMode(12); return;
    case cmd::kSplit9: player_->SetSplitMode(13); return;
    case cmd::kSplit16Mode: player_->SetSplitMode(14); return;
    case cmd::kSplit4NextPage: player_->SetSplit(4, -1); return;
    case cmd::kSplit9NextPage: player_->SetSplit(9, -1); return;
    case cmd::kSplit16: player_->SetSplit(16, 0); return;
    // The switch concerns the time in the status line; the time on the video stays off either way.
    case cmd::kShowTime:
      showStatusTime_ = showStatusTime_ ? 0 : 1;
      player_->SetShowTime(0);
      return;
    case cmd::kNormalSize:
      showNormal();
      windowNormal_ = true;
      windowMaximized_ = false;
      return;
    case cmd::kMaximize:
      savedWindowRect_ = geometry();
      showMaximized();
      windowMaximized_ = true;
      windowNormal_ = false;
      return;
    // These are sizes of the video area, from which RecalcLayout works out the window's size.
    case cmd::kSize640x448: RecalcLayout(true, 640, 448); return;
    case cmd::kSize640x544: RecalcLayout(true, 640, 544); return;
    case cmd::kAlwaysOnTop:
      alwaysOnTop_ = alwaysOnTop_ ? 0 : 1;
      ApplyTopmost();
      return;
    case cmd::kOpenFile: OpenFileCommand(); return;
    case cmd::kCloseFile: CloseSourceCommand(); return;
    // Clearing seekPending_ lets the seek bar follow the player again. After a drag, OnTimerTick
    // holds it at the chosen position until one of these play commands comes.
    case cmd::kPlay: player_->Play(); seekPending_ = 0; return;
    case cmd::kPlayReverse: player_->PlayReverse(); seekPending_ = 0; return;
    case cmd::kPause: player_->Pause(); seekPending_ = 0; return;
    case cmd::kFastForward: player_->CycleFastForward(); seekPending_ = 0; return;
    case cmd::kFastReverse: player_->CycleFastReverse(); seekPending_ = 0; return;
    case cmd::kStepForward: player_->StepForward(); seekPending_ = 0; return;
    case cmd::kStepBackward: player_->StepBackward(); seekPending_ = 0; return;
    case cmd::kMute: player_->SetMute(player_->GetMute() ? 0 : 1); return;
    case cmd::kOptions: OptionsCommand(); return;
    case cmd::kConnect: ConnectCommand(); return;
    case cmd::kDvrPause: player_->SendDvrPlayCommand(kDvrPlayStep, 255, 0); return;
    case cmd::kDvrFastReverse: player_->SendDvrPlayCommand(kDvrPlayReverse, 255, 0); return;
    case cmd::kDvrPlay: player_->SendDvrPlayCommand(kDvrPlayForward, 255, 0); return;
    // Sends the same command as plain play and differs only in the last argument.
    case cmd::kDvrFastForward: player_->SendDvrPlayCommand(kDvrPlayForward, 255, 1); return;
    case cmd::kDvrStop: player_->SendDvrPlayCommand(kDvrPlayStop, 255, 0); return;
    case cmd::kDvrRecord: return;
    case cmd::kOpenDisk: OpenDiskCommand(); return;
    case cmd::kExportLog: exportLogEnabled_ = exportLogEnabled_ ? 0 : 1; return;
    case cmd::kMarkIn: markIn_ = player_->GetCurrentUnit(); return;
    case cmd::kMarkOut: markOut_ = player_->GetCurrentUnit(); return;
    case cmd::kExport: ExportCommand(); return;
    case cmd::kAviRecord: AviRecordCommand(); return;
    case cmd::kNetworkOptions: NetworkOptionsCommand(); return;
    case cmd::kLanguageEnglish: LanguageCommand(CLangManager::kLanguageEnglish); return;
    case cmd::kLanguageChinese: LanguageCommand(CLangManager::kLanguageChinese); return;
    case cmd::kLanguageJapanese: LanguageCommand(CLangManager::kLanguageJapanese); return;
    case cmd::kModePlayer: SwitchMode(mainrules::kModePlayer); return;
    case cmd::kModeViewer:
      SwitchMode(mainrules::kModeNetwork);
      player_->SetSplit(4, 0);
      RecalcLayout(false, 0, 0);
      return;
    default: break;
  }
  auto key = RecorderButtonKeys().find(id);
  if (key != RecorderButtonKeys().end()) player_->SendDvrKey(key->second);
}

// Gives the state of one command to both the buttons and the popup menu. The three results are
// always written; hasRule false means that the caller should leave the control as it is.
void CMainDlg::CommandState(int id, bool* hasRule, bool* enabled, bool* checked) const {
  *hasRule = true;
  *enabled = true;
  *checked = false;
  switch (id) {
    case cmd::kCapture: case cmd::kPlay: case cmd::kPause: case cmd::kFastForward:
    case cmd::kFastReverse: case cmd::kStepForward: case cmd::kStepBackward: case cmd::kPlayReverse:
      *enabled = player_->GetPlayState() != PLAY_STATE_READY;
      return;
    // Shifting right by 0 asks for at least one channel and by 2 for at least four: 3 >> 2 is 0, 4
    // >> 2 is 1.
    case cmd::kSplit1: *enabled = (player_->GetVideoChannelCount() >> 0) != 0; return;
    case cmd::kSplit4: *enabled = (player_->GetVideoChannelCount() >> 2) != 0; return;
    case cmd::kCloseFile:
    case cmd::kDvrPause: case cmd::kDvrFastReverse: case cmd::kDvrPlay: case cmd::kDvrFastForward:
    case cmd::kDvrStop: case cmd::kDvrRecord: case cmd::kDvrUp: case cmd::kDvrDown: case cmd::kDvrSelect:
      *enabled = player_->IsOpen() != 0;
      return;
    case cmd::kMute: *checked = player_->GetMute() != 0; return;
    case cmd::kShowTime: *checked = showStatusTime_ == 1; return;
    case cmd::kAlwaysOnTop: *checked = alwaysOnTop_ == 1; return;
    case cmd::kNormalSize: *checked = windowNormal_; return;
    case cmd::kMaximize: *checked = windowMaximized_; return;
    case cmd::kSize640x448: *checked = videoRect_.size() == QSize(640, 448); return;
    case cmd::kSize640x544: *checked = videoRect_.size() == QSize(640, 544); return;
    case cmd::kExportLog:
      *checked = exportLogEnabled_ != 0;
      *enabled = player_->IsOpen() == 0;
      return;
    case cmd::kMarkIn: case cmd::kMarkOut:
      *enabled = player_->IsOpen() && player_->GetPlayState() == PLAY_STATE_PAUSE;
      return;
    // Export needs two marks that enclose something, with the span checked against the source's
    // length in blocks of 65536 bytes. ExportCommand makes the same test again before it acts.
    case cmd::kExport: {
      const int64_t units = static_cast<int64_t>(player_->GetSourceSize() / 65536);
      *enabled = mainrules::MarkSpan(markIn_, markOut_, units) > 0;
      return;
    }
    default: *hasRule = false; return;
  }
}

// Runs on every tick, so a button may lag the player by a fraction of a second. Plain push buttons
// have no check state to set; the mute button, made as a check box, does.
void CMainDlg::UpdateDialogControls() {
  for (auto& [id, button] : buttons_) {
    bool hasRule = false, enabled = true, checked = false;
    CommandState(id, &hasRule, &enabled, &checked);
    if (!hasRule) continue;
    button->setEnabled(enabled);
    if (button->GetBehaviour() != CSkinButton::kPushButton) button->SetCheck(checked ? 1 : 0);
  }
}

// Runs on the window's thread, queued there by the notice hook. A lost connection is not reported
// once the source is closed. The message box comes last because it runs its own loop, during which
// the connect button should already show its idle skin and text.
void CMainDlg::OnNetMessage(int message) {
  const char* key = nullptr;
  switch (message) {
    case kNetNotify: player_->IsOpen(); return;
    case kNetDisconnected:
      if (!player_->IsOpen()) return;
      key = "ErrDisconnectServer";
      break;
    case kNetNoResponse: key = "ErrNoResponse"; break;
    case kNetBadPassword: key = "ErrIncorrectPwd"; break;
    default: return;
  }
  CSkinButton* connectButton = buttons_[cmd::kConnect];
  connectButton->LoadBitmaps(306, 0, 0, 0, 1);
  connectButton->SetTooltipText(lang_->GetText("DesConnect"));
  connectButton->update();
  statusPanel_->update();
  QMessageBox::information(this, MessageBoxCaption(), lang_->GetText(key));
}

void CMainDlg::OnVideoSplitChanged() {
  int split = 0, page = 0;
  player_->GetSplit(&split, &page);
  player_->SetSplit(split, page);
}

// The position is a block number for a disk and a time for a file. A file is not sought again when
// it already stands at that time, but the bar is still held there until the next play command.
void CMainDlg::OnSliderTrack(int controlId, int64_t position) {
  if (controlId == cmd::kSeekBar) {
    if (diskSource_) {
      player_->SeekToPosition(position);
    } else if (position != player_->GetPlayTime()) {
      player_->SeekToTime(position);
    }
    seekPending_ = 1;
    pendingSeekPosition_ = position;
  } else if (controlId == cmd::kVolumeSlider) {
    player_->SetVolume(static_cast<int>(position));
  }
}

// Serves both timers. The two id tests pick out what belongs to one of them; the rest runs on the
// ticks of both.
void CMainDlg::OnTimerTick(int id) {
  if (autoConnectPending_) {
    // Cleared before anything else, because the ticks go on while the login dialog is open and
    // would otherwise connect again.
    autoConnectPending_ = false;
    if (statusPanel_->Layout() != mainrules::kModeNetwork) SwitchMode(mainrules::kModeNetwork);
    recorderAddress_ = connectOptions_.ip;
    recorderPort_ = mainrules::LeadingNumber(connectOptions_.port);
    // The login dialog runs its own loop: never from inside the tick.
    QMetaObject::invokeMethod(this, [this] { OnCommand(cmd::kConnect); }, Qt::QueuedConnection);
  }
  // Outside player mode the seek bar is left alone. Inside it, a position the user has chosen goes
  // before the player's own.
  if (id == kSeekBarTimer && player_->GetMode() == mainrules::kModePlayer) {
    if (seekPending_) {
      seekBar_->SetPos(pendingSeekPosition_);
    } else if (diskSource_) {
      const int64_t units = static_cast<int64_t>(player_->GetSourceSize() / 65536);
      seekBar_->SetPos(mainrules::DiskSeekPosition(player_->GetCurrentUnit(), player_->GetStartUnit(),
                                                   player_->GetEndUnit(), units));
    } else {
      seekBar_->SetPos(player_->GetPlayTime());
    }
  }
  if (id == kStatusTimer) UpdateStatus();
  // However many resize events came since the last tick, they cost one layout here.
  if (relayoutPending_) {
    relayoutPending_ = false;
    RecalcLayout(false, 0, 0);
  }
  // Without a player thread the key stays in lastKey_. OpenPath and ConnectCommand clear it for
  // that reason, so that an old key does not go to a new source.
  if (player_->HasThread()) SendKeyboardRemote();
  UpdateDialogControls();
}

// Sends the latest key and forgets it. Of two keys pressed between two ticks only the second goes
// out, and a key the recorder has no code for is dropped, since lastKey_ is cleared before the
// lookup.
void CMainDlg::SendKeyboardRemote() {
  if (lastKey_ == 0) return;
  const int vk = lastKey_;
  lastKey_ = 0;
  const int code = mainrules::RecorderKeyForVirtualKey(vk);
  if (code) player_->SendDvrKey(code);
}

void CMainDlg::UpdateStatus() {
  statusPanel_->SetLinkState(1);
  const int state = player_->GetPlayState();
  QString text;
  mainrules::StatusRow row{};
  // A state without a row leaves the text empty and the icon as it was; the speed suffix is still
  // added.
  if (mainrules::StatusForState(state, &row)) {
    text = lang_->GetText(row.key);
    statusPanel_->SetStateIcon(row.icon);
  }
  text += mainrules::SpeedSuffix(state, player_->GetSpeed());
  const QString time = mainrules::StatusTime(showStatusTime_ == 1, state,
                                             static_cast<int32_t>(player_->GetPlayTime()),
                                             player_->GetTimeZoneOffset());
  statusPanel_->SetTexts(text, time);
  // On a disk the bar counts blocks, which cannot be shown as a time, so it gets no tip.
  seekBar_->SetTooltipText(diskSource_ ? QString()
                                       : mainrules::SeekTip(state, seekBar_->GetHoverPos(),
                                                            player_->GetTimeZoneOffset()));
  volumeSlider_->SetTooltipText(mainrules::VolumeTip(static_cast<int>(volumeSlider_->GetPos())));
}

QString CMainDlg::StatusText() const { return statusPanel_->StatusText(); }
QString CMainDlg::StatusTimeText() const { return statusPanel_->TimeText(); }
int CMainDlg::StatusIcon() const { return statusPanel_->StateIcon(); }

void CMainDlg::OpenFileCommand() {
  const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                    QStringLiteral("PVF File Format (*.PVF *.pvf)"));
  if (!path.isEmpty()) OpenPath(path, false);
  // ConnectCommand hides the seek bar for a live source; this brings it back, even when the file
  // dialog was cancelled.
  seekBar_->show();
}

// The dialog works on a copy, so cancelling changes nothing. After OK the address and port are
// kept for the settings, whether or not the connection succeeds, while account and password stay
// in memory: SaveSettings writes neither.
void CMainDlg::ConnectCommand() {
  LoginData data;
  FillLoginTexts(*lang_, &data);
  // A negative port would turn into a huge number when made unsigned, -1 into 4294967295, so it is
  // shown as 0 instead.
  data.port = static_cast<unsigned>(recorderPort_ > 0 ? recorderPort_ : 0);
  data.dynamicAddress = recorderName_;
  data.directAddress = recorderAddress_;
  CLoginDlg dlg(data, this);
  if (dlg.exec() != QDialog::Accepted) return;
  const LoginData out = dlg.Data();
  recorderAddress_ = out.directAddress;
  recorderPort_ = static_cast<int>(out.port);
  account_ = out.account;
  password_ = out.password;
  if (player_->Connect(recorderAddress_, recorderPort_, account_, password_)) {
    lastKey_ = 0;
    SetSeekRange(0, 0);
    seekBar_->hide();
  }
}

// The capture folder is created even when no source is open. The name is built from the play time
// plus the source's time zone offset, so it carries the recording's local time and not the
// computer's clock. The path is shown only when the snapshot was saved.
void CMainDlg::CaptureCommand() {
  CPlayer::MakeDirectories(capturePath_ + QStringLiteral("/"));
  if (!player_->IsOpen()) return;
  const int64_t local = player_->GetPlayTime() + player_->GetTimeZoneOffset();
  const QString path = mainrules::CapturePath(capturePath_, local);
  if (player_->SaveSnapshot(path) == 1)
    QMessageBox::information(this, QStringLiteral(" "), path);
}

// Lends the dialog a copy of the settings and takes it back on OK. The changes work at once but
// reach the settings file when the window ends.
void CMainDlg::OptionsCommand() {
  OptionsData data;
  FillOptionsTexts(*lang_, &data);
  data.showTime = showStatusTime_;
  data.captureFolder = capturePath_;
  data.aviFolder = aviFolder_;
  data.alwaysOnTop = alwaysOnTop_;
  data.repeat = player_->GetRepeat();
  data.timeFormat = player_->GetTimeFormat();
  data.useDirectDraw = player_->GetUseDirectDraw();
  data.useCodec = player_->GetDefaultCodec();
  COptionsDlg dlg(data, this);
  if (dlg.exec() != QDialog::Accepted) return;
  const OptionsData out = dlg.Data();
  showStatusTime_ = out.showTime;
  player_->SetShowTime(0);
  alwaysOnTop_ = out.alwaysOnTop;
  capturePath_ = out.captureFolder;
  aviFolder_ = out.aviFolder;
  player_->SetRepeat(out.repeat);
  player_->SetTimeFormat(out.timeFormat);
  player_->SetUseDirectDraw(out.useDirectDraw);
  player_->SetDefaultCodec(out.useCodec);
  ApplyTopmost();
}

void CMainDlg::AboutCommand() {
  QDialog about(this);
  about.setObjectName(QStringLiteral("AboutDlg"));
  const QString title = lang_->GetText("DesTitleAbout");
  about.setWindowTitle(title);
  // The icon on the left, the version beside it, OK on the right.
  auto* layout = new QGridLayout(&about);
  const QImage icon = LoadSkinBitmap(128);
  if (!icon.isNull()) {
    auto* iconLabel = new QLabel(&about);
    iconLabel->setObjectName(QStringLiteral("icon"));
    iconLabel->setPixmap(QPixmap::fromImage(icon));
    layout->addWidget(iconLabel, 0, 0, Qt::AlignTop);
  }
  auto* label = new QLabel(lang_->GetText("Version"), &about);
  label->setObjectName(QStringLiteral("versionLabel"));
  // The text may come from a language file; as plain text, any markup in it is shown as typed.
  label->setTextFormat(Qt::PlainText);
  auto* version = new QLabel(QString::fromLatin1(kVersion), &about);
  version->setObjectName(QStringLiteral("version"));
  auto* ok = new QPushButton(QStringLiteral("OK"), &about);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  layout->addWidget(label, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
  layout->addWidget(version, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
  layout->setColumnStretch(3, 1);
  layout->addWidget(ok, 0, 4, Qt::AlignRight | Qt::AlignTop);
  // Wide enough for the title bar to show the whole title beside the window
  // manager's buttons, in any of the languages.
  about.setMinimumWidth(qMax(300, about.fontMetrics().horizontalAdvance(title) * 2 + 160));
  about.exec();
}

// The disks are listed afresh each time, so one plugged in since the last call appears.
void CMainDlg::OpenDiskCommand() {
  CDiskSelectDlg dlg(ListDisksForSelect(sysBlockFolder_, devFolder_), this);
  if (dlg.exec() != QDialog::Accepted) return;
  const QString path = dlg.GetSelectedPath();
  if (path.isEmpty()) return;  // nothing listed: the open source stays
  OpenPath(path, true);
}

// Follows the pattern of OptionsCommand, sharing some of its settings, but checks the service port
// on the way back: a value outside 1 to 65535, such as 0 or 70000, leaves the old port in place.
void CMainDlg::NetworkOptionsCommand() {
  NetworkOptionsData data;
  data.alwaysOnTop = alwaysOnTop_;
  data.autoReconnect = player_->GetAutoReconnect();
  data.useDirectDraw = player_->GetUseDirectDraw();
  data.dynamicServiceAddress = ddnsAddress_;
  data.dynamicServicePort = static_cast<unsigned long>(ddnsPort_ > 0 ? ddnsPort_ : 0);
  data.recordingFolder = aviFolder_;
  data.mouseRemoteMode = hiddenCursor_;
  CNetworkOptionsDlg dlg(data, this);
  if (dlg.exec() != QDialog::Accepted) return;
  const NetworkOptionsData out = dlg.Data();
  alwaysOnTop_ = out.alwaysOnTop;
  player_->SetAutoReconnect(out.autoReconnect);
  player_->SetUseDirectDraw(out.useDirectDraw);
  ddnsAddress_ = out.dynamicServiceAddress;
  if (out.dynamicServicePort >= 1 && out.dynamicServicePort <= 65535)
    ddnsPort_ = static_cast<int>(out.dynamicServicePort);
  aviFolder_ = out.recordingFolder;
  hiddenCursor_ = out.mouseRemoteMode;
  ApplyTopmost();
}

void CMainDlg::ExportCommand() {
  const int64_t units = static_cast<int64_t>(player_->GetSourceSize() / 65536);
  if (mainrules::MarkSpan(markIn_, markOut_, units) <= 0) return;
  const QString path = QFileDialog::getSaveFileName(this, QString(), QStringLiteral("CAPTURE.PVF"),
                                                    QStringLiteral("PVF File Format (*.PVF *.pvf)"));
  if (path.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The wait cursor covers just this call and is taken away before a warning can open, so the box
  // is not shown under a busy pointer. A positive result means the export has started, not that it
  // is finished.
  const int started = player_->StartExport(static_cast<uint64_t>(markIn_), static_cast<uint64_t>(markOut_),
                                           path, 1, 0);
  QApplication::restoreOverrideCursor();
  if (started <= 0)
    QMessageBox::warning(this, MessageBoxCaption(), tr("The export could not be started."));
}

// One button starts and stops the recording. The flag and the button change only after a
// successful start, so a failed one leaves everything ready for another try.
void CMainDlg::AviRecordCommand() {
  CSkinButton* button = buttons_[cmd::kAviRecord];
  if (!aviRecordingActive_) {
    CPlayer::MakeDirectories(aviFolder_ + QStringLiteral("/"));
    const int64_t local = player_->GetPlayTime() + player_->GetTimeZoneOffset();
    const QString path = mainrules::AviPath(aviFolder_, local);
    if (player_->StartAviRecord(path) <= 0) {
      QMessageBox::warning(this, MessageBoxCaption(), tr("The recording could not be started."));
      return;
    }
    aviRecordingActive_ = 1;
    button->LoadBitmaps(376, 0, 0, 0, 1);
    button->SetTooltipText(lang_->GetText("DesStopAVI"));
  } else {
    const int finished = player_->StopAviRecord();
    // Cleared whatever the stop returned, so the button is ready for a new recording even after a
    // failed one. Button and flag are set before the message box, whose loop would let further
    // commands in.
    aviRecordingActive_ = 0;
    button->LoadBitmaps(374, 0, 0, 0, 1);
    button->SetTooltipText(lang_->GetText("DesSaveAVI"));
    // Only a finished, whole file is reported done.
    if (finished > 0)
      QMessageBox::information(this, QStringLiteral(" "), lang_->GetText("SysRecDone"));
    else
      QMessageBox::warning(this, MessageBoxCaption(), tr("The recording could not be written."));
  }
}

// The texts are copied into buttons and status line, so each has to be set again after the load.
// Calling UpdateStatus here spares the wait for the next status tick.
void CMainDlg::LanguageCommand(int language) {
  lang_->Load(language);
  popup_->SetLanguage(lang_.get());
  ApplyLanguageTexts();
  UpdateStatus();
}

void CMainDlg::EndOpenDialogs() {
  // Innermost first: a folder picker over Options, say. Each one hides at
  // once and leaves its own loop when control gets back to it.
  for (int guard = 0; guard < 32; ++guard) {
    // A popup such as an open menu or list lies over any dialog, so it goes before the dialogs.
    // The count of 32 ends the loop even if something refuses to close.
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
      continue;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == this) return;
    // Rejecting makes the dialog's exec return without Accepted, so a command waiting on it, such
    // as OptionsCommand, returns without applying its values.
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }
}

// Open dialogs are ended first, so that their unfinished input is not taken over. The settings are
// saved while the source is still open; ExitPathB closes the source first and saves afterwards.
// Once exited_ is set, a further call does nothing.
void CMainDlg::ExitPathA() {
  if (exited_) return;
  EndOpenDialogs();
  SaveSettings();
  player_->CloseSource();
  Finish();
}

void CMainDlg::ExitPathB() {
  if (exited_) return;
  EndOpenDialogs();
  player_->CloseSource();
  SaveSettings();
  Finish();
}

// exited_ is set before the dialog ends, so that a close event arriving from there does not start
// an exit path again. QDialog::reject is named in full because the window's own reject leads to
// ExitPathA and so back here.
void CMainDlg::Finish() {
  exited_ = true;
  seekTimer_->stop();
  statusTimer_->stop();
  QDialog::reject();
  emit exited();
}

// Does nothing on purpose of the dialog rules: a QDialog would otherwise end its loop when
// accepted, as by the Enter key.
void CMainDlg::accept() {}
void CMainDlg::reject() { ExitPathA(); }

// Reached when the window manager closes the window; the settings are then saved as on the other
// ways out.
void CMainDlg::closeEvent(QCloseEvent* event) {
  if (!exited_) ExitPathA();
  event->accept();
}

void CMainDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    ExitPathA();
    return;
  }
  // Swallowed before the base class sees them, since QDialog answers Enter by pressing a default
  // button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;  // stays open
  CSkinDialog::keyPressEvent(event);
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* event) {
  // Takes any dragged link at this point; dropEvent then keeps the local files and ignores a drop
  // that has none.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainDlg::dropEvent(QDropEvent* event) {
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.append(url.toLocalFile());
  if (files.isEmpty()) return;
  OnDropFiles(files);
  event->acceptProposedAction();
}

void CMainDlg::OnDropFiles(const QStringList& files) {
  if (files.isEmpty()) return;
  // Files play in player mode, so the window leaves the network view before the source is opened.
  if (statusPanel_->Layout() != mainrules::kModePlayer) SwitchMode(mainrules::kModePlayer);
  // Only the first file opens.
  OpenPath(files.first(), false);
}

void CMainDlg::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // The grip is the bottom right corner of the window: at 800 by 600 it begins beyond x 784 and y
  // 584. A press elsewhere goes to the base class.
  if (event->button() == Qt::LeftButton && p.x() > width() - 16 && p.y() > height() - 16) {
    resizing_ = true;
    // The distance from the edge is kept so that the window does not jump on the first move.
    // Pressed at x 790 in a window 800 wide it is 10, and a move to x 850 then asks for a width of
    // 860.
    resizeDx_ = width() - p.x();
    resizeDy_ = height() - p.y();
    grabMouse();
    return;
  }
  CSkinDialog::mousePressEvent(event);  // drags the window
}

void CMainDlg::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (p.x() > width() - 16 && p.y() > height() - 16)
    setCursor(Qt::SizeFDiagCursor);
  else if (!resizing_)
    unsetCursor();
  if (resizing_) {
    const QSize size = mainrules::GripSize(p.x() + resizeDx_, p.y() + resizeDy_);
    resize(size);
    // Laid out at once so that the controls follow the pointer. The resize has also set
    // relayoutPending_, so the next tick does it once more.
    RecalcLayout(false, 0, 0);
    return;
  }
  CSkinDialog::mouseMoveEvent(event);
}

void CMainDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (resizing_) {
    resizing_ = false;
    releaseMouse();
    const QPoint p = event->position().toPoint();
    // The cursor keeps its resize shape if the button was let go over the grip, where a new press
    // would resize again.
    if (!(p.x() > width() - 16 && p.y() > height() - 16)) unsetCursor();
    return;
  }
  CSkinDialog::mouseReleaseEvent(event);
}

void CMainDlg::mouseDoubleClickEvent(QMouseEvent*) {
  const QScreen* screen = this->screen();
  const int screenWidth = screen ? screen->geometry().width() : 1920;
  // Decides by the window's width and not by windowMaximized_, so a window already dragged as wide
  // as the screen is returned to normal.
  if (width() < screenWidth) {
    savedWindowRect_ = geometry();
    showMaximized();
    windowMaximized_ = true;
    windowNormal_ = false;
  } else {
    showNormal();
    windowMaximized_ = false;
    windowNormal_ = true;
  }
}

void CMainDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The menu is built anew for each opening, which lets it take up a language changed since the
  // last one.
  popup_->Destroy();
  popup_->Build(mainrules::kRecorderType);
  popup_->Show(this, event->globalPos());
}

void CMainDlg::resizeEvent(QResizeEvent* event) {
  CSkinDialog::resizeEvent(event);
  // Only leaves a flag, which the next timer tick turns into a layout.
  if (layoutDone_) relayoutPending_ = true;
}

// Installed on the application, so it sees the events of every object on this thread. It merely
// notes the key for SendKeyboardRemote and passes each event on, so shortcuts and controls still
// get it.
bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
  // Only keys meant for the main window itself reach the recorder: never a
  // key typed into one of the program's dialogs, where a password may be.
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    const QWidget* modal = QApplication::activeModalWidget();
    if (widget && widget->window() == this && (!modal || modal == this)) {
      auto* key = static_cast<QKeyEvent*>(event);
      // A key held down counts once, and Alt combinations are left to the desktop and the menus.
      if (!key->isAutoRepeat() && !(key->modifiers() & Qt::AltModifier)) {
        const int vk = mainrules::VirtualKeyForQtKey(key->key(), key->modifiers() & Qt::KeypadModifier);
        // A key without a virtual key code leaves an earlier key waiting, where storing 0 would
        // wipe it out.
        if (vk) lastKey_ = vk;
      }
    }
  }
  return CSkinDialog::eventFilter(watched, event);
}
