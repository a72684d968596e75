/*
 * Lets the user edit a private copy of the general settings, laid out by a DialogTemplate. The
 * constructor stores the copy, builds and wires the controls, puts the language texts over them
 * and finally shows the stored values through WriteControls. After that data_ and the controls can
 * differ: Browse stores a picked folder and shows the whole copy again, and accept reads the
 * controls back before closing. FillOptionsTexts has to run on the OptionsData before the dialog
 * is constructed, since the constructor takes the texts from its own copy.
 */
#include "ui/OptionsDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "platform/File.h"
#include "ui/DialogTemplate.h"
#include "ui/FolderPicker.h"
#include "ui/LangManager.h"

// The same words stand under ids 32809 and 32810 in LoadResourceString, so a change of wording has
// two places to reach.
QString FindFolderCaption() { return QStringLiteral("Find Folder"); }
QString SelectFolderPrompt() { return QStringLiteral("Select Folder"); }

COptionsDlg::COptionsDlg(const OptionsData& data, QWidget* parent) : QDialog(parent), data_(data) {
  setObjectName(QStringLiteral("OptionsDlg"));
  const DialogTemplate t(this, QStringLiteral("Options"), 267, 186);
  // Group boxes first, so the controls inside them lie above them.
  generalGroup_ = t.Place(new QGroupBox(QStringLiteral("General"), this), 7, 7, 253, 61);
  captureGroup_ = t.Place(new QGroupBox(QStringLiteral("Path for still capture"), this), 7, 75, 253, 39);
  aviGroup_ = t.Place(new QGroupBox(QStringLiteral("Path for save AVI"), this), 7, 118, 253, 39);
  alwaysOnTop_ = t.Place(new QCheckBox(QStringLiteral("Always on top"), this), 20, 23, 124, 10);
  showTime_ = t.Place(new QCheckBox(QStringLiteral("Show playback time"), this), 20, 38, 124, 10);
  repeat_ = t.Place(new QCheckBox(QStringLiteral("Repeat playback (&R)"), this), 20, 53, 124, 10);
  directDraw_ = t.Place(new QCheckBox(QStringLiteral("Use DirectDraw"), this), 146, 23, 106, 10);
  codec_ = t.Place(new QCheckBox(QStringLiteral("Use Microsoft Video 1 Codec"), this), 146, 38, 106, 10);
  captureFolder_ = t.Place(new QLineEdit(this), 20, 90, 183, 14);
  captureBrowse_ = t.Place(new QPushButton(QStringLiteral("Browse..."), this), 209, 90, 40, 14);
  aviFolder_ = t.Place(new QLineEdit(this), 20, 132, 183, 14);
  aviBrowse_ = t.Place(new QPushButton(QStringLiteral("Browse..."), this), 209, 132, 40, 14);
  ok_ = t.Place(new QPushButton(QStringLiteral("OK"), this), 153, 164, 50, 14);
  cancel_ = t.Place(new QPushButton(QStringLiteral("Cancel"), this), 210, 164, 50, 14);
  // Enter then presses OK, also while a folder edit has the focus.
  ok_->setDefault(true);
  for (auto* edit : {captureFolder_, aviFolder_})
    edit->setMaxLength(static_cast<int>(platform::kMaxPathBytes));

  alwaysOnTop_->setObjectName(QStringLiteral("alwaysOnTop"));
  showTime_->setObjectName(QStringLiteral("showTime"));
  repeat_->setObjectName(QStringLiteral("repeat"));
  directDraw_->setObjectName(QStringLiteral("directDraw"));
  codec_->setObjectName(QStringLiteral("codec"));
  captureFolder_->setObjectName(QStringLiteral("captureFolder"));
  aviFolder_->setObjectName(QStringLiteral("aviFolder"));
  captureBrowse_->setObjectName(QStringLiteral("captureBrowse"));
  aviBrowse_->setObjectName(QStringLiteral("aviBrowse"));
  aviGroup_->setObjectName(QStringLiteral("aviGroup"));
  ok_->setObjectName(QStringLiteral("ok"));
  cancel_->setObjectName(QStringLiteral("cancel"));

  // accept is the override below, so OK stores the controls first; reject is QDialog's own and
  // leaves them unread.
  connect(ok_, &QPushButton::clicked, this, &COptionsDlg::accept);
  connect(cancel_, &QPushButton::clicked, this, &COptionsDlg::reject);
  // The lambda holds the address of a member of data_, which lives as long as the dialog; passing
  // this as the context ends the connection with it.
  connect(captureBrowse_, &QPushButton::clicked, this, [this] { Browse(&data_.captureFolder); });
  connect(aviBrowse_, &QPushButton::clicked, this, [this] { Browse(&data_.aviFolder); });

  // The texts of the opener replace the template's.
  alwaysOnTop_->setText(data_.alwaysOnTopCaption);
  showTime_->setText(data_.showTimeCaption);
  repeat_->setText(data_.repeatCaption);
  directDraw_->setText(data_.directDrawCaption);
  codec_->setText(data_.codecCaption);
  captureBrowse_->setText(data_.browse);
  aviBrowse_->setText(data_.browse);
  ok_->setText(data_.ok);
  cancel_->setText(data_.cancel);
  setWindowTitle(data_.title);
  generalGroup_->setTitle(data_.generalGroup);
  captureGroup_->setTitle(data_.captureGroup);
  aviGroup_->setTitle(data_.aviGroup);

  if (data_.recorderType == 7) {
    // This recorder has no DirectDraw, codec or AVI choices: the dialog
    // shows the general and capture groups with its buttons right below.
    for (QWidget* w : {static_cast<QWidget*>(directDraw_), static_cast<QWidget*>(codec_),
                       static_cast<QWidget*>(aviGroup_), static_cast<QWidget*>(aviFolder_),
                       static_cast<QWidget*>(aviBrowse_)})
      w->hide();
    // Both shifts are pixels taken off the geometry as it stands, so they come after the Place
    // calls and are applied once.
    for (QPushButton* b : {ok_, cancel_}) b->move(b->x(), b->y() - 72);
    setFixedSize(width(), height() - 70);
  }
  WriteControls();
}

