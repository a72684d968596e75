// CPopupMenu: the main window's right-click menu, built afresh at every
// right-click with its texts from the language manager, and shown at the
// pointer. A chosen item reaches the owner through Command once the menu has
// closed. Checks and greying are not part of the build: as each popup opens,
// PopupOpening lets the owner run its command-update rules over it
// (ApplyCommandUpdates). UI thread only.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CLangManager;
class QMenu;
class QWidget;

// What a command-update rule says about one command: whether it is enabled,
// whether it is checked; nothing for what the rule leaves alone.
struct CommandUpdate {
    std::optional<bool> enabled;
    std::optional<bool> checked;
};
using CommandUpdateRule = std::function<CommandUpdate(int commandId)>;

// Runs rule over every item of popup that has no sub-menu, in order.
void ApplyCommandUpdates(QMenu* popup, const CommandUpdateRule& rule);

class CPopupMenu : public QObject {
    Q_OBJECT
public:
    CPopupMenu();
    ~CPopupMenu() override;

    // The manager whose texts the menu shows (not owned); without one the
    // built-in texts are shown.
    bool SetLanguage(const CLangManager* lang);
    // Builds the menu (destroying the one before).
    bool Build(int recorderType);
    // Shows the root popup with its top-left corner at globalPos and returns
    // when it closes; nothing happens before a Build.
    bool Show(QWidget* owner, const QPoint& globalPos);
    bool Destroy();

    // The root popup and its sub-menus (root first), while built.
    QMenu* Root() const;
    std::vector<QMenu*> Menus() const;

signals:
    void PopupOpening(QMenu* popup);
    void Command(int commandId);

private:
    QMenu* AddMenu();

    const CLangManager* lang_ = nullptr;
    std::vector<std::unique_ptr<QMenu>> menus_;
};
