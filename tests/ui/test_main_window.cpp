// The main window as a user drives it, offscreen: the real player and engine
// on real recordings, a recorder peer on 127.0.0.1, real key and mouse
// events. Each test writes what it shows as a screenshot beside the tests.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "media/base/EngineTypes.h"
#include "media/net/CommandProtocol.h"
#include "player/Player.h"
#include "player/VideoWnd.h"
#include "support/DiskImage.h"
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

namespace {

using testsupport::OnNextModal;
using testsupport::QtApp;
using testsupport::WaitUntil;

// Waits while the event loop runs, so timers, queued calls and paints happen.
template <typename Pred>
bool PumpUntil(Pred pred, int timeoutMs = 20000) {
  // The predicate is tried before the clock is read, so a condition that already holds returns
  // true without running any events, and one that comes true in the last round still counts.
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // qWait keeps handling events while it sleeps, so the loop stays responsive without spinning
    // at full load.
    QTest::qWait(5);
  }
  return true;
}

// Writes four.PVF into the given folder and returns its path. The name is fixed, so a second call
// with the same folder targets the same file.
std::string FourChannelRecording(const std::string& dir, int repeat = 4) {
  testsupport::RecordingPlan plan;
  plan.videoStreams = {"ch0_352x240.h264", "ch1_352x240.h264", "ch2_352x240.h264", "ch3_352x240.h264"};
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x000F;
  plan.repeat = repeat;
  const std::string path = dir + "/four.PVF";
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. After
  // a failed write the caller still gets the path and has to check that the file opens.
  EXPECT_TRUE(testsupport::WriteRecording(path, plan));
  return path;
}

// Whether a good part of the picture is not black.
bool ShowsPictures(const QImage& image) {
  if (image.isNull()) return false;
  int lit = 0, total = 0;
  // Looks at every seventh pixel in both directions, which is enough for a rough share and much
  // quicker than reading them all.
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) {
      ++total;
      if (qGray(image.pixel(x, y)) > 40) ++lit;
    }
  // More than a quarter of the samples must be brighter than 40. A 640 by 448 picture gives 92 by
  // 64 = 5888 samples, so 1473 of them must be lit; exactly 1472 is not enough.
  return lit * 4 > total;
}

// Settings lines of the INI file, key to value.
std::map<QString, QString> ReadIni(const QString& path) {
  // A file that cannot be opened gives an empty map, and at() on a missing key then throws, which
  // fails the test. Section names are not kept, so a key found twice holds its last value.
  std::map<QString, QString> values;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return values;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    // Trimming takes off the carriage return left over when a line that ends in CR LF is split at
    // the line feed.
    const QString line = QString::fromUtf8(raw).trimmed();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // The first equals sign divides the line, so later ones stay in the value. Lines without one
    // (-1), such as the section header, and lines with an empty key (0) are dropped.
    if (eq > 0) values[line.left(eq)] = line.mid(eq + 1);
  }
  return values;
}

