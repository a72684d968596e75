// The main window as a user drives it, offscreen: the real player and engine
// on real recordings, a recorder peer on 127.0.0.1, real key and mouse
// events. Each test writes what it shows as a screenshot beside the tests.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <thread>

#include "media/base/EngineTypes.h"
#include "media/net/CommandProtocol.h"
#include "platform/WorkerMessageBox.h"
#include "player/Player.h"
#include "player/VideoWnd.h"
#include "support/DiskImage.h"
#include "support/Loopback.h"
#include "support/PvfBuilder.h"
#include "support/QtTestApp.h"
#include "support/Screenshot.h"
#include "support/RecorderPeer.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "ui/CommandIds.h"
#include "ui/DiskSelectDlg.h"
#include "ui/MainDlg.h"
#include "ui/MainRules.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinButton.h"
#include "ui/SkinSlider.h"

namespace {

using testsupport::OnNextModal;
using testsupport::QtApp;
using testsupport::WaitUntil;

// Waits while the event loop runs, so timers, queued calls and paints happen.
template <typename Pred>
bool PumpUntil(Pred pred, int timeoutMs = 20000) {
  // The condition is tested first, so one that already holds returns without an event being
  // handled. The time is checked between rounds: a dialog that opens inside processEvents holds
  // the loop until it is closed, whatever the limit.
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    // At most 5 ms of events, then a 5 ms wait that runs events too, so the loop neither starves
    // the window's timers nor spins at full load.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(5);
  }
  return true;
}

// The file name is fixed, so a second call for the same folder writes the same file. `repeat` sets
// how often the streams are repeated; tests that need the recording to go on playing ask for more.
// A failed write is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value.
std::string FourChannelRecording(const std::string& dir, int repeat = 4) {
  testsupport::RecordingPlan plan;
  plan.videoStreams = {"ch0_352x240.h264", "ch1_352x240.h264", "ch2_352x240.h264", "ch3_352x240.h264"};
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x000F;
  plan.repeat = repeat;
  const std::string path = dir + "/four.PVF";
  EXPECT_TRUE(testsupport::WriteRecording(path, plan));
  return path;
}

// Whether a good part of the picture is not black.
bool ShowsPictures(const QImage& image) {
  // Looks at every seventh pixel in both directions and asks that more than a quarter of them be
  // lit. For a 640 x 448 picture that is 92 x 64 = 5888 samples, of which at least 1473 must be
  // brighter than 40. A null image shows nothing.
  if (image.isNull()) return false;
  int lit = 0, total = 0;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) {
      ++total;
      if (qGray(image.pixel(x, y)) > 40) ++lit;
    }
  return lit * 4 > total;
}

// Settings lines of the INI file, key to value.
std::map<QString, QString> ReadIni(const QString& path) {
  // Trimming drops the CR of each line, so "Port=8841\r" gives "Port" and "8841". The split is at
  // the first '=', a section header has none and is skipped, and a repeated key keeps its last
  // value. A missing file gives an empty map, on which the tests' ini.at() throws.
  std::map<QString, QString> values;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return values;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq > 0) values[line.left(eq)] = line.mid(eq + 1);
  }
  return values;
}

// Each test gets its own temporary folder for the settings file, captures and recordings, so no
// test sees what another one saved. SetUp just works out the paths: a test that does not call
// WriteSettings starts without a settings file.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QtApp();
    // The language files lie where the build puts them, beside the viewer.
    const QString buildDir = QCoreApplication::applicationDirPath() + "/..";
    if (QFile::exists(buildDir + "/Lang_XML/lang_en.xml")) QDir::setCurrent(buildDir);
    settings_ = QString::fromStdString(dir_.path()) + "/dvrviewer.INI";
    capture_ = QString::fromStdString(dir_.path()) + "/capture";
  }
  // Writes the settings file the window starts from.
  void WriteSettings(const QString& extra = QString()) {
    // Opening for writing empties the file, so tests that loop call this again to start each pass
    // from the same settings. Lines in `extra` must bring their own CRLF.
    QFile file(settings_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("[DVR-K720 Series viewer]\r\nCapture Path=" + capture_ + "\r\n" + extra).toUtf8());
  }
  // The settings path and both command lines must be set before OnInitDialog, which starts the
  // window up from them. The window is shown without exec(), so no loop runs on its own: timers
  // and queued calls get their turn in PumpUntil, qWait or processEvents.
  std::unique_ptr<CMainDlg> Start(const QString& file = QString(), const QString& commandLine = QString()) {
    auto dlg = std::make_unique<CMainDlg>();
    dlg->SetSettingsPath(settings_);
    dlg->SetCommandLine(file);
    dlg->SetProcessCommandLine(commandLine.isEmpty() ? "dvrviewer " + file : commandLine);
    dlg->OnInitDialog();
    dlg->show();
    return dlg;
  }
  void Screenshot(QWidget* w, const char* name) {
    testsupport::SaveScreenshot(w->grab().toImage(), QStringLiteral("main_%1").arg(QLatin1String(name)));
  }

  testsupport::TempDir dir_;
  QString settings_;
  QString capture_;
};

// No settings file is written beforehand, so this covers the built-in defaults: layout, visible
// controls, and the values that exit writes out.
TEST_F(MainWindow, FirstStartLaysOutThePlayerModeAtItsInitialSize) {
  auto dlg = Start();
  EXPECT_EQ(dlg->size(), QSize(645, 550));
  EXPECT_EQ(dlg->Player().GetVideoWnd()->geometry(), QRect(2, 27, 640, 448));
  EXPECT_EQ(dlg->TitleText(), QStringLiteral("DVR-K720 Series viewer 15.9.11.7"));
  // The whole row shares one y, 38 pixels above the bottom edge of the 550 pixel high window,
  // which gives 512.
  const int y = 550 - 38;
  struct Expect {
    int id;
    int x;
  } row[] = {{cmd::kOpenFile, 10}, {cmd::kFastReverse, 49}, {cmd::kPlayReverse, 80}, {cmd::kPause, 111},
             {cmd::kStepForward, 142}, {cmd::kPlay, 173}, {cmd::kFastForward, 204}, {cmd::kCapture, 274},
             {cmd::kSplit1, 336}, {cmd::kSplit4, 367}};
  for (const Expect& e : row) {
    QWidget* b = dlg->Control(e.id);
    ASSERT_NE(b, nullptr) << e.id;
    EXPECT_TRUE(b->isVisible()) << e.id;
    EXPECT_EQ(b->pos(), QPoint(e.x, y)) << e.id;
  }
  for (int id : {int(cmd::kStepBackward), int(cmd::kAviRecord), int(cmd::kConnect), int(cmd::kIcon)})
    EXPECT_FALSE(dlg->Control(id)->isVisible()) << id;
  EXPECT_TRUE(dlg->Control(cmd::kMute)->isVisible());
  EXPECT_TRUE(dlg->Control(cmd::kVolumeSlider)->isVisible());
  // Controls that play are disabled until something is open.
  PumpUntil([&] { return !dlg->Control(cmd::kPlay)->isEnabled(); });
  EXPECT_FALSE(dlg->Control(cmd::kPlay)->isEnabled());
  Screenshot(dlg.get(), "first_start");
  // The exit command is what saves the settings, so the file is read after it.
  dlg->OnCommand(cmd::kExit);
  // With no file the settings come out at their defaults.
  const auto ini = ReadIni(settings_);
  EXPECT_EQ(ini.at("Volume"), "39322");
  EXPECT_EQ(ini.at("Port"), "8841");
  EXPECT_EQ(ini.at("Use DDraw"), "1");
  EXPECT_EQ(ini.at("Show Time"), "1");
}

