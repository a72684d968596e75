/*
 * Checks the viewer's popup menu against written-out tables of texts and command ids, then drives
 * it with real clicks and keys. A menu takes its texts from a language manager, or from the
 * built-in tables without one, at the moment Build runs, so the language is set before Build and
 * Build comes before a useful Show. Show blocks until the menu closes, so the tests plant a timer
 * beforehand that acts on the open popup, and the choice comes back through the Command signal.
 * The last tests cover greying and check marks, which ApplyCommandUpdates sets from a rule when a
 * popup is about to open.
 */
#include "ui/CommandIds.h"
#include "ui/LangManager.h"
#include "ui/PopupMenu.h"
#include "support/QtTestApp.h"
#include "support/Screenshot.h"
#include "support/LangFolder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <map>

namespace {

// One expected item: its text key (empty for a separator), command id, and
// for a sub-menu the index of that menu in Menus().
struct Item {
    const char* key;
    int id;
    // Stays -1 for commands and separators. ExpectItems tests it first, because an entry that
    // opens a sub-menu has the id 0.
    int subMenu = -1;
};

// The ids are plain numbers, so a changed constant shows up as a failure. Positions matter too:
// later tests reach Playback as item 6, Options as 14 and Exit as 17, counting separators.
const std::vector<Item> kRoot = {
    {"PopOpenFile", 32776},   {"PopCloseFile", 32815}, {"", 5025},           {"PopShowTime", 32774},
    {"PopAlwaysOnTop", 32805}, {"", 5025},             {"PopPlayback", 0, 1}, {"", 5025},
    {"PopScNormal", 32775},   {"PopScMaximize", 32809}, {"", 5025},          {"PopAspect", 0, 2},
    {"PopScSplitMode", 0, 3}, {"", 5025},               {"PopOptions", 32800}, {"PopAbout", 16},
    {"", 5025},               {"PopExit", 32777},
};
const std::vector<Item> kPlayback = {{"PopPlay", 32788},   {"PopPlayR", 32804},   {"PopPause", 32789},
                                     {"PopPlayFF", 32790}, {"PopPlayFR", 32791}, {"PopPlayStepF", 32792}};
const std::vector<Item> kSize = {{"Pop640x448", 32807}, {"Pop640x544", 32808}};
const std::vector<Item> kSplit = {{"PopScSplit1", 1694}, {"PopScSplit4", 32796}};

// Compares one built menu with its table, item by item and in order. A null lang means that the
// built-in texts are expected.
void ExpectItems(CPopupMenu& menu, int index, const std::vector<Item>& items, const CLangManager* lang)
{
    const std::vector<QMenu*> menus = menu.Menus();
    const QList<QAction*> actions = menus[static_cast<size_t>(index)]->actions();
    // Stops on a different count, since the loop below indexes the actions by the table's
    // positions.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(items.size())) << "menu " << index;
    for (size_t i = 0; i < items.size(); ++i) {
        QAction* a = actions[static_cast<qsizetype>(i)];
        const Item& it = items[i];
        // A menu fresh from Build has no marks and nothing greyed; those come only with the
        // updates at opening.
        EXPECT_FALSE(a->isCheckable()) << it.key;
        EXPECT_TRUE(a->isEnabled()) << it.key;
        if (it.subMenu >= 0) {
            EXPECT_EQ(a->menu(), menus[static_cast<size_t>(it.subMenu)]) << it.key;
            EXPECT_EQ(a->text(), lang ? lang->GetText(it.key) : CLangManager::GetDefaultText(it.key)) << it.key;
        } else if (it.id == cmd::kMenuSeparator) {
            EXPECT_TRUE(a->isSeparator()) << "item " << i;
            // A separator carries an id as well, so code that searches by id has to skip
            // separators.
            EXPECT_EQ(a->data().toInt(), 5025);
        } else {
            EXPECT_EQ(a->data().toInt(), it.id) << it.key;
            EXPECT_EQ(a->text(), lang ? lang->GetText(it.key) : CLangManager::GetDefaultText(it.key)) << it.key;
        }
    }
}

class Menus : public testsupport::LangFolder {
protected:
    // Acts on the popup that is open now, once it is.
    static void WhenOpen(std::function<void(QMenu*)> act, QMenu* notThis = nullptr)
    {
        // Looks every 5 ms from inside the menu's own event loop, the only place where the test
        // can act while Show blocks.
        auto* timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, act, notThis] {
            auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // notThis lets a caller wait for a sub-menu while its parent is still open and would
            // otherwise match.
            if (open && open != notThis && open->isVisible()) {
                // Stopped before acting, because the action can run events itself and the timer
                // would fire again. deleteLater is used because the running lambda belongs to this
                // timer's connection.
                timer->stop();
                timer->deleteLater();
                act(open);
            }
        });
        timer->start();
    }
    static void ClickItem(QMenu* menu, int id)
    {
        for (QAction* a : menu->actions())
            if (a->data().toInt() == id && !a->isSeparator()) {
                // Clicks the middle of the item's rectangle, so the choice takes the same way as a
                // user's click.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        ADD_FAILURE() << "no item " << id;
    }
    // Finds an item by its built-in text, so it suits menus built without a language. Returns null
    // when no text matches.
    static QAction* ItemOf(QMenu* menu, const char* key)
    {
        for (QAction* a : menu->actions())
            if (a->text() == CLangManager::GetDefaultText(key))
                return a;
        return nullptr;
    }

};

