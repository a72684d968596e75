// The dialogs driven as a user drives them: real key and mouse events on the
// controls, the value struct that comes out checked.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <sys/stat.h>

#include "support/QtTestApp.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "ui/DiskSelectDlg.h"
#include "ui/FolderPicker.h"
#include "ui/LangManager.h"
#include "ui/LoginDlg.h"
#include "ui/NetworkOptionsDlg.h"
#include "ui/OptionsDlg.h"

namespace {

using testsupport::OnNextModal;
using testsupport::QtApp;

// Finds a control by object name at any depth below the parent, so group boxes in between do not
// matter. A missing control is recorded as a failure but the test runs on with a null pointer; a
// helper that must survive that tests the result, as Click and Retype do.
template <typename W>
W* Child(QWidget* parent, const char* name) {
  W* w = parent->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Clicks near the left edge, where a check box or radio button has its mark.
void Click(QWidget* parent, const char* name) {
  // Works for push buttons, check boxes and radio buttons alike. The x is 6 on a wide control and
  // the middle on a narrow one: a width of 75 gives 6, a width of 8 gives 4.
  if (auto* b = Child<QAbstractButton>(parent, name))
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(qMin(6, b->width() / 2), b->height() / 2));
}

// Replaces the text through key events instead of setText, so the edit treats the input as a
// user's typing. An empty text sends no keys and leaves the field cleared.
void Retype(QWidget* parent, const char* name, const QString& text) {
  auto* edit = Child<QLineEdit>(parent, name);
  if (!edit) return;
  edit->setFocus();
  // The old text has to go first, since keyClicks inserts at the cursor: typing "9100" into a
  // field holding "8000" would otherwise join the two.
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// Clicks OK of the next message box and records its text.
void AnswerNextBox(QString* text, QMessageBox::StandardButton answer = QMessageBox::Ok,
                   QWidget* over = nullptr) {
  // This arms the handler and returns; the box appears later, inside the call under test, which
  // does not return until the box is answered. So it must be called before the action, and `text`
  // must live until then. Callers pass `over` when the box is to appear above a dialog that is
  // already open.
  OnNextModal(
      [text, answer](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // ASSERT leaves just this handler, not the test that armed it, so the test body goes on to
        // its own expectations.
        ASSERT_NE(box, nullptr) << "expected a message box, got " << w->metaObject()->className();
        *text = box->text();
        // Null when the box has no such button, so this also checks which kind of box came up: a
        // Yes/No question fails a handler waiting for OK.
        QAbstractButton* b = box->button(answer);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
      },
      over);
}

// Draws the widget itself, not the desktop around it. The "dialog_" prefix keeps these pictures
// apart from the "main_" ones of the main window tests.
void Screenshot(QWidget* w, const QString& name) {
  testsupport::SaveScreenshot(w->grab().toImage(), QStringLiteral("dialog_%1").arg(name));
}

// Qt needs an application object before the first widget is built, so SetUp asks for it before
// each test body runs.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { QtApp(); }
};

// ---- Folder picker: the path rules --------------------------------------

TEST_F(Dialogs, FolderNameRules) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"Viewer", true},     {"my captures", true}, {"a.b", true},    {"", false},
      {" lead", false},     {"trail ", false},     {".hidden", false}, {"dot.", false},
      {"\ttab", false},     {"a*b", false},        {"a/b", false},   {"a:b", false},
      {"a<b", false},       {"a>b", false},        {"a?b", false},   {"a\\b", false},
      {"a|b", false},       {"a\"b", false},       {"日本", true},
  };
  // The names are decoded as UTF-8 for the sake of the last valid one: read as Latin-1 its six
  // bytes would be six characters, two of them control characters, and the row would test
  // something else.
  for (const Case& c : cases)
    EXPECT_EQ(CFolderPicker::IsValidFolderName(QString::fromUtf8(c.name)), c.valid) << c.name;
}

