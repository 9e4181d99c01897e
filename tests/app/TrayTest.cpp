/*
 * Checks the tray menu and the tray icon that carries it. The menu test reads every action in
 * order, writing separators as "-", then checks the account line and Sign out before sign-in, the
 * item number each choosable action holds in its data, and that the menu owns them all. It then
 * checks how setAccount and the waitingRequests callback update the same action objects. The icon
 * tests check its starting state and that triggering Help, Settings or Close emits MenuClicked
 * once with the matching item.
 */
#include "app/SystemTrayIcon.h"
#include "app/TrayMenu.h"
#include "tests/app/MenuReceiver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <vector>

namespace {

// The account with Sign out, the file choosers and the waiting requests, then Help,
// Settings and, apart, Close; every action that asks for something carries its item.
TEST(TrayMenuTest, ListsAccountFilesWaitingHelpSettingsAndClose)
{
    TrayMenu menu;
    const QList<QAction*> actions = menu.actions();
    QStringList texts;
    for (QAction* action : actions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts,
              (QStringList{"Not signed in", "Sign out", "-", "Encrypt files…", "Decrypt files…", "No requests waiting",
                           "-", "Help", "Settings", "-", "Close"}));
    // The account line is a label only and cannot be chosen.
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isVisible()) << "nobody to sign out";
    // Indices point into the list above; the account line (0), the waiting entry (5) and the
    // separators (2, 6, 9) carry no item.
    const std::vector<std::pair<int, TrayMenu::MenuItem>> items = {
        {1, TrayMenu::SignOutItem}, {3, TrayMenu::EncryptFilesItem}, {4, TrayMenu::DecryptFilesItem},
        {7, TrayMenu::HelpItem},    {8, TrayMenu::SettingsItem},     {10, TrayMenu::CloseItem}};
    for (const auto& [index, item] : items)
        EXPECT_EQ(actions[index]->data().toInt(), static_cast<int>(item)) << index;
    // An action's parent is the menu or an object whose parent is the menu, so Qt's parent
    // ownership frees them all with the menu.
    for (QAction* action : actions)
        EXPECT_TRUE(action->parent() == &menu || action->parent()->parent() == &menu) << "owned by the menu";
    // The numbers of these three items are fixed; reordering the enum makes these checks fail.
    EXPECT_EQ(TrayMenu::CloseItem, 0);
    EXPECT_EQ(TrayMenu::SettingsItem, 1);
    EXPECT_EQ(TrayMenu::HelpItem, 2);

    // The list read before is reused, so setAccount must change the existing actions in place
    // rather than rebuild them.
    menu.setAccount("ann@example.org");
    EXPECT_EQ(actions[0]->text(), "Signed in as ann@example.org");
    EXPECT_TRUE(actions[1]->isVisible());
    // The callback is read when the menu is about to show; emitting aboutToShow by hand runs that
    // refresh without opening a menu, and one request turns action 5 into a submenu titled with
    // the count "(1)".
    menu.waitingRequests = [] { return std::vector<std::string>{"Grant bob@example.org access to a.velm"}; };
    emit menu.aboutToShow();
    ASSERT_NE(actions[5]->menu(), nullptr);
    EXPECT_EQ(actions[5]->text(), "Waiting for the key server (1)");
    ASSERT_EQ(actions[5]->menu()->actions().size(), 1);
    EXPECT_EQ(actions[5]->menu()->actions()[0]->text(), "Grant bob@example.org access to a.velm");
}

TEST(SystemTrayIconTest, StartsHiddenWithItsToolTipIconAndMenu)
{
    SystemTrayIcon icon;
    EXPECT_FALSE(icon.isVisible());
    EXPECT_EQ(icon.toolTip(), "Velmora");
    ASSERT_NE(icon.menu(), nullptr);
    // The context menu is the same object as menu(), not a copy.
    EXPECT_EQ(icon.contextMenu(), icon.menu());
    EXPECT_FALSE(icon.icon().isNull());
}

TEST(SystemTrayIconTest, EachMenuActionReportsItsItem)
{
    SystemTrayIcon icon;
    MenuReceiver controller;
    ASSERT_TRUE(QObject::connect(&icon, SIGNAL(MenuClicked(TrayMenu::MenuItem)), &controller,
                                 SLOT(MenuClicked(TrayMenu::MenuItem))));
    const struct {
        const char* text;
        TrayMenu::MenuItem item;
    } cases[] = {{"Help", TrayMenu::HelpItem}, {"Settings", TrayMenu::SettingsItem}, {"Close", TrayMenu::CloseItem}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        controller.items.clear();
        // Every action with the matching text is triggered, so exactly one received item also
        // proves there is only one such action.
        for (QAction* action : icon.menu()->actions()) {
            if (action->text() == c.text)
                action->trigger();
        }
        ASSERT_EQ(controller.items.size(), 1u);
        EXPECT_EQ(controller.items[0], c.item);
    }
}

} // namespace