TEST_F(Menus, BuildsTheItemsInOrderWithTheBuiltInTexts)
{
    CLangManager lang;
    lang.Load(2);  // no file: every text from the tables
    CPopupMenu menu;
    menu.SetLanguage(&lang);
    ASSERT_TRUE(menu.Build(7));
    ASSERT_EQ(menu.Menus().size(), 4u);
    EXPECT_EQ(menu.Root(), menu.Menus()[0]);
    ExpectItems(menu, 0, kRoot, &lang);
    ExpectItems(menu, 1, kPlayback, &lang);
    ExpectItems(menu, 2, kSize, &lang);
    ExpectItems(menu, 3, kSplit, &lang);
    // One text is spelled out, because ExpectItems compares the menu with the same manager that
    // filled it and would not notice a wrong table.
    EXPECT_EQ(menu.Root()->actions()[0]->text(), QString::fromUtf16(u"&ファイルを開く．．． \tCtrl+O"));

    // Never given a language, so Build must fall back to the built-in texts.
    CPopupMenu noLanguage;
    ASSERT_TRUE(noLanguage.Build(7));
    ExpectItems(noLanguage, 0, kRoot, nullptr);
}

TEST_F(Menus, TextsAreFetchedAtEveryBuild)
{
    // Three cases in one file: an empty text, replaced texts, and the remaining keys, which are
    // missing and so keep their built-in texts.
    WriteEnglish("<L><PopOptions></PopOptions><PopExit>Quit</PopExit><PopPlayback>Playback</PopPlayback></L>");
    CLangManager lang;
    ASSERT_TRUE(lang.Load(2));
    CPopupMenu menu;
    menu.SetLanguage(&lang);
    menu.Build(7);
    ExpectItems(menu, 0, kRoot, &lang);
    QAction* options = menu.Root()->actions()[14];
    EXPECT_EQ(options->text(), "");  // empty in the file: an empty item that still sends its command
    EXPECT_EQ(options->data().toInt(), 32800);
    EXPECT_EQ(menu.Root()->actions()[17]->text(), "Quit");
    EXPECT_EQ(menu.Root()->actions()[6]->text(), "Playback");

    WriteEnglish("<L><PopExit>Leave</PopExit></L>");
    // The menu keeps the manager it was given, so loading again and building again is enough to
    // change the texts.
    lang.Load(3);  // another language id, the same file read anew
    menu.Build(7);
    EXPECT_EQ(menu.Root()->actions()[17]->text(), "Leave");
    // The new file no longer has this key, so the built-in text returns in place of the empty one.
    EXPECT_EQ(menu.Root()->actions()[14]->text(), CLangManager::GetDefaultText("PopOptions"));
}

