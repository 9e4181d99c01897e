#include "app/SystemTrayIcon.h"
#include "app/TrayMenu.h"
#include "tests/app/MenuReceiver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <vector>

namespace {

TEST(TrayMenuTest, ListsHelpSettingsSeparatorClose)
{
    TrayMenu menu;
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Help");
    EXPECT_EQ(actions[0]->data().toInt(), 2);
    EXPECT_EQ(actions[1]->text(), "Settings");
    EXPECT_EQ(actions[1]->data().toInt(), 1);
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "Close");
    EXPECT_EQ(actions[3]->data().toInt(), 0);
    for (QAction* action : actions)
        EXPECT_EQ(action->parent(), &menu);
    EXPECT_EQ(TrayMenu::CloseItem, 0);
    EXPECT_EQ(TrayMenu::SettingsItem, 1);
    EXPECT_EQ(TrayMenu::HelpItem, 2);
}

TEST(SystemTrayIconTest, StartsHiddenWithItsToolTipIconAndMenu)
{
    SystemTrayIcon icon;
    EXPECT_FALSE(icon.isVisible());
    EXPECT_EQ(icon.toolTip(), "Velmora");
    ASSERT_NE(icon.menu(), nullptr);
    EXPECT_EQ(icon.contextMenu(), icon.menu());
    EXPECT_FALSE(icon.icon().isNull());
}

TEST(SystemTrayIconTest, EachMenuActionReportsItsItem)
{
    SystemTrayIcon icon;
    MenuReceiver controller;
    ASSERT_TRUE(QObject::connect(&icon, SIGNAL(MenuCliecked(TrayMenu::MenuItem)), &controller,
                                 SLOT(MenuCliecked(TrayMenu::MenuItem))));
    const struct {
        const char* text;
        TrayMenu::MenuItem item;
    } cases[] = {{"Help", TrayMenu::HelpItem}, {"Settings", TrayMenu::SettingsItem}, {"Close", TrayMenu::CloseItem}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        controller.items.clear();
        for (QAction* action : icon.menu()->actions()) {
            if (action->text() == c.text)
                action->trigger();
        }
        ASSERT_EQ(controller.items.size(), 1u);
        EXPECT_EQ(controller.items[0], c.item);
    }
}

} // namespace