TEST_F(MainWindow, PlaysTheCommandLineFileWithItsStatusAndSeekBar) {
  WriteSettings();
  const QString file = QString::fromStdString(FourChannelRecording(dir_.path()));
  auto dlg = Start(file);
  EXPECT_EQ(dlg->TitleText(), file);
  ASSERT_TRUE(dlg->Player().IsOpen());
  // Started on the player itself, not through a command, so the status line has to pick the state
  // up by its own update.
  ASSERT_EQ(dlg->Player().Play(), 1);
  // The comparison includes the trailing blanks of the status text. It needs the event loop, as
  // the text changes some time after Play has returned.
  ASSERT_TRUE(PumpUntil([&] { return dlg->StatusText() == QStringLiteral("Play x 1.0   "); }))
      << dlg->StatusText().toStdString();
  ASSERT_TRUE(PumpUntil([&] { return dlg->StatusTimeText().size() > 1; }));
  // The icon is 2 while playing and 6 once paused, as the wait further down shows.
  EXPECT_EQ(dlg->StatusIcon(), 2);
  ASSERT_TRUE(PumpUntil([&] { return dlg->SeekBarPosition() > dlg->Player().GetStartTime(); }));
  // Each channel is waited for separately, so a failure names the one that got no picture; the
  // image check after it makes sure that the pictures also reached the screen.
  for (int channel = 0; channel < 4; ++channel)
    EXPECT_TRUE(PumpUntil([&] { return dlg->Player().GetVideoWnd()->HasPicture(channel); })) << channel;
  EXPECT_TRUE(PumpUntil([&] { return ShowsPictures(dlg->Player().GetVideoWnd()->ScreenImageCopy()); }));
  Screenshot(dlg.get(), "playing");

  dlg->OnCommand(cmd::kPause);
  ASSERT_TRUE(PumpUntil([&] { return dlg->StatusIcon() == 6; }));
  {
    // The pause icon is drawn at the left end of the status line.
    QWidget* status = dlg->Control(cmd::kStatusLine);
    const QImage line = status->grab().toImage();
    int lit = 0;
    // Looks at the top 16 rows and at columns 4 to 19, at most 256 pixels, where the icon sits.
    // More than 10 lit ones are enough to tell an icon from an empty background.
    for (int y = 0; y < qMin(16, line.height()); ++y)
      for (int x = 4; x < 20; ++x) lit += qGray(line.pixel(x, y)) > 60 ? 1 : 0;
    EXPECT_GT(lit, 10) << "no state icon in the status line";
    testsupport::SaveScreenshot(line, QStringLiteral("main_status_paused"));
  }
  EXPECT_FALSE(dlg->StatusText().contains(QStringLiteral(" x "))) << "no speed while paused";

  // The thumb stays where the user put it until a play command.
  const int64_t chosen = dlg->Player().GetStartTime() + 1;
  dlg->OnSliderTrack(cmd::kSeekBar, chosen);
  // Gives the window's own updates time to run; one of them moving the thumb back to the play time
  // would show in the next line.
  QTest::qWait(350);
  EXPECT_EQ(dlg->SeekBarPosition(), chosen);
  EXPECT_TRUE(dlg->SeekPending());
  dlg->OnCommand(cmd::kPlay);
  // The play command uses up the chosen position, after which the bar may follow the playback
  // again.
  EXPECT_FALSE(dlg->SeekPending());
  dlg->OnCommand(cmd::kExit);
}

// The engine's repeat flag is set to 1 in both passes, yet Escape must save "1" and the close
// button "0". The two exits do their saving and closing in different order, and this test holds
// them to that; merging them into one path would break a row.
TEST_F(MainWindow, EscapeAndCloseButtonSaveRepeatInTheirOwnOrder) {
  const QString file = QString::fromStdString(FourChannelRecording(dir_.path(), 2));
  struct Case {
    bool escape;
    const char* repeat;
  } cases[] = {{true, "1"}, {false, "0"}};
  for (const Case& c : cases) {
    WriteSettings(QStringLiteral("Timeout=7\r\n"));
    auto dlg = Start(file);
    ASSERT_TRUE(dlg->Player().IsOpen());
    // Opening a source clears the engine's repeat flag; the user sets it again.
    ASSERT_EQ(dlg->Player().SetRepeat(1), 1);
    bool exited = false;
    // The signal is handled directly, so `exited` is already set when the key press or click
    // returns.
    QObject::connect(dlg.get(), &CMainDlg::exited, [&] { exited = true; });
    if (c.escape)
      QTest::keyClick(dlg.get(), Qt::Key_Escape);
    else
      QTest::mouseClick(qobject_cast<QAbstractButton*>(dlg->Control(cmd::kClose)), Qt::LeftButton);
    ASSERT_TRUE(exited);
    const auto ini = ReadIni(settings_);
    EXPECT_EQ(ini.at("Repeat"), c.repeat) << (c.escape ? "escape" : "close button");
    EXPECT_EQ(ini.at("Timeout"), "7") << "keys the viewer does not use survive";
    EXPECT_EQ(ini.count("Password"), 0u);
  }
}