TEST_F(Menus, ARebuildLeavesOneSetOfMenus)
{
    CPopupMenu menu;
    EXPECT_EQ(menu.Root(), nullptr);
    EXPECT_TRUE(menu.Show(nullptr, QPoint(10, 10)));  // before any build: nothing shown
    menu.Build(7);
    // A QPointer turns null when its object is destroyed, which shows that the second Build
    // deletes the old menus at once instead of leaving them.
    std::vector<QPointer<QMenu>> first;
    for (QMenu* m : menu.Menus())
        first.emplace_back(m);
    menu.Build(7);
    for (const auto& m : first)
        EXPECT_TRUE(m.isNull());
    EXPECT_EQ(menu.Menus().size(), 4u);
    EXPECT_TRUE(menu.Destroy());
    EXPECT_EQ(menu.Root(), nullptr);
    // Destroying twice is allowed and reports success again.
    EXPECT_TRUE(menu.Destroy());
}

TEST_F(Menus, TheChosenItemArrivesAfterTheMenuCloses)
{
    CPopupMenu menu;
    menu.Build(7);
    QSignalSpy command(&menu, &CPopupMenu::Command);
    bool openWhenChosen = false;
    // Notes at the moment of the signal whether a popup is still open. A command may open a
    // dialog, so it has to come after the menu is gone.
    QObject::connect(&menu, &CPopupMenu::Command, [&] { openWhenChosen = QApplication::activePopupWidget() != nullptr; });

    WhenOpen([](QMenu* open) { ClickItem(open, cmd::kCloseFile); });
    EXPECT_TRUE(menu.Show(nullptr, QPoint(40, 40)));
    ASSERT_EQ(command.count(), 1);
    EXPECT_EQ(command[0][0].toInt(), 32815);
    EXPECT_FALSE(openWhenChosen);

    // Into a sub-menu and out with one of its items.
    WhenOpen([this](QMenu* root) {
        // The click opens the sub-menu; the inner WhenOpen then waits for a popup other than the
        // root.
        QTest::mouseClick(root, Qt::LeftButton, {}, root->actionGeometry(ItemOf(root, "PopPlayback")).center());
        WhenOpen([](QMenu* sub) { ClickItem(sub, cmd::kPause); }, root);
    });
    menu.Show(nullptr, QPoint(40, 40));
    ASSERT_EQ(command.count(), 2);
    EXPECT_EQ(command[1][0].toInt(), 32789);

    // Escape chooses nothing.
    WhenOpen([](QMenu* open) { QTest::keyClick(open, Qt::Key_Escape); });
    menu.Show(nullptr, QPoint(40, 40));
    // Still 2, the count from the two choices above.
    EXPECT_EQ(command.count(), 2);
}

// The update rules of the main window for one state: what each command's item shows.
CommandUpdate Rule(const std::map<int, CommandUpdate>& rules, int id)
{
    // An id without a rule gets an empty update, which leaves its item as it is.
    auto it = rules.find(id);
    return it == rules.end() ? CommandUpdate{} : it->second;
}