// With `true` as second argument MakeFolderPath judges the form alone, which is why a path that
// does not exist still yields kFolderOk. An empty path, a relative one, a doubled slash and a
// trailing slash are all refused, while the bare root is accepted.
TEST_F(Dialogs, FolderPathFormIsCheckedWithoutTouchingTheDisk) {
  // The last two rows fix the length limit: a slash and 4094 letters make 4095 characters and
  // pass, one letter more makes 4096 and fails.
  struct Case {
    QString path;
    int result;
  } cases[] = {
      {"/", CFolderPicker::kFolderOk},
      {"/tmp", CFolderPicker::kFolderOk},
      {"/no/such/place/yet", CFolderPicker::kFolderOk},
      {"", CFolderPicker::kFolderInvalid},
      {"tmp/x", CFolderPicker::kFolderInvalid},
      {"/a//b", CFolderPicker::kFolderInvalid},
      {"/a/", CFolderPicker::kFolderInvalid},
      {"/a/ b", CFolderPicker::kFolderInvalid},
      {"/a/b.", CFolderPicker::kFolderInvalid},
      {"/a/b?c", CFolderPicker::kFolderInvalid},
      {"/" + QString(4094, QLatin1Char('x')), CFolderPicker::kFolderOk},
      {"/" + QString(4095, QLatin1Char('x')), CFolderPicker::kFolderInvalid},
  };
  // The path is cut to 40 characters in the message so that a failing long row stays readable.
  for (const Case& c : cases)
    EXPECT_EQ(CFolderPicker::MakeFolderPath(c.path, true), c.result) << c.path.left(40).toStdString();
  // "/no" is the first folder that a creating call would have made for "/no/such/place/yet", so
  // its absence shows that nothing was created.
  EXPECT_FALSE(QDir(QStringLiteral("/no")).exists());
}

// Here the second argument is `false`, so the call really creates folders, including missing
// parents: "one" is made on the way to "one/two".
TEST_F(Dialogs, FolderCreationGoesFromTheRootDownAndStopsAtAFile) {
  testsupport::TempDir dir;
  const QString base = QString::fromStdString(dir.path());
  EXPECT_EQ(CFolderPicker::MakeFolderPath(base + "/one/two", false), CFolderPicker::kFolderOk);
  EXPECT_TRUE(QDir(base + "/one/two").exists());

  QFile file(base + "/plain");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The name exists but as a file, which does not count as the folder; the same holds when the
  // file stands in the middle of the path.
  EXPECT_EQ(CFolderPicker::MakeFolderPath(base + "/plain", false), CFolderPicker::kFolderNotCreated);
  EXPECT_EQ(CFolderPicker::MakeFolderPath(base + "/plain/sub", false), CFolderPicker::kFolderNotCreated);
  // The components are checked as the walk reaches them: "a" is made, "b?" is refused, and "c" is
  // not reached. A form check of the whole path beforehand would have left no "a" behind.
  EXPECT_EQ(CFolderPicker::MakeFolderPath(base + "/a/b?/c", false), CFolderPicker::kFolderInvalid);
  EXPECT_TRUE(QDir(base + "/a").exists()) << "components before the bad one stay";
}

// Takes EnsureFolder through its outcomes on one temporary tree. The steps build on each other:
// the folder declined first is created next, and its parent then serves the trailing slash case.
TEST_F(Dialogs, EnsureFolderAsksBeforeCreatingAndReportsWhatFails) {
  testsupport::TempDir dir;
  const QString base = QString::fromStdString(dir.path());
  QString text;

  // No answer is armed, because an existing folder must be accepted without a box.
  EXPECT_EQ(CFolderPicker::EnsureFolder(base, nullptr), CFolderPicker::kFolderOk) << "no question";

  AnswerNextBox(&text, QMessageBox::No);
  EXPECT_EQ(CFolderPicker::EnsureFolder(base + "/x/y", nullptr), CFolderPicker::kFolderDeclined);
  EXPECT_TRUE(text.contains("does not exist")) << text.toStdString();
  // Not even the parent "x" may appear after No, so the question has to come before the first
  // folder is made.
  EXPECT_FALSE(QDir(base + "/x").exists());

  AnswerNextBox(&text, QMessageBox::Yes);
  EXPECT_EQ(CFolderPicker::EnsureFolder(base + "/x/y", nullptr), CFolderPicker::kFolderOk);
  EXPECT_TRUE(QDir(base + "/x/y").exists());

  AnswerNextBox(&text);
  // By now "x" exists, yet the trailing slash makes the path invalid: the form is judged before
  // the disk is asked.
  EXPECT_EQ(CFolderPicker::EnsureFolder(base + "/x/", nullptr), CFolderPicker::kFolderInvalid);
  EXPECT_TRUE(text.contains("is invalid. Please reenter.")) << text.toStdString();

  // A file where the folder should be is never taken for the folder.
  QFile file(base + "/file");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The default answer is OK, so a "create it?" question with Yes and No would fail here; the file
  // must lead straight to the message.
  AnswerNextBox(&text);
  EXPECT_EQ(CFolderPicker::EnsureFolder(base + "/file", nullptr), CFolderPicker::kFolderNotCreated);
  EXPECT_TRUE(text.contains("can not be created. Please double check.")) << text.toStdString();
}