// The main window is a dialog, and Enter would by default press a button or accept it. Here Enter
// must leave the window open and be kept as the last key.
TEST_F(MainWindow, EnterKeepsTheWindowAndIsRememberedForTheRecorder) {
  auto dlg = Start();
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->LastKey(), 0x0D) << "Enter is the recorder's select key once a recorder is connected";
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, TheGripResizesDownToItsLeastSize) {
  auto dlg = Start();
  const QPoint corner(dlg->width() - 4, dlg->height() - 4);
  QTest::mousePress(dlg.get(), Qt::LeftButton, {}, corner);
  // Built by hand so that the move carries the pressed left button in its button state, which
  // makes it a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), dlg->mapToGlobal(QPointF(100, 100)), Qt::NoButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(dlg.get(), &move);
  QTest::mouseRelease(dlg.get(), Qt::LeftButton, {}, QPoint(100, 100));
  // The drag asks for roughly 100 x 100, and the window stops at its least size. The video shrinks
  // by the same amount: 645 to 578 and 640 to 573 are both 67 pixels, 550 to 486 and 448 to 384
  // both 64.
  EXPECT_EQ(dlg->size(), QSize(578, 486));
  EXPECT_EQ(dlg->Player().GetVideoWnd()->geometry(), QRect(2, 27, 573, 384));
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, ADroppedFileOpensInPlayerMode) {
  WriteSettings();
  const QString file = QString::fromStdString(FourChannelRecording(dir_.path(), 2));
  auto dlg = Start();
  // Starts from network mode so that the drop has to switch back to player mode as well as open
  // the file.
  dlg->OnCommand(cmd::kModeViewer);
  EXPECT_EQ(dlg->Player().GetMode(), mainrules::kModeNetwork);
  // The second path does not exist; the first one is opened and shown in the title, and the other
  // must do no harm.
  dlg->OnDropFiles({file, QStringLiteral("/nonexistent/second.PVF")});
  EXPECT_EQ(dlg->Player().GetMode(), mainrules::kModePlayer);
  EXPECT_TRUE(dlg->Player().IsOpen());
  EXPECT_EQ(dlg->TitleText(), file);
  EXPECT_TRUE(dlg->Control(cmd::kSeekBar)->isVisible());
  dlg->OnCommand(cmd::kCloseFile);
  EXPECT_FALSE(dlg->Player().IsOpen());
  EXPECT_EQ(dlg->TitleText(), QStringLiteral("DVR-K720 Series viewer 15.9.11.7"));
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, ACaptureWritesTheShownPageAsABitmap) {
  WriteSettings();
  const QString file = QString::fromStdString(FourChannelRecording(dir_.path(), 2));
  auto dlg = Start(file);
  dlg->OnCommand(cmd::kPlay);
  // All four cells need a picture before the pause, or the captured page could hold empty ones.
  ASSERT_TRUE(PumpUntil([&] {
    for (int ch = 0; ch < 4; ++ch)
      if (!dlg->Player().GetVideoWnd()->HasPicture(ch)) return false;
    return true;
  }));
  dlg->OnCommand(cmd::kPause);
  // The pause command returns before the engine has stopped, so the state is waited for and the
  // page stands still for the capture.
  ASSERT_TRUE(PumpUntil([&] { return dlg->Player().GetPlayState() == media::PLAY_STATE_PAUSE; }));
  QString shown;
  // The box comes up inside the capture command, so the handler is armed first and may fill a
  // local by reference. The text of the box is the path of the written file.
  OnNextModal([&shown](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->text();
    box->accept();
  });
  dlg->OnCommand(cmd::kCapture);
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_TRUE(shown.startsWith(capture_ + "/")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(".bmp"));
  QImage image(shown);
  ASSERT_FALSE(image.isNull()) << shown.toStdString();
  // The bitmap has its own size, 720 x 540, not that of the 640 x 448 video window.
  EXPECT_EQ(image.size(), QSize(720, 540));
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, ACommandLineConnectAsksForTheLoginAndKeysReachTheRecorder) {
  testsupport::RecorderPeer peer({}, testsupport::MakeLiveStream(4, 0x0001, 30));
  WriteSettings();
  // The peer picks its port at run time, so the command line is put together from it.
  auto dlg = Start(QString(), QStringLiteral("dvrviewer /IP:127.0.0.1 /PORT:%1").arg(peer.Port()));
  // The first tick opens the login dialog with the options filled in.
  bool prefilled = false;
  // Start has returned by now; the dialog opens from a timer while PumpUntil below runs the loop.
  // The handler therefore has to be in place before that wait.
  OnNextModal([&](QWidget* w) {
    auto* address = w->findChild<QLineEdit*>(QStringLiteral("address"));
    auto* port = w->findChild<QLineEdit*>(QStringLiteral("port"));
    ASSERT_TRUE(address && port);
    prefilled = address->text() == "127.0.0.1" && port->text() == QString::number(peer.Port());
    auto* account = w->findChild<QLineEdit*>(QStringLiteral("account"));
    auto* password = w->findChild<QLineEdit*>(QStringLiteral("password"));
    QTest::keyClicks(account, QStringLiteral("admin"));
    QTest::keyClicks(password, QStringLiteral("1234"));
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
  }, dlg.get());
  ASSERT_TRUE(PumpUntil([&] { return dlg->Player().IsOpen(); }));
  EXPECT_TRUE(prefilled);
  EXPECT_EQ(dlg->Player().GetMode(), mainrules::kModeNetwork);
  // A live connection has no seek bar; the connect button, hidden in player mode, takes its place
  // among the visible controls.
  EXPECT_FALSE(dlg->Control(cmd::kSeekBar)->isVisible());
  EXPECT_TRUE(dlg->Control(cmd::kConnect)->isVisible());
  for (int channel = 0; channel < 4; ++channel)
    EXPECT_TRUE(PumpUntil([&] { return dlg->Player().GetVideoWnd()->HasPicture(channel); })) << channel;
  EXPECT_TRUE(PumpUntil([&] { return ShowsPictures(dlg->Player().GetVideoWnd()->ScreenImageCopy()); }));
  Screenshot(dlg.get(), "network");

  QTest::keyClick(dlg.get(), Qt::Key_Return);
  // Enter reaches the recorder as key code 15, not as the 0x0D that LastKey reports for the same
  // key.
  const auto enter = media::BuildKeyPacket(15);
  // The packet travels through a socket, so the peer's list is polled until it has arrived.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& c : peer.Commands())
      if (c == enter) return true;
    return false;
  }));
  // Nothing typed into the login dialog went out as a key.
  for (const char* typed : {"1", "2", "3", "4", "A", "D"}) {
    // Looked at after the Enter packet has arrived. The connection keeps the order of what is
    // sent, so a key that slipped out of the earlier dialog would already be in the list.
    const auto packet = media::BuildKeyPacket(typed[0]);
    for (const auto& c : peer.Commands()) EXPECT_NE(c, packet) << typed;
  }
  dlg->OnCommand(cmd::kExit);
  const auto ini = ReadIni(settings_);
  EXPECT_EQ(ini.at("IP Address"), "127.0.0.1");
  EXPECT_EQ(ini.at("Port"), QString::number(peer.Port()));
  QFile raw(settings_);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  // The raw bytes are searched instead of the parsed keys, so the credentials would be found under
  // whatever name they were written.
  const QByteArray all = raw.readAll();
  EXPECT_FALSE(all.contains("1234")) << "the password is never stored";
  EXPECT_FALSE(all.contains("admin"));
}

// Creates the missing parent folders first, which lets the tests lay out a deep tree file by file.
void WriteText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST_F(MainWindow, OpenDiskListsTheWholeDisksAndPlaysTheChosenOne) {
  // A tree of the machine's disks: a loop device (never listed), a disk of
  // zeros and a recorder's disk, each device a file.
  const QString root = QString::fromStdString(dir_.path());
  testsupport::RecordingPlan plan;
  plan.videoStreams = {"ch0_352x240.h264", "ch1_352x240.h264"};
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x0001;
  testsupport::DiskImageBuilder image(300);
  image.StartAt(0);
  for (const auto& frame : testsupport::PlanFrames(plan)) image.Add(frame);
  // The status is worked out from the frames laid so far, so it has to follow the loop that adds
  // them.
  image.AddStatus(image.StatusForLaid());
  QDir().mkpath(root + "/dev");
  ASSERT_TRUE(image.Write((root + "/dev/sdb").toStdString()));
  // The size files count sectors of 512 bytes and agree with the device files: 1 << 20 bytes are
  // the 2048 sectors given for sda, and 4096 bytes the 8 of loop0.
  WriteText(root + "/dev/sda", QByteArray(1 << 20, '\0'));
  WriteText(root + "/dev/loop0", QByteArray(4096, '\0'));
  WriteText(root + "/sys/block/loop0/size", "8\n");
  WriteText(root + "/sys/block/sda/size", "2048\n");
  WriteText(root + "/sys/block/sda/removable", "0\n");
  WriteText(root + "/sys/block/sdb/size", QByteArray::number(qulonglong(image.ImageSize() / 512)) + "\n");
  WriteText(root + "/sys/block/sdb/removable", "1\n");

  WriteSettings();
  auto dlg = Start();
  // Points the window at the made-up tree before the command lists anything, so the machine's real
  // disks play no part.
  dlg->SetDiskFolders((root + "/sys/block").toStdString(), (root + "/dev").toStdString());
  QStringList lines;
  OnNextModal([&lines](QWidget* w) {
    auto* list = w->findChild<QListWidget*>(QStringLiteral("list"));
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    testsupport::SaveScreenshot(w->grab().toImage(), QStringLiteral("main_disk_select"));
    // Row 1 is sdb, the recorder's disk. The zero-filled sda is in row 0, so a command that
    // ignored the choice would open the wrong device and fail the title check.
    list->setCurrentRow(1);
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
  }, dlg.get());
  dlg->OnCommand(cmd::kOpenDisk);
  // Two lines for three devices: loop0 has been left out, and the numbers run on without a gap for
  // it.
  ASSERT_EQ(lines.size(), 2) << lines.join(" | ").toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("DISK0  Fixed"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("DISK1  Removable"))) << lines[1].toStdString();
  ASSERT_TRUE(dlg->Player().IsOpen());
  EXPECT_EQ(dlg->TitleText(), root + "/dev/sdb");
  dlg->OnCommand(cmd::kPlay);
  EXPECT_TRUE(PumpUntil([&] { return dlg->Player().GetVideoWnd()->HasPicture(0); }));

  // OK on an empty list keeps what is open.
  dlg->SetDiskFolders((root + "/none").toStdString(), (root + "/dev").toStdString());
  OnNextModal([](QWidget* w) {
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
  }, dlg.get());
  dlg->OnCommand(cmd::kOpenDisk);
  EXPECT_TRUE(dlg->Player().IsOpen());
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, NetworkNoticesShowTheirTexts) {
  auto dlg = Start();
  // kNetDisconnected shows no box here because nothing has been opened; `box` tells whether one
  // must appear.
  struct Case {
    int message;
    bool box;
  } cases[] = {{CMainDlg::kNetDisconnected, false},  // only while a source is open
               {CMainDlg::kNetNoResponse, true},
               {CMainDlg::kNetBadPassword, true},
               {CMainDlg::kNetNotify, false}};
  for (const Case& c : cases) {
    // Every case answers a box if one comes, so a wrong box cannot hang the test.
    auto text = std::make_shared<QString>();
    // The results are shared pointers because the handler holds on to them independently of this
    // pass of the loop.
    auto shown = std::make_shared<bool>(false);
    // `finished` becomes true when the handler has run or its time is up. A box that must come
    // gets 20 seconds; where none is expected 250 ms are waited, which is the time a wrong box has
    // to show itself.
    auto finished = OnNextModal(
        [text, shown](QWidget* w) {
          *shown = true;
          if (auto* box = qobject_cast<QMessageBox*>(w)) {
            *text = box->text();
            box->accept();
          }
        },
        dlg.get(), c.box ? 20000 : 250);
    dlg->OnNetMessage(c.message);
    // The handler of this case is done before the next case arms its own.
    ASSERT_TRUE(PumpUntil([&] { return *finished; }));
    EXPECT_EQ(*shown, c.box) << std::hex << c.message;
    if (c.box) {
      EXPECT_FALSE(text->isEmpty()) << std::hex << c.message;
    }
  }
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, AlwaysOnTopChangesWhileTheWindowRunsItsLoop) {
  WriteSettings();
  // This test runs the window with exec() and not through Start, because what it checks is whether
  // that loop survives.
  CMainDlg dlg;
  dlg.SetSettingsPath(settings_);
  dlg.OnInitDialog();
  int exits = 0;
  bool visibleAfterToggles = false;
  QObject::connect(&dlg, &CMainDlg::exited, [&] { ++exits; });
  // The toggles have to happen inside the running loop, hence the timer. Changing the flags of a
  // Qt window hides it, and hiding a dialog ends its exec(), so each toggle puts the loop at risk.
  QTimer::singleShot(50, &dlg, [&] {
    dlg.OnCommand(cmd::kAlwaysOnTop);
    dlg.OnCommand(cmd::kAlwaysOnTop);
    // Three toggles take the setting from off to on, off and on again; the odd number is why "1"
    // is expected in the file.
    dlg.OnCommand(cmd::kAlwaysOnTop);
    // The second delay gives a loop that is about to end the time to do so; in that case
    // visibleAfterToggles would still be false.
    QTimer::singleShot(100, &dlg, [&] {
      visibleAfterToggles = dlg.isVisible();
      dlg.OnCommand(cmd::kExit);
    });
  });
  dlg.exec();
  EXPECT_TRUE(visibleAfterToggles) << "the window's loop ended when the flag changed";
  EXPECT_EQ(exits, 1) << "the window ends only through an exit path";
  EXPECT_EQ(ReadIni(settings_).at("AlwaysOnTop"), "1");
}