// googletest makes a new fixture object for each test, so each has its own folder and settings
// path and starts without the file an earlier test saved.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: applicationDirPath below needs the application object.
    QtApp();
    // The language files lie where the build puts them, beside the viewer.
    const QString buildDir = QCoreApplication::applicationDirPath() + "/..";
    // The current directory belongs to the whole process and is not set back afterwards. It
    // changes only when the English file is really there.
    if (QFile::exists(buildDir + "/Lang_XML/lang_en.xml")) QDir::setCurrent(buildDir);
    settings_ = QString::fromStdString(dir_.path()) + "/dvrviewer.INI";
    capture_ = QString::fromStdString(dir_.path()) + "/capture";
  }
  // Writes the settings file the window starts from.
  void WriteSettings(const QString& extra = QString()) {
    // WriteOnly empties an existing file, so a second call starts afresh. The ASSERT below leaves
    // only this helper, not the test that called it.
    QFile file(settings_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The extra text goes straight after the capture line, so it needs whole lines with their own
    // CR LF, as in "Timeout=7\r\n".
    file.write(("[DVR-K720 Series viewer]\r\nCapture Path=" + capture_ + "\r\n" + extra).toUtf8());
  }
  // Brings up a window in the order the tests rely on: settings path and both command lines first,
  // then OnInitDialog, then show. No events are pumped here, so work that hangs on a timer waits
  // until the test pumps.
  std::unique_ptr<CMainDlg> Start(const QString& file = QString(), const QString& commandLine = QString()) {
    auto dlg = std::make_unique<CMainDlg>();
    dlg->SetSettingsPath(settings_);
    dlg->SetCommandLine(file);
    // Without a command line of its own the window gets the program name followed by the file, the
    // same shape as the full line the connect test passes.
    dlg->SetProcessCommandLine(commandLine.isEmpty() ? "dvrviewer " + file : commandLine);
    dlg->OnInitDialog();
    dlg->show();
    return dlg;
  }
  void Screenshot(QWidget* w, const char* name) {
    // The prefix keeps these pictures apart from those of other tests: "playing" is saved as
    // main_playing.
    testsupport::SaveScreenshot(w->grab().toImage(), QStringLiteral("main_%1").arg(QLatin1String(name)));
  }

  // The window is a local of the test body, so it is destroyed before this folder object.
  testsupport::TempDir dir_;
  QString settings_;
  QString capture_;
};

// No settings file is written first, so both the layout and the values saved at exit come from the
// defaults.
TEST_F(MainWindow, FirstStartLaysOutThePlayerModeAtItsInitialSize) {
  auto dlg = Start();
  EXPECT_EQ(dlg->size(), QSize(645, 550));
  EXPECT_EQ(dlg->Player().GetVideoWnd()->geometry(), QRect(2, 27, 640, 448));
  EXPECT_EQ(dlg->TitleText(), QStringLiteral("DVR-K720 Series viewer 15.9.11.7"));
  // The button row hangs from the bottom edge: 550 - 38 puts it at 512. The x values are for the
  // start width of 645 as well.
  const int y = 550 - 38;
  struct Expect {
    int id;
    int x;
  } row[] = {{cmd::kOpenFile, 10}, {cmd::kFastReverse, 49}, {cmd::kPlayReverse, 80}, {cmd::kPause, 111},
             {cmd::kStepForward, 142}, {cmd::kPlay, 173}, {cmd::kFastForward, 204}, {cmd::kCapture, 274},
             {cmd::kSplit1, 336}, {cmd::kSplit4, 367}};
  for (const Expect& e : row) {
    QWidget* b = dlg->Control(e.id);
    // Stops the test here, since the lines below would otherwise call through a null pointer.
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
  // The wait above drops its result, so this check is the one that fails if the button is still
  // enabled after the time limit.
  EXPECT_FALSE(dlg->Control(cmd::kPlay)->isEnabled());
  Screenshot(dlg.get(), "first_start");
  // The exit command is what writes the settings file, so it must come before ReadIni.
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
  // Play reports success as 1.
  ASSERT_EQ(dlg->Player().Play(), 1);
  // The text is compared exactly, with its three trailing blanks. On a timeout the message prints
  // what the line showed instead.
  ASSERT_TRUE(PumpUntil([&] { return dlg->StatusText() == QStringLiteral("Play x 1.0   "); }))
      << dlg->StatusText().toStdString();
  ASSERT_TRUE(PumpUntil([&] { return dlg->StatusTimeText().size() > 1; }));
  EXPECT_EQ(dlg->StatusIcon(), 2);
  // A position beyond the start time proves that playback moves the seek bar, not just that the
  // bar was set up.
  ASSERT_TRUE(PumpUntil([&] { return dlg->SeekBarPosition() > dlg->Player().GetStartTime(); }));
  // Each channel gets its own time limit, and the failure message names the channel that stayed
  // empty.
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
    // Counts bright pixels in a 16 by 16 square, x from 4 to 19; qMin keeps the rows inside a
    // lower status line. More than 10 of the at most 256 must be brighter than 60, so an empty
    // dark line fails.
    for (int y = 0; y < qMin(16, line.height()); ++y)
      for (int x = 4; x < 20; ++x) lit += qGray(line.pixel(x, y)) > 60 ? 1 : 0;
    EXPECT_GT(lit, 10) << "no state icon in the status line";
    testsupport::SaveScreenshot(line, QStringLiteral("main_status_paused"));
  }
  // The speed follows " x ", as in "Play x 1.0", so this fragment is enough to detect it.
  EXPECT_FALSE(dlg->StatusText().contains(QStringLiteral(" x "))) << "no speed while paused";

  // The thumb stays where the user put it until a play command.
  const int64_t chosen = dlg->Player().GetStartTime() + 1;
  // Start time plus one is a place that running playback has already left, so a thumb that
  // followed the player would show a different value.
  dlg->OnSliderTrack(cmd::kSeekBar, chosen);
  // Gives the window's timers time to run. If one of them wrote the player's position back to the
  // bar, the next check would fail.
  QTest::qWait(350);
  EXPECT_EQ(dlg->SeekBarPosition(), chosen);
  EXPECT_TRUE(dlg->SeekPending());
  // Play uses up the pending seek, so the flag must be clear as soon as the command returns.
  dlg->OnCommand(cmd::kPlay);
  EXPECT_FALSE(dlg->SeekPending());
  dlg->OnCommand(cmd::kExit);
}