// Drives the open picker: types a path into its edit and clicks OK.
void TypeIntoPicker(const QString& path, bool* okEnabledWhenEmpty = nullptr) {
  // The path is captured by value because the handler runs after this function has returned.
  // `okEnabledWhenEmpty` is a plain pointer and must outlive the picker's DoModal.
  OnNextModal([path, okEnabledWhenEmpty](QWidget* w) {
    ASSERT_EQ(w->objectName(), QStringLiteral("FolderBrowser"));
    auto* edit = Child<QLineEdit>(w, "path");
    auto* ok = Child<QPushButton>(w, "ok");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Read between the delete and the typing, the one moment at which the edit is empty.
    if (okEnabledWhenEmpty) *okEnabledWhenEmpty = ok->isEnabled();
    QTest::keyClicks(edit, path);
    // The text arrives one key at a time, so anything that alters it on the way, such as a
    // completion, shows up here.
    EXPECT_EQ(edit->text(), path);
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
  });
}

TEST_F(Dialogs, PickerReturnsATypedExistingFolderWithoutAQuestion) {
  testsupport::TempDir dir;
  const QString base = QString::fromStdString(dir.path());
  const QString caption = QStringLiteral("Find Folder");
  CFolderPicker picker(&caption, QStringLiteral("Select Folder"), nullptr, nullptr);
  // Starts as true so that the last expectation also fails if the handler did not run.
  bool okWhenEmpty = true;
  TypeIntoPicker(base, &okWhenEmpty);
  // DoModal gives 1 for a chosen folder; the next test shows -1 for a cancelled picker.
  EXPECT_EQ(picker.DoModal(), 1);
  EXPECT_EQ(picker.GetPath(), base);
  EXPECT_FALSE(okWhenEmpty) << "an empty edit leaves OK disabled";
}

TEST_F(Dialogs, PickerKeepsAskingUntilAPathIsGoodOrCancelled) {
  testsupport::TempDir dir;
  const QString base = QString::fromStdString(dir.path());
  // Without a caption and with an empty prompt the picker still has to open; the third argument
  // gives the folder it starts on.
  CFolderPicker picker(nullptr, QString(), &base, nullptr);
  QString text;
  // An invalid path: the message, the browser stays open; then Cancel.
  OnNextModal([&text](QWidget* browser) {
    auto* edit = Child<QLineEdit>(browser, "path");
    EXPECT_FALSE(edit->text().isEmpty()) << "opens on the initial folder";
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("/bad//path"));
    // Must be armed before OK is clicked, since the message box opens inside that click. It goes
    // above the browser, hence the `over` argument.
    AnswerNextBox(&text, QMessageBox::Ok, browser);
    QTest::mouseClick(Child<QPushButton>(browser, "ok"), Qt::LeftButton);  // returns once answered
    EXPECT_EQ(browser->focusWidget(), edit);
    EXPECT_TRUE(browser->isVisible()) << "an invalid path keeps the browser open";
    // Ends the picker's loop; without it DoModal would not return, as the invalid path left the
    // browser open.
    qobject_cast<QDialog*>(browser)->reject();
  });
  EXPECT_EQ(picker.DoModal(), -1);
  EXPECT_TRUE(text.contains("is invalid")) << text.toStdString();
}