// ---- the window as a user meets it ----------------------------------------------------

std::string RecordingOf(const std::string& dir, int channels, int repeat, const char* name) {
  testsupport::RecordingPlan plan;
  // There are four sample streams, so the channel number wraps: channel 4 would use the stream of
  // channel 0 again.
  for (int c = 0; c < channels; ++c) plan.videoStreams.push_back("ch" + std::to_string(c % 4) + "_352x240.h264");
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x0001;
  plan.repeat = repeat;
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(testsupport::WriteRecording(path, plan));
  return path;
}

// Walks up the parents starting above the widget itself, so a window does not count as its own
// owner. A null widget is owned by nobody.
bool OwnedBy(const QWidget* w, const QWidget* owner) {
  for (const QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (p == owner) return true;
  return false;
}

// Rejecting a dialog leaves by its Cancel path, so nothing entered in it is applied. Other windows
// are just closed, and null is ignored.
void Dismiss(QWidget* w) {
  if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
  else if (w) w->close();
}

TEST_F(MainWindow, ADoubleClickOnACellEnlargesItAndLeavesTheWindowAlone) {
  WriteSettings();
  const QString file = QString::fromStdString(FourChannelRecording(dir_.path(), 2));
  auto dlg = Start(file);
  ASSERT_TRUE(dlg->Player().IsOpen());
  QWidget* video = dlg->Player().GetVideoWnd();
  const QRect geometry = dlg->geometry();
  // Split and page as one pair: (4, 0) is the first page of four cells, (1, 3) the single cell
  // with channel 3.
  auto shown = [&] {
    int split = 0, page = 0;
    dlg->Player().GetSplit(&split, &page);
    return std::make_pair(split, page);
  };
  auto windowLeftAlone = [&](const char* after) {
    // The two results start at the opposite of what is expected, so a CommandState that wrote
    // nothing would fail the checks below.
    bool hasRule = false, enabled = false, maximised = true, normal = false;
    dlg->CommandState(cmd::kMaximize, &hasRule, &enabled, &maximised);
    dlg->CommandState(cmd::kNormalSize, &hasRule, &enabled, &normal);
    EXPECT_FALSE(maximised) << after;
    EXPECT_TRUE(normal) << after;
    EXPECT_FALSE(dlg->isMaximized()) << after;
    EXPECT_EQ(dlg->geometry(), geometry) << after;
  };
  ASSERT_EQ(shown(), std::make_pair(4, 0));
  // The bottom right cell holds channel 3.
  QTest::mouseDClick(video, Qt::LeftButton, {}, QPoint(video->width() * 3 / 4, video->height() * 3 / 4));
  ASSERT_TRUE(PumpUntil([&] { return shown().first == 1; }));
  EXPECT_EQ(shown(), std::make_pair(1, 3));
  QTest::qWait(50);  // the window's own handling would come by now
  windowLeftAlone("the first double click");
  // The single cell fills the video now, so a point near the corner does as well as another for
  // going back to four.
  QTest::mouseDClick(video, Qt::LeftButton, {}, QPoint(40, 40));
  ASSERT_TRUE(PumpUntil([&] { return shown().first == 4; }));
  EXPECT_EQ(shown(), std::make_pair(4, 0));
  QTest::qWait(50);
  windowLeftAlone("the second double click");

  // Pressing and dragging on the video does not move the window; on the
  // window's own surface it does.
  struct Drag {
    QWidget* on;
    QPoint from;
    bool moves;
  } drags[] = {{video, QPoint(100, 100), false}, {dlg.get(), QPoint(300, 12), true}};
  for (const Drag& d : drags) {
    const QPoint before = dlg->pos();
    QTest::mousePress(d.on, Qt::LeftButton, {}, d.from);
    // Four steps of (15, 10) end at (60, 40), the point where the button is released.
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(d.on, d.from + QPoint(15 * step, 10 * step));
    QTest::mouseRelease(d.on, Qt::LeftButton, {}, d.from + QPoint(60, 40));
    QApplication::processEvents();
    // The position is compared for any change, not for an exact offset: the video must swallow the
    // drag, the window's own surface must follow it.
    EXPECT_EQ(dlg->pos() != before, d.moves) << (d.on == video ? "on the video" : "on the window");
  }
  dlg->OnCommand(cmd::kExit);
}

// Pixels brighter than the black of an empty cell.
int LitPixels(const QImage& image, const QRect& area) {
  // The area is cut to the image first, so a rectangle reaching over the edge is fine and one
  // outside gives 0. The loops include the last row and column because QRect's bottom() and
  // right() lie inside the rectangle.
  int lit = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) lit += qGray(image.pixel(x, y)) > 60 ? 1 : 0;
  return lit;
}