// The repeat flag is 1 before both exits, yet Escape must save 1 and the close button 0. That
// difference is what tells the two exit paths apart.
TEST_F(MainWindow, EscapeAndCloseButtonSaveRepeatInTheirOwnOrder) {
  const QString file = QString::fromStdString(FourChannelRecording(dir_.path(), 2));
  struct Case {
    bool escape;
    const char* repeat;
  } cases[] = {{true, "1"}, {false, "0"}};
  for (const Case& c : cases) {
    // Rewritten in each round, so the Repeat value saved by the first exit cannot leak into the
    // second.
    WriteSettings(QStringLiteral("Timeout=7\r\n"));
    auto dlg = Start(file);
    ASSERT_TRUE(dlg->Player().IsOpen());
    // Opening a source clears the engine's repeat flag; the user sets it again.
    ASSERT_EQ(dlg->Player().SetRepeat(1), 1);
    bool exited = false;
    // Connected before the key or click, because the window exits while that event is being
    // handled; the check below does not pump first.
    QObject::connect(dlg.get(), &CMainDlg::exited, [&] { exited = true; });
    if (c.escape)
      QTest::keyClick(dlg.get(), Qt::Key_Escape);
    else
      QTest::mouseClick(qobject_cast<QAbstractButton*>(dlg->Control(cmd::kClose)), Qt::LeftButton);
    ASSERT_TRUE(exited);
    const auto ini = ReadIni(settings_);
    EXPECT_EQ(ini.at("Repeat"), c.repeat) << (c.escape ? "escape" : "close button");
    EXPECT_EQ(ini.at("Timeout"), "7") << "keys the viewer does not use survive";
    // WriteSettings puts no password into the file, so one found here would have come from the
    // window.
    EXPECT_EQ(ini.count("Password"), 0u);
  }
}