// ---- Login --------------------------------------------------------------

LoginData LoginGiven() {
  // The account and password are filled in on purpose: the dialog must ignore them and open with
  // both fields empty. The dynamic address is there to be carried through unchanged.
  LoginData d;
  d.directAddress = QStringLiteral("10.0.0.7");
  d.port = 8000;
  d.account = QStringLiteral("stale");
  d.password = QStringLiteral("stale");
  d.dynamicAddress = QStringLiteral("dyn.example");
  d.addressLabel = QStringLiteral("IP address:");
  d.portLabel = QStringLiteral("Port:");
  d.accountLabel = QStringLiteral("Username:");
  d.passwordLabel = QStringLiteral("Password:");
  return d;
}

TEST_F(Dialogs, LoginOpensWithTheLastAddressAndEmptyCredentials) {
  LoginData given = LoginGiven();
  for (int round = 0; round < 2; ++round) {
    CLoginDlg dlg(given);
    dlg.show();
    EXPECT_EQ(Child<QLineEdit>(&dlg, "address")->text(), given.directAddress);
    EXPECT_EQ(Child<QLineEdit>(&dlg, "port")->text(), QString::number(given.port));
    EXPECT_TRUE(Child<QLineEdit>(&dlg, "account")->text().isEmpty());
    EXPECT_TRUE(Child<QLineEdit>(&dlg, "password")->text().isEmpty());
    EXPECT_EQ(Child<QLineEdit>(&dlg, "password")->echoMode(), QLineEdit::Password);
    if (round == 0) Screenshot(&dlg, "login");
    Retype(&dlg, "address", QStringLiteral("192.168.0.9"));
    Retype(&dlg, "port", QStringLiteral("9100"));
    Retype(&dlg, "account", QStringLiteral("admin"));
    // The dialog was opened with show(), not exec(), so the click is handled at once and result()
    // can be read on the next line.
    Click(&dlg, "ok");
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    const LoginData out = dlg.Data();
    EXPECT_EQ(out.directAddress, QStringLiteral("192.168.0.9"));
    EXPECT_EQ(out.port, 9100u);
    EXPECT_EQ(out.account, QStringLiteral("admin"));
    EXPECT_TRUE(out.password.isEmpty()) << "an empty password is accepted";
    EXPECT_EQ(out.dynamicAddress, given.dynamicAddress);
    // The main window gives the last used values back the next time.
    given.directAddress = out.directAddress;
    given.port = out.port;
  }
}