TEST_F(MainWindow, ACellThatCannotGoBackIsDrawnAgainWithItsLabel) {
  // One channel: the window shows it alone, and the four-cell layout it
  // remembers from before the open no longer fits. A double click paints the
  // window black and cannot go back; the main window then applies the split
  // again, which draws the page again: its cell with the channel's label.
  WriteSettings();
  const QString file = QString::fromStdString(RecordingOf(dir_.path(), 1, 2, "one.PVF"));
  auto dlg = Start(file);
  ASSERT_TRUE(dlg->Player().IsOpen());
  player::CVideoWnd* video = dlg->Player().GetVideoWnd();
  // The first picture must be on screen before the output is stopped, or there would be nothing
  // for the double click to paint over.
  ASSERT_TRUE(PumpUntil([&] { return ShowsPictures(video->ScreenImageCopy()); }));
  // No further picture reaches the window: only a redraw can draw in it.
  dlg->Player().StopOutput();
  // Handles what was queued before the stop, so that a late picture cannot pass for the redraw.
  QApplication::processEvents();
  QTest::mouseDClick(video, Qt::LeftButton, {}, QPoint(50, 50));
  const QRect label(0, 0, 120, 30);
  // Searches the top left corner, where the label is drawn; ten lit pixels there would not come
  // from a cell that stayed black.
  EXPECT_TRUE(PumpUntil([&] { return LitPixels(video->ScreenImageCopy(), label) > 10; }, 3000))
      << "the window stayed black";
  int split = 0, page = 0;
  dlg->Player().GetSplit(&split, &page);
  EXPECT_EQ(split, 1);
  testsupport::SaveScreenshot(video->ScreenImageCopy(), QStringLiteral("main_one_channel_after_double_click"));
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, EveryDialogAndBoxOpensOwnedByTheMainWindow) {
  WriteSettings();
  auto dlg = Start();
  CMainDlg* window = dlg.get();
  // `open` triggers the dialog and `className` is the exact class the window's meta object must
  // report, so a dialog replaced by a look-alike of another class is noticed.
  struct Case {
    const char* what;
    std::function<void()> open;
    const char* className;
  } cases[] = {
      {"open file", [&] { window->OnCommand(cmd::kOpenFile); }, "QFileDialog"},
      {"about", [&] { window->OnCommand(cmd::kAbout); }, "QDialog"},
      {"options", [&] { window->OnCommand(cmd::kOptions); }, "COptionsDlg"},
      {"login", [&] { window->OnCommand(cmd::kConnect); }, "CLoginDlg"},
      {"network options", [&] { window->OnCommand(cmd::kNetworkOptions); }, "CNetworkOptionsDlg"},
      {"no answer box", [&] { window->OnNetMessage(CMainDlg::kNetNoResponse); }, "QMessageBox"},
      {"box of an engine thread",
       [] { std::thread([] { platform::PostWorkerMessageBox("Export Log done.", "Export Log"); }).join(); },
       "QMessageBox"},
  };
  for (const Case& c : cases) {
    auto owned = std::make_shared<bool>(false);
    auto kind = std::make_shared<QString>();
    auto finished = OnNextModal(
        [owned, kind, window](QWidget* w) {
          *owned = OwnedBy(w, window);
          *kind = QString::fromLatin1(w->metaObject()->className());
          Dismiss(w);
        },
        window);
    // Most rows open a modal dialog and return after the handler has dismissed it. The box of the
    // engine thread is just posted, and opens while PumpUntil runs the loop.
    c.open();
    ASSERT_TRUE(PumpUntil([&] { return *finished; })) << c.what;
    EXPECT_EQ(kind->toStdString(), c.className) << c.what;
    EXPECT_TRUE(*owned) << c.what;
  }
  // The folder picker over Options belongs to Options.
  auto pickerOwned = std::make_shared<bool>(false);
  auto finished = OnNextModal(
      [pickerOwned, window](QWidget* options) {
        // The inner handler can be armed only now, as it needs the open Options dialog both as
        // `over` and as the expected owner. Being owned by the main window alone would not pass.
        OnNextModal(
            [pickerOwned, options](QWidget* picker) {
              *pickerOwned = OwnedBy(picker, options);
              Dismiss(picker);
            },
            options);
        // Returns when the picker has been dismissed, so Options is closed after its picker and
        // not beneath it.
        QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("captureBrowse")), Qt::LeftButton);
        Dismiss(options);
      },
      window);
  window->OnCommand(cmd::kOptions);
  ASSERT_TRUE(PumpUntil([&] { return *finished; }));
  EXPECT_TRUE(*pickerOwned);
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, TheAboutBoxShowsItsWholeTitleAndTheVersion) {
  WriteSettings();
  auto dlg = Start();
  // The titles end in a blank, which is part of the expected text. Two languages with different
  // title lengths show that the width of the box follows the title.
  struct Case {
    int language;
    const char16_t* title;
    const char16_t* label;
  } cases[] = {{cmd::kLanguageEnglish, u"About ", u"Version:"},
               {cmd::kLanguageJapanese, u"バージョン情報 ", u"バージョン:"}};
  for (const Case& c : cases) {
    // The language is switched in the running window, so the about box has to take its texts at
    // the time it opens.
    dlg->OnCommand(c.language);
    auto shot = std::make_shared<QImage>();
    auto title = std::make_shared<QString>();
    auto texts = std::make_shared<QStringList>();
    auto wideEnough = std::make_shared<bool>(false);
    auto inside = std::make_shared<bool>(true);
    auto finished = OnNextModal(
        [=](QWidget* w) {
          *title = w->windowTitle();
          for (QLabel* label : w->findChildren<QLabel*>()) *texts << label->text();
          // A title bar draws its title in a bold font beside the window
          // menu and three buttons.
          QFont bold = w->font();
          // The required width is that of the title in bold plus 4 * 28 = 112 pixels for what else
          // stands in the title bar.
          bold.setBold(true);
          *wideEnough = w->width() >= QFontMetrics(bold).horizontalAdvance(*title) + 4 * 28;
          for (QWidget* child : w->findChildren<QWidget*>())
            if (child->isVisible() && !w->rect().contains(child->geometry())) *inside = false;
          *shot = w->grab().toImage();
          QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
        },
        dlg.get());
    dlg->OnCommand(cmd::kAbout);
    ASSERT_TRUE(PumpUntil([&] { return *finished; }));
    EXPECT_EQ(*title, QString::fromUtf16(c.title));
    EXPECT_TRUE(*wideEnough) << title->toStdString();
    EXPECT_TRUE(*inside);
    EXPECT_TRUE(texts->contains(QString::fromUtf16(c.label))) << texts->join('|').toStdString();
    EXPECT_TRUE(texts->contains(QStringLiteral("15.9.11.7"))) << texts->join('|').toStdString();
    testsupport::SaveScreenshot(*shot, QStringLiteral("main_about_%1").arg(c.language));
  }
  dlg->OnCommand(cmd::kExit);
}

// The opaque pixels of a button as drawn match the strip column it should show.
bool ShowsColumn(CSkinButton* button, int bitmap, int column) {
  // A strip holds five columns of equal width, the last of which is the mask. Where the mask is
  // bright (128 or more) the window shows through and the pixel is skipped; elsewhere the drawn
  // colour must equal that of the wanted column exactly, alpha left out.
  const QImage strip = LoadSkinBitmap(bitmap).convertToFormat(QImage::Format_RGB32);
  const int w = strip.width() / 5;
  const QImage drawn = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // A missing bitmap or a button of another size cannot match, and returning here keeps the loops
  // inside both images.
  if (strip.isNull() || drawn.size() != QSize(w, strip.height())) return false;
  int opaque = 0;
  for (int y = 0; y < strip.height(); ++y)
    for (int x = 0; x < w; ++x) {
      if (qGray(strip.pixel(4 * w + x, y)) >= 128) continue;  // the mask lets the window through
      ++opaque;
      if ((drawn.pixel(x, y) & 0xFFFFFF) != (strip.pixel(column * w + x, y) & 0xFFFFFF)) return false;
    }
  // A mask that hides every pixel would leave nothing compared, which must not count as a match.
  return opaque > 0;
}