TEST_F(MainWindow, EnterKeepsTheWindowAndIsRememberedForTheRecorder) {
  auto dlg = Start();
  // Return can close a dialog through its default button, and here it must not. The connect test
  // below follows the same key to the recorder.
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  EXPECT_TRUE(dlg->isVisible());
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, TheGripResizesDownToItsLeastSize) {
  auto dlg = Start();
  // Four pixels inside the lower right corner, which is (641, 546) at the start size, lies on the
  // grip.
  const QPoint corner(dlg->width() - 4, dlg->height() - 4);
  QTest::mousePress(dlg.get(), Qt::LeftButton, {}, corner);
  // Built by hand to say that no button changed while the left one is still held, which makes the
  // move a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), dlg->mapToGlobal(QPointF(100, 100)), Qt::NoButton,
                   Qt::LeftButton, {});
  // sendEvent delivers before it returns, so the resize has been handled when the button is
  // released.
  QApplication::sendEvent(dlg.get(), &move);
  QTest::mouseRelease(dlg.get(), Qt::LeftButton, {}, QPoint(100, 100));
  // The pointer went to (100, 100), far less than the window may shrink to, so the size stops at
  // the limit.
  EXPECT_EQ(dlg->size(), QSize(578, 486));
  // The frame around the video keeps its share: 578 - 573 = 5 and 486 - 384 = 102, just as 645 -
  // 640 and 550 - 448 at the start size.
  EXPECT_EQ(dlg->Player().GetVideoWnd()->geometry(), QRect(2, 27, 573, 384));
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, ADroppedFileOpensInPlayerMode) {
  WriteSettings();
  const QString file = QString::fromStdString(FourChannelRecording(dir_.path(), 2));
  auto dlg = Start();
  // Leaves player mode first, so that the drop has to switch back by itself.
  dlg->OnCommand(cmd::kModeViewer);
  EXPECT_EQ(dlg->Player().GetMode(), mainrules::kModeNetwork);
  // Only the first path counts: the second does not exist, and the title below must still be the
  // first file.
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
  // All four channels must have a picture within a single time limit, so that no quarter of the
  // captured page is empty.
  ASSERT_TRUE(PumpUntil([&] {
    for (int ch = 0; ch < 4; ++ch)
      if (!dlg->Player().GetVideoWnd()->HasPicture(ch)) return false;
    return true;
  }));
  dlg->OnCommand(cmd::kPause);
  ASSERT_TRUE(PumpUntil([&] { return dlg->Player().GetPlayState() == media::PLAY_STATE_PAUSE; }));
  QString shown;
  // Must be set up before the capture command, which does not return until its message box is
  // closed.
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
  // Loads the file from the path in the box, which proves that the path is right and the bitmap
  // readable.
  QImage image(shown);
  ASSERT_FALSE(image.isNull()) << shown.toStdString();
  // The bitmap has a size of its own: 720 by 540, while the first test finds the video window at
  // 640 by 448.
  EXPECT_EQ(image.size(), QSize(720, 540));
  dlg->OnCommand(cmd::kExit);
}

TEST_F(MainWindow, ACommandLineConnectAsksForTheLoginAndKeysReachTheRecorder) {
  // Declared before the window so that it outlives it: locals are destroyed in reverse order. The
  // port is asked from the peer and never assumed.
  testsupport::RecorderPeer peer({}, testsupport::MakeLiveStream(4, 0x0001, 30));
  WriteSettings();
  auto dlg = Start(QString(), QStringLiteral("dvrviewer /IP:127.0.0.1 /PORT:%1").arg(peer.Port()));
  // The first tick opens the login dialog with the options filled in.
  bool prefilled = false;
  // Only set up here. The dialog opens and is answered inside the PumpUntil that waits for the
  // player to open.
  OnNextModal([&](QWidget* w) {
    auto* address = w->findChild<QLineEdit*>(QStringLiteral("address"));
    auto* port = w->findChild<QLineEdit*>(QStringLiteral("port"));
    ASSERT_TRUE(address && port);
    // Read before anything is typed, so it shows what the window itself filled in.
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
  // The reverse of player mode, where the seek bar is shown and the connect button hidden.
  EXPECT_FALSE(dlg->Control(cmd::kSeekBar)->isVisible());
  EXPECT_TRUE(dlg->Control(cmd::kConnect)->isVisible());
  for (int channel = 0; channel < 4; ++channel)
    EXPECT_TRUE(PumpUntil([&] { return dlg->Player().GetVideoWnd()->HasPicture(channel); })) << channel;
  EXPECT_TRUE(PumpUntil([&] { return ShowsPictures(dlg->Player().GetVideoWnd()->ScreenImageCopy()); }));
  Screenshot(dlg.get(), "network");

  QTest::keyClick(dlg.get(), Qt::Key_Return);
  const auto enter = media::BuildKeyPacket(15);
  // The packet crosses a socket, so the peer's list is read again until the packet turns up.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& c : peer.Commands())
      if (c == enter) return true;
    return false;
  }));
  // Nothing typed into the login dialog went out as a key.
  for (const char* typed : {"1", "2", "3", "4", "A", "D"}) {
    // Return was pressed after the login was typed, so a packet for a typed key would have had
    // time to arrive by now. Letters are looked up as capitals because key codes use those.
    const auto packet = media::BuildKeyPacket(typed[0]);
    for (const auto& c : peer.Commands()) EXPECT_NE(c, packet) << typed;
  }
  dlg->OnCommand(cmd::kExit);
  const auto ini = ReadIni(settings_);
  EXPECT_EQ(ini.at("IP Address"), "127.0.0.1");
  EXPECT_EQ(ini.at("Port"), QString::number(peer.Port()));
  QFile raw(settings_);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  // Searches the raw bytes rather than the parsed keys, so a login stored under any key name would
  // be found.
  const QByteArray all = raw.readAll();
  EXPECT_FALSE(all.contains("1234")) << "the password is never stored";
  EXPECT_FALSE(all.contains("admin"));
}