// Overwrites whatever was typed or ticked since the last call. Any non-zero number ticks a box, so
// a useCodec of 3 shows as ticked.
void COptionsDlg::WriteControls() {
  alwaysOnTop_->setChecked(data_.alwaysOnTop != 0);
  showTime_->setChecked(data_.showTime != 0);
  captureFolder_->setText(data_.captureFolder);
  repeat_->setChecked(data_.repeat != 0);
  directDraw_->setChecked(data_.useDirectDraw != 0);
  codec_->setChecked(data_.useCodec != 0);
  aviFolder_->setText(data_.aviFolder);
}

// timeFormat and recorderType have no control and stay as they were given. A useCodec of 3 comes
// back as 1 from a ticked box that is shown, and stays 3 when the box is hidden.
void COptionsDlg::ReadControls() {
  data_.alwaysOnTop = alwaysOnTop_->isChecked() ? 1 : 0;
  data_.showTime = showTime_->isChecked() ? 1 : 0;
  data_.captureFolder = captureFolder_->text();
  data_.repeat = repeat_->isChecked() ? 1 : 0;
  // A control this recorder hides gives back what it was given: the codec
  // setting, for one, is a number carried as it is.
  if (!directDraw_->isHidden()) data_.useDirectDraw = directDraw_->isChecked() ? 1 : 0;
  // isHidden() tells of the control's own hide() call; isVisible() would also be false whenever
  // the dialog itself is off the screen.
  if (!codec_->isHidden()) data_.useCodec = codec_->isChecked() ? 1 : 0;
  if (!aviFolder_->isHidden()) data_.aviFolder = aviFolder_->text();
}

void COptionsDlg::Browse(QString* folder) {
  // Declared before the picker, which takes its address, so that it outlives the picker.
  const QString caption = FindFolderCaption();
  CFolderPicker picker(&caption, SelectFolderPrompt(), folder, this);
  // Any result but 1 returns before the refresh, so edits made so far stay in the controls.
  if (picker.DoModal() != 1) return;
  *folder = picker.GetPath();
  // As the dialog always has: every control shows its member again, so
  // changes made since the dialog opened are undone.
  WriteControls();
}

void COptionsDlg::accept() {
  // Has to come before QDialog::accept, which emits accepted: whoever then calls Data() gets the
  // edited values.
  ReadControls();
  QDialog::accept();
}

// Sets the texts only; the settings and recorderType in data keep their values.
void FillOptionsTexts(const CLangManager& lang, OptionsData* data) {
  data->title = lang.GetText("DesTitleOption");
  data->generalGroup = lang.GetText("DesItemGeneral");
  data->showTimeCaption = lang.GetText("DesItemShowTime");
  data->alwaysOnTopCaption = lang.GetText("PopAlwaysOnTop");
  data->captureGroup = lang.GetText("DesItemCapPath");
  data->repeatCaption = lang.GetText("DesItemRepeat");
  data->browse = lang.GetText("DesItemBrowse");
  data->ok = lang.GetText("SysOk");
  data->cancel = lang.GetText("SysCancel");
  data->directDrawCaption = lang.GetText("DesItemDDraw");
  data->codecCaption = lang.GetText("MSVideo1Codec");
  data->aviGroup = lang.GetText("DesItemAviPath");
}