TEST_F(MainWindow, TheMuteButtonShowsWhetherTheSoundIsMuted) {
  // The two pictures differ, so that showing the one for the other is seen.
  {
    const QImage strip = LoadSkinBitmap(371);
    const int w = strip.width() / 5;
    ASSERT_GT(w, 0);
    ASSERT_NE(strip.copy(0, 0, w, strip.height()), strip.copy(w, 0, w, strip.height()));
  }
  // Starts muted, so the first step checks the picture before a click has touched the button.
  WriteSettings(QStringLiteral("Mute=1\r\n"));
  auto dlg = Start();
  auto* mute = qobject_cast<CSkinButton*>(dlg->Control(cmd::kMute));
  ASSERT_NE(mute, nullptr);
  ASSERT_TRUE(mute->isVisible());
  // A click leaves the button believing that the pointer is over it. The Leave event ends that, so
  // the column compared afterwards stands for the mute state alone.
  auto leave = [&] {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(mute, &event);
  };
  // The first step just looks, the next two click: muted, unmuted, muted again. In each of them
  // the column equals the muted value, 1 or 0.
  struct Step {
    bool click;
    int muted;
    int column;
    const char* shot;
  } steps[] = {{false, 1, 1, "main_mute_at_start_muted"},
               {true, 0, 0, "main_mute_unmuted"},
               {true, 1, 1, "main_mute_muted"}};
  for (const Step& step : steps) {
    if (step.click) QTest::mouseClick(mute, Qt::LeftButton);
    leave();
    EXPECT_EQ(dlg->Player().GetMute(), step.muted) << step.shot;
    ASSERT_TRUE(PumpUntil([&] { return mute->CurrentColumn() == step.column; }, 5000)) << step.shot;
    EXPECT_EQ(mute->GetCheck(), step.muted) << step.shot;
    EXPECT_TRUE(ShowsColumn(mute, 371, step.column)) << step.shot;
    // The counter-check: 1 - column is the other state's picture, and it must not match.
    EXPECT_FALSE(ShowsColumn(mute, 371, 1 - step.column)) << step.shot;
    testsupport::SaveScreenshot(mute->grab().toImage().scaled(mute->size() * 4), QString::fromLatin1(step.shot));
  }
  // The steps end muted, which is the value that has to be in the file after the exit.
  dlg->OnCommand(cmd::kExit);
  EXPECT_EQ(ReadIni(settings_).at("Mute"), "1");
}

TEST_F(MainWindow, EscapeEndsTheProgramAfterASliderWasClicked) {
  const QString file = QString::fromStdString(FourChannelRecording(dir_.path(), 2));
  for (int slider : {int(cmd::kSeekBar), int(cmd::kVolumeSlider)}) {
    WriteSettings();
    auto dlg = Start(file);
    bool exited = false;
    QObject::connect(dlg.get(), &CMainDlg::exited, [&] { exited = true; });
    QWidget* control = dlg->Control(slider);
    ASSERT_TRUE(control->isVisible());
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(control->width() / 2, control->height() / 2));
    QApplication::processEvents();
    // A slider that kept the focus would receive the Escape below, and the window would not see
    // it.
    EXPECT_NE(dlg->focusWidget(), control) << slider;
    // Esc goes where the keyboard focus is, as a user's key press does.
    QTest::keyClick(dlg->focusWidget() ? dlg->focusWidget() : dlg.get(), Qt::Key_Escape);
    EXPECT_TRUE(exited) << slider;
    // Reached after a failure, so that the window still leaves through its exit before the next
    // slider's turn.
    if (!exited) dlg->OnCommand(cmd::kExit);
  }
}

TEST_F(MainWindow, NumbersTheViewerCarriesSurviveARestartAndItsDialogs) {
  // The values 2, 3 and 5 are more than a switch can hold: code that treated one of them as on or
  // off would write 1 back.
  WriteSettings(QStringLiteral("Enable && Hidden cusor on DVR side=2\r\nDynamicIp=3\r\nDefaultCodec=5\r\n"));
  // The settings are not rewritten between the runs, so the second one starts from what the first
  // one saved; a value that changes on each save would show up here.
  for (int run = 0; run < 2; ++run) {
    auto dlg = Start();
    // Both dialogs that carry them confirmed without a change.
    bool modeTwoShown = false;
    // Locals can be captured by reference because the command below returns after the dialog has
    // closed.
    OnNextModal([&](QWidget* w) {
      auto* mode = w->findChild<QAbstractButton*>(QStringLiteral("mouseMode2"));
      modeTwoShown = mode && mode->isChecked();
      QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    }, dlg.get());
    dlg->OnCommand(cmd::kNetworkOptions);
    EXPECT_TRUE(modeTwoShown) << "run " << run;
    OnNextModal([](QWidget* w) {
      QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    }, dlg.get());
    dlg->OnCommand(cmd::kOptions);
    dlg->OnCommand(cmd::kExit);
    const auto ini = ReadIni(settings_);
    EXPECT_EQ(ini.at("Enable && Hidden cusor on DVR side"), "2") << "run " << run;
    EXPECT_EQ(ini.at("DynamicIp"), "3") << "run " << run;
    EXPECT_EQ(ini.at("DefaultCodec"), "5") << "run " << run;
  }
}

TEST_F(MainWindow, ClosingWithADialogOpenCancelsTheDialogBeforeTheSettingsAreSaved) {
  // The two rows cover one open dialog with a plain window close, and two nested ones with the
  // close command.
  struct Case {
    const char* what;
    bool throughPicker;  // the folder picker of Options is open too
    bool closeButton;    // the close button's path (as a signal takes it), else the window's close
  } cases[] = {{"options, window closed", false, false}, {"options and its picker, close button", true, true}};
  for (const Case& c : cases) {
    WriteSettings(QStringLiteral("Show Time=1\r\nAlwaysOnTop=0\r\n"));
    auto dlg = Start();
    CMainDlg* window = dlg.get();
    int exits = 0;
    QObject::connect(window, &CMainDlg::exited, [&] { ++exits; });
    auto stillOpen = std::make_shared<int>(0);
    // Runs inside an open dialog's handler, first leaving by the chosen path and then looking at
    // what is still visible. The list names the dialogs with the topmost first.
    auto close = [window, stillOpen, closeButton = c.closeButton](std::vector<QWidget*> open) {
      if (closeButton) window->OnCommand(cmd::kClose);
      else window->close();
      // A dialog the exit left open would apply its changes now.
      for (QWidget* w : open) {
        if (!w->isVisible()) continue;
        ++*stillOpen;
        // Accepting a dialog that should be gone makes it apply its ticked changes, so the mistake
        // also shows in the settings checked below.
        if (auto* d = qobject_cast<QDialog*>(w)) d->accept();
      }
    };
    OnNextModal([&](QWidget* options) {
      // Both boxes are flipped away from the saved values, Show Time to off and AlwaysOnTop to on,
      // so an applied change cannot be missed.
      QTest::mouseClick(options->findChild<QCheckBox*>(QStringLiteral("showTime")), Qt::LeftButton);
      QTest::mouseClick(options->findChild<QCheckBox*>(QStringLiteral("alwaysOnTop")), Qt::LeftButton);
      if (!c.throughPicker) {
        close({options});
        return;
      }
      OnNextModal([=](QWidget* picker) { close({picker, options}); }, options);
      QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("captureBrowse")), Qt::LeftButton);
    }, window);
    window->OnCommand(cmd::kOptions);
    EXPECT_EQ(*stillOpen, 0) << c.what;
    // Closing through nested dialogs must still give one exit, not one per loop that unwinds.
    EXPECT_EQ(exits, 1) << c.what;
    bool hasRule = false, enabled = false, checked = false;
    // Asks the window's own state as well as the file: Show Time must still be on in both.
    window->CommandState(cmd::kShowTime, &hasRule, &enabled, &checked);
    EXPECT_TRUE(checked) << c.what << ": the cancelled dialog applied its change";
    const auto ini = ReadIni(settings_);
    EXPECT_EQ(ini.at("Show Time"), "1") << c.what;
    EXPECT_EQ(ini.at("AlwaysOnTop"), "0") << c.what;
  }
}