TEST_F(Dialogs, LoginTakesOnlyPortsOneTo65535) {
  // Blanks around the number are dropped, so " 80 " gives 80, but a stray letter spoils the whole
  // entry: "8o" is refused, not read as 8. The long row of digits checks that a number too large
  // for the type is not wrapped into range. `port` is read for accepted rows alone.
  struct Case {
    const char* text;
    bool accepted;
    unsigned port;
  } cases[] = {
      {"1", true, 1},    {"65535", true, 65535}, {" 80 ", true, 80}, {"0", false, 0},
      {"65536", false, 0}, {"", false, 0},         {"-1", false, 0},  {"8o", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    CLoginDlg dlg(LoginGiven());
    dlg.show();
    Retype(&dlg, "password", QStringLiteral("secret"));
    Retype(&dlg, "port", QString::fromLatin1(c.text));
    QString prompt;
    // Armed just for rejected rows; for an accepted one no box comes, and the handler would still
    // be waiting when the next row begins.
    if (!c.accepted) AnswerNextBox(&prompt, QMessageBox::Ok, &dlg);
    Click(&dlg, "ok");
    if (c.accepted) {
      EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.text;
      EXPECT_EQ(dlg.Data().port, c.port);
      EXPECT_EQ(dlg.Data().password, QStringLiteral("secret"));
    } else {
      EXPECT_TRUE(dlg.isVisible()) << c.text << " keeps the dialog open";
      EXPECT_FALSE(prompt.isEmpty()) << c.text;
      EXPECT_EQ(dlg.focusWidget(), Child<QLineEdit>(&dlg, "port")) << c.text;
      // 8000 is the port from LoginGiven: a refused OK leaves the data as the dialog received it.
      EXPECT_EQ(dlg.Data().port, 8000u) << "nothing stored";
    }
  }
}

// ---- Options ------------------------------------------------------------

OptionsData OptionsGiven(const QString& folder) {
  // The switches are a mix of on and off, so a click can be seen turning one on and another off.
  // Fields without a visible control, such as aviFolder and useCodec, get distinct values that
  // must come back unchanged.
  OptionsData d;
  d.alwaysOnTop = 1;
  d.showTime = 0;
  d.repeat = 1;
  d.captureFolder = folder;
  d.aviFolder = QStringLiteral("/avi/kept");
  d.timeFormat = QStringLiteral("%H:%M");
  d.useDirectDraw = 1;
  d.useCodec = 3;  // not a switch: carried as it is
  d.title = QStringLiteral("Options");
  d.generalGroup = QStringLiteral("General");
  d.showTimeCaption = QStringLiteral("Show playback time");
  d.alwaysOnTopCaption = QStringLiteral("Always on top");
  d.captureGroup = QStringLiteral("Path for still capture");
  d.repeatCaption = QStringLiteral("Repeat playback (&R)");
  d.browse = QStringLiteral("Browse...");
  d.ok = QStringLiteral("OK");
  d.cancel = QStringLiteral("Cancel");
  return d;
}

TEST_F(Dialogs, OptionsForThisRecorderShowOnlyGeneralAndCapture) {
  COptionsDlg dlg(OptionsGiven(QStringLiteral("/tmp")));
  // Must come before the checks below: children of a dialog that is not shown are not visible
  // either, and the checks for hidden controls would pass for nothing.
  dlg.show();
  Screenshot(&dlg, "options");
  // The controls must still exist, as Child fails on a missing name; they are just not visible.
  for (const char* hidden : {"directDraw", "codec", "aviGroup", "aviFolder", "aviBrowse"})
    EXPECT_FALSE(Child<QWidget>(&dlg, hidden)->isVisible()) << hidden;
  for (const char* shown : {"alwaysOnTop", "showTime", "repeat", "captureFolder", "captureBrowse", "ok", "cancel"})
    EXPECT_TRUE(Child<QWidget>(&dlg, shown)->isVisible()) << shown;
  const QWidget* folder = Child<QWidget>(&dlg, "captureFolder");
  const QWidget* ok = Child<QWidget>(&dlg, "ok");
  EXPECT_GT(ok->y(), folder->geometry().bottom()) << "buttons right below the capture group";
  EXPECT_LE(ok->geometry().bottom(), dlg.height());
  // Together with the line above, this keeps the buttons inside the dialog with less than 40
  // pixels below them, so no gap is left where the hidden group would be.
  EXPECT_LT(dlg.height() - ok->geometry().bottom(), 40);
}

TEST_F(Dialogs, OptionsReadBackWhatTheUserSetAndCarryTheRest) {
  COptionsDlg dlg(OptionsGiven(QStringLiteral("/tmp")));
  dlg.show();
  // showTime goes from 0 to 1 and alwaysOnTop from 1 to 0, while repeat is not touched and must
  // stay 1.
  Click(&dlg, "showTime");
  Click(&dlg, "alwaysOnTop");
  Retype(&dlg, "captureFolder", QStringLiteral("/home/someone/Viewer"));
  Click(&dlg, "ok");
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  const OptionsData out = dlg.Data();
  EXPECT_EQ(out.showTime, 1);
  EXPECT_EQ(out.alwaysOnTop, 0);
  EXPECT_EQ(out.repeat, 1);
  EXPECT_EQ(out.captureFolder, QStringLiteral("/home/someone/Viewer"));
  EXPECT_EQ(out.aviFolder, QStringLiteral("/avi/kept"));
  EXPECT_EQ(out.timeFormat, QStringLiteral("%H:%M"));
  EXPECT_EQ(out.useDirectDraw, 1);
  EXPECT_EQ(out.useCodec, 3);
}

TEST_F(Dialogs, BrowsingPutsTheOtherControlsBackAndCancelKeepsEverything) {
  testsupport::TempDir dir;
  const QString picked = QString::fromStdString(dir.path());
  COptionsDlg dlg(OptionsGiven(QStringLiteral("/tmp")));
  dlg.show();
  Click(&dlg, "showTime");
  ASSERT_TRUE(Child<QCheckBox>(&dlg, "showTime")->isChecked());
  // Armed first, because the browse click opens the picker and returns when it has closed.
  TypeIntoPicker(picked);
  Click(&dlg, "captureBrowse");
  EXPECT_EQ(Child<QLineEdit>(&dlg, "captureFolder")->text(), picked);
  // The click on showTime is undone by browsing: the picked folder is put in, and the check box
  // shows the given 0 again.
  EXPECT_FALSE(Child<QCheckBox>(&dlg, "showTime")->isChecked()) << "back to its state at opening";
  Click(&dlg, "cancel");
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// ---- Network options ----------------------------------------------------

TEST_F(Dialogs, NetworkOptionsValidateTheTimeoutAndReturnTheMode) {
  NetworkOptionsData given;
  given.autoReconnect = 1;
  given.dynamicServiceAddress = QStringLiteral("ddns.example");
  given.dynamicServicePort = 8080;
  given.recordingFolder = QStringLiteral("/rec");
  given.mouseRemoteMode = 1;
  CNetworkOptionsDlg dlg(given);
  dlg.show();
  Screenshot(&dlg, "network_options");
  EXPECT_TRUE(Child<QRadioButton>(&dlg, "mouseMode1")->isChecked());

  // The edit takes letters, so the value is judged when OK is clicked: a message, the dialog still
  // open and the focus back in the field.
  Retype(&dlg, "timeout", QStringLiteral("ten"));
  QString prompt;
  AnswerNextBox(&prompt, QMessageBox::Ok, &dlg);
  Click(&dlg, "ok");
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(prompt.isEmpty());
  EXPECT_EQ(dlg.focusWidget(), Child<QLineEdit>(&dlg, "timeout"));

  // Goes on in the same dialog, which shows that a refused OK leaves it usable.
  Retype(&dlg, "timeout", QStringLiteral("30"));
  Click(&dlg, "mouseMode2");
  Click(&dlg, "alwaysOnTop");
  Click(&dlg, "ok");
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  const NetworkOptionsData out = dlg.Data();
  EXPECT_EQ(out.mouseRemoteMode, 2);
  EXPECT_EQ(out.alwaysOnTop, 1);
  EXPECT_EQ(out.autoReconnect, 1);
  EXPECT_EQ(out.dynamicServiceAddress, given.dynamicServiceAddress);
  EXPECT_EQ(out.dynamicServicePort, 8080ul);
  EXPECT_EQ(out.recordingFolder, QStringLiteral("/rec"));
}

// ---- Disk select --------------------------------------------------------

std::vector<DiskEntry> TwoDisks() {
  // The numbers 0 and 2 leave a gap, so a line built from the row index instead of the entry's own
  // number would read DISK1 and fail.
  return {{0, QStringLiteral("/dev/sda"), QStringLiteral("Fixed"), 476940, true},
          {2, QStringLiteral("/dev/sdc"), QStringLiteral("Removable"), 3814, true}};
}

TEST_F(Dialogs, DiskLinesFollowTheirFixedFormat) {
  // Type and size together fill 21 columns in both lines, 5 + 10 blanks + 6 here and 9 + 8 blanks
  // + 4 below, so that the sizes end at the same column.
  EXPECT_EQ(CDiskSelectDlg::ListLine(TwoDisks()[0]), QStringLiteral("DISK0  Fixed          476940 MB"));
  EXPECT_EQ(CDiskSelectDlg::ListLine(TwoDisks()[1]), QStringLiteral("DISK2  Removable        3814 MB"));
}

TEST_F(Dialogs, DiskSelectReturnsThePathOfTheChosenRow) {
  {
    CDiskSelectDlg dlg(TwoDisks());
    dlg.show();
    Screenshot(&dlg, "disk_select");
    EXPECT_EQ(Child<QListWidget>(&dlg, "list")->currentRow(), -1) << "no row highlighted";
    Click(&dlg, "ok");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetSelectedPath(), QStringLiteral("/dev/sda")) << "the first row without a touch";
  }
  {
    CDiskSelectDlg dlg(TwoDisks());
    dlg.show();
    auto* list = Child<QListWidget>(&dlg, "list");
    // The rectangle is in viewport coordinates, so the clicks have to go to the viewport and not
    // to the list widget.
    const QRect second = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << "a double click acts as OK";
    EXPECT_EQ(dlg.GetSelectedPath(), QStringLiteral("/dev/sdc"));
  }
  {
    // With no disk there is no first row to fall back on; OK must then give an empty path.
    CDiskSelectDlg dlg({});
    dlg.show();
    Click(&dlg, "ok");
    EXPECT_TRUE(dlg.GetSelectedPath().isEmpty());
  }
}

TEST_F(Dialogs, ADiskTheUserMayNotReadSaysSoAndStaysOpen) {
  std::vector<DiskEntry> disks = TwoDisks();
  // The first disk is the one OK takes when no row was chosen, so no selection is needed to reach
  // the refusal.
  disks[0].readable = false;
  CDiskSelectDlg dlg(disks);
  dlg.show();
  QString text;
  AnswerNextBox(&text, QMessageBox::Ok, &dlg);
  Click(&dlg, "ok");
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(text.contains("/dev/sda")) << text.toStdString();
  EXPECT_TRUE(text.contains("permission")) << text.toStdString();
  // The message names the device and the missing permission but must not mention root.
  EXPECT_FALSE(text.contains("root")) << text.toStdString();
}

// ---- Every dialog in every language --------------------------------------

TEST_F(Dialogs, EachDialogInEachLanguage) {
  // The language files lie where the build puts them, beside the viewer.
  const QString buildDir = QCoreApplication::applicationDirPath() + "/..";
  // The current directory belongs to the whole process and the language files are looked up from
  // it, so it is remembered here and put back at the end.
  const QString before = QDir::currentPath();
  if (QFile::exists(buildDir + "/Lang_XML/lang_en.xml")) QDir::setCurrent(buildDir);
  struct Language {
    int id;
    const char* name;
    const char* ok;  // what the options dialog's OK button must say
  } languages[] = {{CLangManager::kLanguageEnglish, "en", "OK"},
                   {CLangManager::kLanguageChinese, "zh-tw", nullptr},
                   {CLangManager::kLanguageJapanese, "jp", nullptr}};
  for (const Language& l : languages) {
    CLangManager lang;
    ASSERT_TRUE(lang.Load(l.id)) << l.name;
    OptionsData options = OptionsGiven(QStringLiteral("/tmp"));
    // Replaces the English captions that OptionsGiven put in, so what the dialog shows comes from
    // the loaded language.
    FillOptionsTexts(lang, &options);
    COptionsDlg optionsDlg(options);
    optionsDlg.show();
    EXPECT_FALSE(optionsDlg.windowTitle().isEmpty()) << l.name;
    EXPECT_EQ(Child<QPushButton>(&optionsDlg, "ok")->text(), lang.GetText("SysOk")) << l.name;
    // The check above compares the button with the same lookup that filled it, so a wrong text
    // would match itself; the fixed English "OK" catches that.
    if (l.ok) {
      EXPECT_EQ(Child<QPushButton>(&optionsDlg, "ok")->text(), QString::fromLatin1(l.ok));
    }
    Screenshot(&optionsDlg, QStringLiteral("options_%1").arg(QLatin1String(l.name)));

    LoginData login = LoginGiven();
    FillLoginTexts(lang, &login);
    CLoginDlg loginDlg(login);
    loginDlg.show();
    Screenshot(&loginDlg, QStringLiteral("login_%1").arg(QLatin1String(l.name)));

    // These two keep their own texts whatever the language.
    CNetworkOptionsDlg network(NetworkOptionsData{});
    network.show();
    Screenshot(&network, QStringLiteral("network_options_%1").arg(QLatin1String(l.name)));
    CDiskSelectDlg disks(TwoDisks());
    disks.show();
    Screenshot(&disks, QStringLiteral("disk_select_%1").arg(QLatin1String(l.name)));
  }
  QDir::setCurrent(before);
}

}  // namespace
