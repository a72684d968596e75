/*
 * Lets the user choose a folder by tree or by typing, and creates it on request. DoModal runs the
 * nested Browser, which writes the current text into the picker's path_ as it changes. On OK the
 * browser calls EnsureFolder, which checks the path, asks before creating anything and reports
 * failures; the browser closes only when the folder exists. MakeFolderPath does the walking, once
 * to check the names and, if needed, once more to create the folders.
 */
#include "ui/FolderPicker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "platform/File.h"
#include "ui/DialogTemplate.h"

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsDirectory(const QByteArray& path) {
  struct stat st;
  return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const QByteArray& path) { return ::access(path.constData(), F_OK) == 0; }

}  // namespace

// The folder browser: a tree of the local folders with a line in which the
// path can be typed; OK runs the picker's checks before the browser closes.
class CFolderPicker::Browser : public QDialog {
 public:
  Browser(CFolderPicker* picker, QWidget* parent) : QDialog(parent), picker_(picker) {
    setObjectName(QStringLiteral("FolderBrowser"));
    if (picker->hasCaption_) setWindowTitle(picker->caption_);
    resize(420, 460);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(picker->prompt_, this);
    prompt->setTextFormat(Qt::PlainText);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("path"));
    // This limit counts characters, while the file system counts bytes; MakeFolderPath checks the
    // encoded length again.
    edit_->setMaxLength(static_cast<int>(platform::kMaxPathBytes));
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QStringLiteral("/"));
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setModel(model_);
    tree_->setRootIndex(model_->index(QStringLiteral("/")));
    for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->setHeaderHidden(true);
    status_ = new QLabel(this);  // kept as the browser keeps it: never shown
    status_->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(prompt);
    layout->addWidget(edit_);
    layout->addWidget(tree_, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &Browser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &Browser::reject);
    // Typing and tree selection both end here, since SelectionChanged sets the text too; this
    // keeps path_ and the OK button in step with the line.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
      picker_->path_ = text;
      ok_->setEnabled(!text.isEmpty());
    });
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { SelectionChanged(index); });

    const QString initial = picker->initialFolder_.isEmpty() ? QDir::currentPath() : picker->initialFolder_;
    const QModelIndex index = model_->index(initial);
    if (index.isValid()) {
      tree_->setCurrentIndex(index);
      tree_->scrollTo(index);
    }
    // Set after the tree selection, whose handler also writes the line, so the starting folder
    // appears as given even if the model does not know it.
    edit_->setText(initial);
  }

  void accept() override {
    picker_->path_ = edit_->text();
    // The browser is passed as owner so that the questions and warnings appear over it. Any result
    // but kFolderOk leaves it open with the focus back in the line.
    if (CFolderPicker::EnsureFolder(picker_->path_, this) == kFolderOk) {
      picker_->accepted_ = 1;
      QDialog::accept();
      return;
    }
    edit_->setFocus(Qt::OtherFocusReason);
  }

 private:
  void SelectionChanged(const QModelIndex& index) {
    QString path = model_->filePath(index);
    // Only a local folder with an absolute path can hold captures.
    if (!path.startsWith(QLatin1Char('/'))) path.clear();
    ok_->setEnabled(!path.isEmpty());
    status_->setText(path);
    edit_->setText(path);
  }

  CFolderPicker* picker_;
  QFileSystemModel* model_;
  QTreeView* tree_;
  QLineEdit* edit_;
  QLabel* status_;
  QPushButton* ok_;
};

CFolderPicker::CFolderPicker(const QString* caption, const QString& prompt,
                             const QString* initialFolder, QWidget* parent)
    : prompt_(prompt), owner_(parent ? parent->window() : nullptr) {
  if (caption) {
    caption_ = *caption;
    hasCaption_ = true;
  }
  if (initialFolder) initialFolder_ = *initialFolder;
}

CFolderPicker::~CFolderPicker() = default;

int CFolderPicker::DoModal() {
  // Cleared on each run, so an earlier OK cannot count for a later run that is cancelled.
  accepted_ = 0;
  Browser browser(this, owner_);
  browser.exec();
  return accepted_ == 1 ? 1 : -1;
}

bool CFolderPicker::IsValidFolderName(const QString& name) {
  if (name.isEmpty()) return false;
  auto edge = [](QChar c) { return c == QLatin1Char('\t') || c == QLatin1Char(' ') || c == QLatin1Char('.'); };
  // Refusing a dot at either end also rules out "." and ".." as well as hidden names such as
  // ".cache".
  if (edge(name.front()) || edge(name.back())) return false;
  static const QString forbidden = QStringLiteral("\"*/:<>?\\|");
  for (QChar c : name)
    if (forbidden.contains(c)) return false;
  return true;
}

// With checking set, judges only the form of the path and leaves the disk alone; otherwise it
// creates each level from the top down. Folders made before a level fails are not removed.
int CFolderPicker::MakeFolderPath(const QString& path, bool checking) {
  const QByteArray bytes = QFile::encodeName(path);
  if (bytes.isEmpty() || bytes.size() > static_cast<qsizetype>(platform::kMaxPathBytes))
    return kFolderInvalid;
  if (!path.startsWith(QLatin1Char('/'))) return kFolderInvalid;
  // The root has no name to check and cannot be created, so it is handled before the loop.
  if (path.size() == 1) {
    if (checking) return kFolderOk;
    return IsDirectory(bytes) ? kFolderOk : kFolderNotCreated;
  }
  qsizetype start = 1;
  for (;;) {
    qsizetype end = path.indexOf(QLatin1Char('/'), start);
    const bool last = end < 0;
    if (last) end = path.size();
    // For "/a/b" the first turn takes "a" (start 1, end 2) and the second "b" (start 3, end 4). A
    // double slash gives an empty name, which is refused.
    if (!IsValidFolderName(path.mid(start, end - start))) return kFolderInvalid;
    if (!checking) {
      // The result of mkdir is not looked at, because it also fails for a folder that already
      // exists; the directory test after it decides.
      const QByteArray upTo = QFile::encodeName(path.left(end));
      ::mkdir(upTo.constData(), 0777);
      // Something that is not a folder (a file, say) cannot hold captures.
      if (!IsDirectory(upTo)) return kFolderNotCreated;
    }
    if (last) return kFolderOk;
    start = end + 1;
    if (start >= path.size()) return kFolderInvalid;  // ends with "/"
  }
}

int CFolderPicker::EnsureFolder(const QString& path, QWidget* owner) {
  // The form is checked first, so the user is never asked to create a folder whose name would be
  // refused.
  int result = MakeFolderPath(path, true);
  if (result == kFolderOk) {
    const QByteArray bytes = QFile::encodeName(path);
    if (IsDirectory(bytes)) return kFolderOk;
    if (Exists(bytes)) {
      result = kFolderNotCreated;  // a file of that name is in the way
    } else {
      const QString question =
          QStringLiteral("The folder:\n\n%1\n\ndoes not exist. Do you want the folder to be created?")
              .arg(path);
      // Declining returns at once, without the warning below, since the user already knows why
      // there is no folder.
      if (QMessageBox::question(owner, MessageBoxCaption(), question,
                                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return kFolderDeclined;
      result = MakeFolderPath(path, false);
      if (result == kFolderOk) return kFolderOk;
    }
  }
  const QString text =
      result == kFolderInvalid
          ? QStringLiteral("The folder:\n\n%1\n\nis invalid. Please reenter.").arg(path)
          : QStringLiteral("The folder:\n\n%1\n\ncan not be created. Please double check.").arg(path);
  QMessageBox::warning(owner, MessageBoxCaption(), text);
  return result;
}