TEST_F(MainWindow, ARefusedLoginOrARecorderThatDoesNotAnswerSaysWhy) {
  testsupport::RecorderPeer recorder({}, testsupport::MakeLiveStream(4, 0x0001, 30));
  testsupport::LoopbackListener silent;  // takes the connection, never answers
  const int nobody = testsupport::UnusedPort();
  // The successful login comes last because it leaves a source open, while the rows before it
  // expect none. `box` is the full text, and nullptr means that no box may come.
  struct Case {
    const char* what;
    int port;
    const char* password;
    const char* box;  // nullptr: no box
  } cases[] = {{"a wrong password", recorder.Port(), "9999", "Incorrect password."},
               {"a recorder that never answers", silent.Port(), "1234", "No response from server."},
               {"nothing at the port", nobody, "1234", "No response from server."},
               {"the right password", recorder.Port(), "1234", nullptr}};
  WriteSettings();
  auto dlg = Start();
  dlg->OnCommand(cmd::kModeViewer);
  for (const Case& c : cases) {
    // Noted before each attempt, so that neither a failed nor a successful login may change
    // whether the seek bar is shown.
    const bool seekBarShown = dlg->Control(cmd::kSeekBar)->isVisible();
    OnNextModal([&](QWidget* w) {
      auto* port = w->findChild<QLineEdit*>(QStringLiteral("port"));
      // Set directly and not typed, which replaces whatever address and port the dialog was
      // prefilled with.
      port->setText(QString::number(c.port));
      w->findChild<QLineEdit*>(QStringLiteral("address"))->setText(QStringLiteral("127.0.0.1"));
      QTest::keyClicks(w->findChild<QLineEdit*>(QStringLiteral("account")), QStringLiteral("admin"));
      QTest::keyClicks(w->findChild<QLineEdit*>(QStringLiteral("password")), QString::fromLatin1(c.password));
      QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    }, dlg.get());
    dlg->OnCommand(cmd::kConnect);
    auto text = std::make_shared<QString>();
    // Armed after the connect command has returned, when the login handler is used up. The box
    // with the reason comes while PumpUntil runs the loop. For the right password one second is
    // waited, in which no box may appear.
    auto finished = OnNextModal(
        [text](QWidget* w) {
          if (auto* box = qobject_cast<QMessageBox*>(w)) *text = box->text();
          Dismiss(w);
        },
        dlg.get(), c.box ? 20000 : 1000);
    ASSERT_TRUE(PumpUntil([&] { return *finished; })) << c.what;
    // Without a box the text stays empty, so one comparison serves both kinds of row.
    EXPECT_EQ(text->toStdString(), c.box ? c.box : "") << c.what;
    EXPECT_EQ(dlg->Player().IsOpen() != 0, c.box == nullptr) << c.what;
    EXPECT_EQ(dlg->Player().GetMode(), mainrules::kModeNetwork) << c.what;
    EXPECT_EQ(dlg->Control(cmd::kSeekBar)->isVisible(), seekBarShown) << c.what;
  }
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, APasswordRefusedOnReconnectSaysWhy) {
  testsupport::RecorderPeer::Behaviour behaviour;
  // The peer accepts the first login and refuses the later ones, so the connection opens normally
  // and the refusal meets the automatic reconnect.
  behaviour.refuseAfterFirstLogin = true;
  testsupport::RecorderPeer recorder(behaviour, testsupport::MakeLiveStream(4, 0x0001, 30));
  WriteSettings();
  auto dlg = Start();
  dlg->OnCommand(cmd::kModeViewer);
  OnNextModal([&](QWidget* w) {
    w->findChild<QLineEdit*>(QStringLiteral("address"))->setText(QStringLiteral("127.0.0.1"));
    w->findChild<QLineEdit*>(QStringLiteral("port"))->setText(QString::number(recorder.Port()));
    QTest::keyClicks(w->findChild<QLineEdit*>(QStringLiteral("account")), QStringLiteral("admin"));
    QTest::keyClicks(w->findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("1234"));
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
  }, dlg.get());
  dlg->OnCommand(cmd::kConnect);
  ASSERT_TRUE(dlg->Player().IsOpen());
  auto text = std::make_shared<QString>();
  // Has to be armed before the links are dropped, as the box may come as soon as the window has
  // tried to log in again.
  auto finished = OnNextModal(
      [text](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) *text = box->text();
        Dismiss(w);
      },
      dlg.get());
  // Cutting the connection is what makes the player log in a second time; no user action takes
  // part.
  recorder.DropLinks();  // the recorder restarts with another password
  ASSERT_TRUE(PumpUntil([&] { return *finished; }));
  EXPECT_EQ(*text, QStringLiteral("Incorrect password."));
  dlg->OnCommand(cmd::kExit);
}


// What each item of the window's own context menu shows, every sub-menu
// opened in turn as a user would: id to (enabled, checked).
std::map<int, std::pair<bool, bool>> MenuStates(CMainDlg* window) {
  // Sending the context menu event does not return while the menu is open, so the work is done by
  // a timer that fires inside the menu's loop. If no menu appears the map stays empty, which the
  // caller checks.
  std::map<int, std::pair<bool, bool>> states;
  // Keeps the items that carry a command id in their data; separators and the entries that open a
  // sub-menu have none. An id met twice keeps the state read last.
  auto record = [&states](QMenu* menu) {
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && !a->menu()) states[a->data().toInt()] = {a->isEnabled(), a->isChecked()};
  };
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* root = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!root) return;
    // Stopped before the sub-menus are opened, since processEvents below would fire the timer
    // again and enter this handler a second time.
    poll.stop();
    record(root);
    for (QAction* a : root->actions()) {
      if (!a->menu()) continue;
      // Each sub-menu is really shown before it is read, so that whatever updates its items on
      // opening has run.
      a->menu()->popup(root->geometry().topRight());
      QApplication::processEvents();
      record(a->menu());
      a->menu()->hide();
    }
    // Closing the root menu ends its loop and lets the sendEvent below return.
    root->close();
  });
  poll.start();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(200, 200), window->mapToGlobal(QPoint(200, 200)));
  QApplication::sendEvent(window, &event);
  return states;
}

