/*
 * Build fills a set of QMenu objects and stores each command's id in its action's data;
 * ApplyCommandUpdates and Show later read the id back from there, so an item's text plays no part
 * in dispatch. The menus live in one vector whose first element is the root, and Show, Root and
 * Destroy rely on that order. Build has to run before Show, which blocks until the menu closes and
 * then emits Command. While it is open, each popup announces itself through PopupOpening.
 */
#include "ui/PopupMenu.h"

#include "ui/CommandIds.h"
#include "ui/LangManager.h"

#include <QAction>
#include <QMenu>

void ApplyCommandUpdates(QMenu* popup, const CommandUpdateRule& rule)
{
    if (!popup || !rule)
        return;
    for (QAction* action : popup->actions()) {
        // Separators need their own test because Build gives them valid data too; a check for
        // missing data alone would pass them to the rule.
        if (action->menu() || action->isSeparator() || !action->data().isValid())
            continue;
        const CommandUpdate u = rule(action->data().toInt());
        if (u.enabled)
            action->setEnabled(*u.enabled);
        if (u.checked) {
            // Only a checked item shows a mark, as an unchecked item of a plain menu does.
            action->setCheckable(*u.checked);
            action->setChecked(*u.checked);
        }
    }
}

CPopupMenu::CPopupMenu() = default;

CPopupMenu::~CPopupMenu()
{
    Destroy();
}

bool CPopupMenu::SetLanguage(const CLangManager* lang)
{
    lang_ = lang;
    return true;
}

QMenu* CPopupMenu::AddMenu()
{
    menus_.push_back(std::make_unique<QMenu>());
    QMenu* menu = menus_.back().get();
    // The connection ends when either the menu or this object is destroyed, so the captured
    // pointer is not used after a rebuild.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { emit PopupOpening(menu); });
    return menu;
}

bool CPopupMenu::Build(int /*recorderType: every type has this menu*/)
{
    // Clearing first puts the next AddMenu result at index 0, the place of the root. Pointers
    // handed out earlier by Root or Menus dangle from here on.
    Destroy();
    QMenu* root = AddMenu();
    QMenu* playback = AddMenu();
    QMenu* size = AddMenu();
    QMenu* split = AddMenu();

    // Texts are fetched now, at every build, so a language change shows at once.
    auto text = [this](const char* key) {
        return lang_ ? lang_->GetText(key) : CLangManager::GetDefaultText(key);
    };
    auto item = [&](QMenu* menu, const char* key, int id) {
        QAction* action = menu->addAction(text(key));
        action->setData(id);
    };
    auto separator = [](QMenu* menu) { menu->addSeparator()->setData(int(cmd::kMenuSeparator)); };
    auto sub = [&](QMenu* menu, const char* key, QMenu* child) {
        child->setTitle(text(key));
        // QMenu::addMenu does not take ownership of the child, so menus_ stays the single owner
        // and nothing is deleted twice.
        menu->addMenu(child);
    };

    item(root, "PopOpenFile", cmd::kOpenFile);
    item(root, "PopCloseFile", cmd::kCloseFile);
    separator(root);
    item(root, "PopShowTime", cmd::kShowTime);
    item(root, "PopAlwaysOnTop", cmd::kAlwaysOnTop);
    separator(root);
    sub(root, "PopPlayback", playback);
    separator(root);
    item(root, "PopScNormal", cmd::kNormalSize);
    item(root, "PopScMaximize", cmd::kMaximize);
    separator(root);
    sub(root, "PopAspect", size);
    sub(root, "PopScSplitMode", split);
    separator(root);
    item(root, "PopOptions", cmd::kOptions);
    item(root, "PopAbout", cmd::kAbout);
    separator(root);
    item(root, "PopExit", cmd::kExit);

    item(playback, "PopPlay", cmd::kPlay);
    item(playback, "PopPlayR", cmd::kPlayReverse);
    item(playback, "PopPause", cmd::kPause);
    item(playback, "PopPlayFF", cmd::kFastForward);
    item(playback, "PopPlayFR", cmd::kFastReverse);
    item(playback, "PopPlayStepF", cmd::kStepForward);

    item(size, "Pop640x448", cmd::kSize640x448);
    item(size, "Pop640x544", cmd::kSize640x544);

    item(split, "PopScSplit1", cmd::kSplit1);
    item(split, "PopScSplit4", cmd::kSplit4);
    return true;
}

bool CPopupMenu::Show(QWidget* /*owner*/, const QPoint& globalPos)
{
    if (menus_.empty())
        return true;
    // exec runs its own event loop and gives null when the menu is dismissed without a choice.
    QAction* chosen = menus_.front()->exec(globalPos);
    if (chosen && !chosen->isSeparator() && !chosen->menu() && chosen->data().isValid())
        emit Command(chosen->data().toInt());
    return true;
}

bool CPopupMenu::Destroy()
{
    // Sub-menus go before the root that shows them.
    while (!menus_.empty())
        menus_.pop_back();
    return true;
}

QMenu* CPopupMenu::Root() const
{
    return menus_.empty() ? nullptr : menus_.front().get();
}

std::vector<QMenu*> CPopupMenu::Menus() const
{
    std::vector<QMenu*> out;
    for (const auto& m : menus_)
        out.push_back(m.get());
    return out;
}