TEST_F(Menus, UpdateRulesSetChecksAndGreyingAsEachPopupOpens)
{
    // Each rule is a pair of enabled and checked, and {} means no say. {false, {}} greys an item
    // without touching its mark; {{}, true} only marks it.
    struct State {
        const char* what;
        std::map<int, CommandUpdate> rules;
    } states[] = {
        {"nothing open, normal size, time shown",
         {{cmd::kCloseFile, {false, {}}},
          {cmd::kShowTime, {{}, true}},
          {cmd::kAlwaysOnTop, {{}, false}},
          {cmd::kNormalSize, {{}, true}},
          {cmd::kMaximize, {{}, false}},
          {cmd::kSize640x448, {{}, true}},
          {cmd::kSize640x544, {{}, false}},
          {cmd::kPlay, {false, {}}},
          {cmd::kPause, {false, {}}},
          {cmd::kSplit1, {false, {}}},
          {cmd::kSplit4, {false, {}}}}},
        {"a file playing, maximised, on top",
         {{cmd::kCloseFile, {true, {}}},
          {cmd::kShowTime, {{}, false}},
          {cmd::kAlwaysOnTop, {{}, true}},
          {cmd::kNormalSize, {{}, false}},
          {cmd::kMaximize, {{}, true}},
          {cmd::kSize640x448, {{}, false}},
          {cmd::kSize640x544, {{}, true}},
          {cmd::kPlay, {true, {}}},
          {cmd::kPause, {true, {}}},
          {cmd::kSplit1, {true, {}}},
          {cmd::kSplit4, {false, {}}}}},
    };
    int shot = 0;
    for (const State& s : states) {
        CPopupMenu menu;
        menu.Build(7);
        std::vector<QMenu*> opened;
        // Connected before the popups open, so the rules are applied before the items are looked
        // at.
        QObject::connect(&menu, &CPopupMenu::PopupOpening, [&](QMenu* popup) {
            opened.push_back(popup);
            ApplyCommandUpdates(popup, [&](int id) { return Rule(s.rules, id); });
        });
        // Open the root, then each sub-menu, looking at every item as shown.
        for (QMenu* popup : menu.Menus()) {
            // popup() returns at once, unlike Show, so the items can be examined while the menu is
            // open.
            popup->popup(QPoint(30, 30));
            QApplication::processEvents();
            for (QAction* a : popup->actions()) {
                if (a->isSeparator() || a->menu())
                    continue;
                const CommandUpdate u = Rule(s.rules, a->data().toInt());
                EXPECT_EQ(a->isEnabled(), u.enabled.value_or(true)) << s.what << " " << a->data().toInt();
                EXPECT_EQ(a->isChecked(), u.checked.value_or(false)) << s.what << " " << a->data().toInt();
                // An item can be checked only while it is checked: one whose rule says false must
                // not be checkable either.
                EXPECT_EQ(a->isCheckable(), u.checked.value_or(false)) << s.what << " " << a->data().toInt();
            }
            testsupport::SaveScreenshot(popup->grab().toImage(),
                                        QString("popup_menu_%1_%2").arg(shot).arg(popup == menu.Root() ? "root" : "sub"));
            // Counts on through both states, so the eight pictures get the numbers 0 to 7 and none
            // overwrites another.
            ++shot;
            popup->hide();
        }
        // One signal for each menu, in the order they were opened.
        EXPECT_EQ(opened, menu.Menus()) << s.what;
    }
}

TEST(CommandUpdates, LeaveWhatTheRuleDoesNotNameAndSkipSubMenus)
{
    // Widgets such as QMenu need the application object first. This test has no fixture to create
    // it.
    testsupport::QtApp();
    QMenu popup;
    QMenu sub;
    sub.setTitle("sub");
    QAction* a = popup.addAction("a");
    a->setData(1);
    popup.addSeparator()->setData(5025);
    popup.addMenu(&sub);
    QAction* b = popup.addAction("b");
    b->setData(2);
    // Disabled beforehand, so that an empty update which enabled items would be noticed.
    b->setEnabled(false);
    std::vector<int> asked;
    ApplyCommandUpdates(&popup, [&](int id) {
        asked.push_back(id);
        return id == 1 ? CommandUpdate{{}, true} : CommandUpdate{};
    });
    // The rule is asked for the two commands only, not for the separator's 5025 or the sub-menu.
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    EXPECT_TRUE(a->isChecked());
    EXPECT_TRUE(a->isEnabled());
    EXPECT_FALSE(b->isEnabled());  // left as it was
    EXPECT_FALSE(b->isCheckable());
    ApplyCommandUpdates(&popup, [](int) { return CommandUpdate{true, false}; });
    EXPECT_FALSE(a->isChecked());
    EXPECT_FALSE(a->isCheckable());  // unchecked items show no mark
    EXPECT_TRUE(b->isEnabled());
    // A null menu is accepted and nothing happens.
    ApplyCommandUpdates(nullptr, [](int) { return CommandUpdate{}; });
}

}  // namespace