// Takes one window through a chain of states and compares three views of each command: the update
// rule, the skin button and the menu item. The steps build on each other, so their order matters
// and a new one has to fit the state left by the one before.
TEST_F(MainWindow, TheWindowsOwnUpdateRulesOnARealOpen) {
  const QString two = QString::fromStdString(RecordingOf(dir_.path(), 2, 4, "two.PVF"));
  const QString four = QString::fromStdString(FourChannelRecording(dir_.path(), 8));
  WriteSettings(QStringLiteral("Mute=0\r\nShow Time=1\r\nAlwaysOnTop=0\r\n"));
  auto dlg = Start();
  CMainDlg* w = dlg.get();
  auto state = [w] { return w->Player().GetPlayState(); };
  auto waitFor = [&](int s) { return PumpUntil([&] { return state() == s; }); };
  struct Expect {
    int id;
    bool enabled;
    bool checked;
  };
  // These commands are enabled and disabled together by the first and third step; the group below
  // does the same for closing the file and the recorder's keys.
  const std::vector<int> playGroup = {cmd::kCapture, cmd::kPlay, cmd::kPause, cmd::kFastForward, cmd::kFastReverse,
                                      cmd::kStepForward, cmd::kStepBackward, cmd::kPlayReverse};
  const std::vector<int> openGroup = {cmd::kCloseFile, cmd::kDvrPause, cmd::kDvrFastReverse, cmd::kDvrPlay,
                                      cmd::kDvrFastForward, cmd::kDvrStop, cmd::kDvrRecord, cmd::kDvrUp,
                                      cmd::kDvrDown, cmd::kDvrSelect};
  // Expands a group to rows that share one enabled value and are unchecked.
  auto all = [](const std::vector<int>& ids, bool enabled) {
    std::vector<Expect> out;
    for (int id : ids) out.push_back({id, enabled, false});
    return out;
  };
  // `reach` brings the window from the previous step's state into this one and tells whether it
  // got there; `expect` lists the commands worth checking then.
  struct Step {
    const char* what;
    std::function<bool()> reach;
    std::vector<Expect> expect;
  };
  std::vector<Step> steps;
  {
    std::vector<Expect> e = all(playGroup, false);
    for (const Expect& x : all(openGroup, false)) e.push_back(x);
    e.insert(e.end(), {{cmd::kSplit1, false, false}, {cmd::kSplit4, false, false}, {cmd::kMute, true, false},
                       {cmd::kShowTime, true, true}, {cmd::kAlwaysOnTop, true, false}, {cmd::kNormalSize, true, true},
                       {cmd::kMaximize, true, false}, {cmd::kSize640x448, true, true},
                       {cmd::kSize640x544, true, false}, {cmd::kExportLog, true, false}, {cmd::kMarkIn, false, false},
                       {cmd::kMarkOut, false, false}, {cmd::kExport, false, false}});
    steps.push_back({"nothing open", [] { return true; }, e});
  }
  // Just the log switch has changed: its item is checked, and with nothing open the play commands
  // stay disabled.
  steps.push_back({"nothing open, frame logs on",
                   [&] {
                     w->OnCommand(cmd::kExportLog);
                     return true;
                   },
                   {{cmd::kExportLog, true, true}, {cmd::kPlay, false, false}, {cmd::kCloseFile, false, false}}});
  {
    std::vector<Expect> e = all(playGroup, true);
    for (const Expect& x : all(openGroup, true)) e.push_back(x);
    // Two channels allow the single view but not the four-cell one, so kSplit4 is disabled; the
    // four-channel step has both. Starting frame logs is not possible while a file is open.
    e.insert(e.end(), {{cmd::kSplit1, true, false}, {cmd::kSplit4, false, false}, {cmd::kMute, true, true},
                       {cmd::kShowTime, true, false}, {cmd::kAlwaysOnTop, true, true}, {cmd::kSize640x448, true, false},
                       {cmd::kSize640x544, true, true}, {cmd::kExportLog, false, false}, {cmd::kMarkIn, false, false},
                       {cmd::kMarkOut, false, false}, {cmd::kExport, false, false}});
    steps.push_back({"two channels playing, muted, on top, 640 x 544",
                     [&] {
                       // Frame logs off again: they would be written under the home folder.
                       w->OnCommand(cmd::kExportLog);
                       // One command each: mute goes from 0 to 1, the time from 1 to 0, always on
                       // top from 0 to 1, and the size moves to 640 x 544. The expected checks
                       // above are these new values.
                       for (int id : {cmd::kMute, cmd::kShowTime, cmd::kAlwaysOnTop, cmd::kSize640x544}) w->OnCommand(id);
                       w->OnDropFiles({two});
                       w->OnCommand(cmd::kPlay);
                       return waitFor(media::PLAY_STATE_PLAY);
                     },
                     e});
  }
  // Marks stay disabled while playing, whatever the number of channels; the next step pauses the
  // same file and expects them enabled.
  steps.push_back({"four channels playing",
                   [&] {
                     w->OnDropFiles({four});
                     w->OnCommand(cmd::kPlay);
                     return waitFor(media::PLAY_STATE_PLAY);
                   },
                   {{cmd::kSplit1, true, false}, {cmd::kSplit4, true, false}, {cmd::kMarkIn, false, false},
                    {cmd::kMarkOut, false, false}, {cmd::kPlay, true, false}}});
  // Export is still disabled here, as neither mark has been set; the step after this one sets
  // both.
  steps.push_back({"four channels paused", [&] {
                     w->OnCommand(cmd::kPause);
                     return waitFor(media::PLAY_STATE_PAUSE);
                   },
                   {{cmd::kMarkIn, true, false}, {cmd::kMarkOut, true, false}, {cmd::kExport, false, false},
                    {cmd::kSplit4, true, false}, {cmd::kPause, true, false}, {cmd::kCloseFile, true, false}}});
  steps.push_back({"marks around a stretch, maximised",
                   [&] {
                     // A seek is finished when the player is paused again, stands at the asked
                     // time and reports a unit. Setting a mark before that could take the old
                     // position.
                     auto seekTo = [&](int64_t t) {
                       w->OnSliderTrack(cmd::kSeekBar, t);
                       return PumpUntil([&] {
                         return state() == media::PLAY_STATE_PAUSE && w->Player().GetPlayTime() == t &&
                                w->Player().GetCurrentUnit() > 0;
                       });
                     };
                     const int64_t start = w->Player().GetStartTime(), end = w->Player().GetEndTime();
                     // The marks go to start + 1 and end - 1, which need room between them: a
                     // length of 4 puts them 2 apart, a length of 2 would put them on the same
                     // spot.
                     if (end - start < 4 || !seekTo(start + 1)) return false;
                     w->OnCommand(cmd::kMarkIn);
                     const int64_t in = w->Player().GetCurrentUnit();
                     // The out mark must lie behind the in mark, so the unit has to have moved
                     // past the one noted there, not just the time.
                     if (!seekTo(end - 1) || !PumpUntil([&] { return w->Player().GetCurrentUnit() > in; })) return false;
                     w->OnCommand(cmd::kMarkOut);
                     w->OnCommand(cmd::kMaximize);
                     return true;
                   },
                   {{cmd::kExport, true, false}, {cmd::kMarkIn, true, false}, {cmd::kNormalSize, true, false},
                    {cmd::kMaximize, true, true}}});
  // Closing must take the play, mark and recorder commands back to disabled and make the frame
  // logs available again.
  steps.push_back({"closed", [&] {
                     w->OnCommand(cmd::kCloseFile);
                     return waitFor(media::PLAY_STATE_READY);
                   },
                   {{cmd::kPlay, false, false}, {cmd::kCloseFile, false, false}, {cmd::kExportLog, true, false},
                    {cmd::kMarkIn, false, false}, {cmd::kDvrPlay, false, false}}});

  for (const Step& step : steps) {
    // ASSERT, because the steps after a failed one would start from the wrong state and report
    // misleading errors.
    ASSERT_TRUE(step.reach()) << step.what;
    // Updates the controls now instead of waiting for the window to do so, which lets the buttons
    // be compared with the rules at once.
    w->UpdateDialogControls();
    const auto menu = MenuStates(w);
    ASSERT_FALSE(menu.empty()) << step.what;
    for (const Expect& e : step.expect) {
      bool hasRule = false, enabled = false, checked = false;
      w->CommandState(e.id, &hasRule, &enabled, &checked);
      EXPECT_TRUE(hasRule) << step.what << ": " << e.id;
      EXPECT_EQ(enabled, e.enabled) << step.what << ": rule of " << e.id;
      EXPECT_EQ(checked, e.checked) << step.what << ": rule of " << e.id;
      // Commands without a skin button are skipped here, the cast giving null for them.
      if (auto* button = qobject_cast<CSkinButton*>(w->Control(e.id))) {
        EXPECT_EQ(button->isEnabled(), e.enabled) << step.what << ": button " << e.id;
        // A plain push button has no checked state to compare.
        if (button->GetBehaviour() != CSkinButton::kPushButton) {
          EXPECT_EQ(button->GetCheck(), e.checked ? 1 : 0) << step.what << ": button " << e.id;
        }
      }
      auto item = menu.find(e.id);
      // A command missing from the menu is passed over silently, which is why the list after the
      // loop asks for the important ones by id.
      if (item != menu.end()) {
        EXPECT_EQ(item->second.first, e.enabled) << step.what << ": menu item " << e.id;
        EXPECT_EQ(item->second.second, e.checked) << step.what << ": menu item " << e.id;
      }
    }
  }
  // Each row's items are in the window's menu, so the menu's side was looked at.
  const auto menu = MenuStates(w);
  for (int id : {cmd::kCloseFile, cmd::kShowTime, cmd::kAlwaysOnTop, cmd::kNormalSize, cmd::kMaximize,
                 cmd::kSize640x448, cmd::kSize640x544, cmd::kPlay, cmd::kPause, cmd::kSplit1, cmd::kSplit4})
    EXPECT_EQ(menu.count(id), 1u) << id;
  w->OnCommand(cmd::kExit);
}

}  // namespace