void WriteText(const QString& path, const QByteArray& text) {
  // Creates the missing parent folders, so the device tree can be laid out file by file.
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
  // The status is taken from the builder after the loop has added the frames, so this line must
  // stay below it.
  image.AddStatus(image.StatusForLaid());
  // The folder has to exist before the image is written into it.
  QDir().mkpath(root + "/dev");
  ASSERT_TRUE(image.Write((root + "/dev/sdb").toStdString()));
  // The sizes in the tree count sectors of 512 bytes, as Linux does: 1 << 20 bytes are 2048
  // sectors, and the 4096 bytes of loop0 are 8. Change a file and its size entry together.
  WriteText(root + "/dev/sda", QByteArray(1 << 20, '\0'));
  WriteText(root + "/dev/loop0", QByteArray(4096, '\0'));
  WriteText(root + "/sys/block/loop0/size", "8\n");
  WriteText(root + "/sys/block/sda/size", "2048\n");
  WriteText(root + "/sys/block/sda/removable", "0\n");
  WriteText(root + "/sys/block/sdb/size", QByteArray::number(qulonglong(image.ImageSize() / 512)) + "\n");
  WriteText(root + "/sys/block/sdb/removable", "1\n");

  WriteSettings();
  auto dlg = Start();
  // Points the window at the made-up tree before the command runs, so the disks of the real
  // machine are not listed.
  dlg->SetDiskFolders((root + "/sys/block").toStdString(), (root + "/dev").toStdString());
  QStringList lines;
  OnNextModal([&lines](QWidget* w) {
    auto* list = w->findChild<QListWidget*>(QStringLiteral("list"));
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    testsupport::SaveScreenshot(w->grab().toImage(), QStringLiteral("main_disk_select"));
    // Row 1 is sdb, the recorder's disk; row 0 is the disk of zeros.
    list->setCurrentRow(1);
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
  }, dlg.get());
  dlg->OnCommand(cmd::kOpenDisk);
  // Two lines for three devices: loop0 is left out. The ASSERT also guards the two index accesses
  // below.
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
    auto shown = std::make_shared<bool>(false);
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
  // Made without Start, because exec below shows the window and runs its loop.
  CMainDlg dlg;
  dlg.SetSettingsPath(settings_);
  dlg.OnInitDialog();
  int exits = 0;
  bool visibleAfterToggles = false;
  QObject::connect(&dlg, &CMainDlg::exited, [&] { ++exits; });
  // The timer is set before exec, which blocks, and fires inside its loop. Three toggles take the
  // flag from 0 to 1, 0 and 1, hence the saved "1".
  QTimer::singleShot(50, &dlg, [&] {
    dlg.OnCommand(cmd::kAlwaysOnTop);
    dlg.OnCommand(cmd::kAlwaysOnTop);
    dlg.OnCommand(cmd::kAlwaysOnTop);
    // Qt hides a window when its flags change, and hiding a dialog ends its exec. This later timer
    // would then not fire inside the loop, and visibleAfterToggles would stay false.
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

}  // namespace
