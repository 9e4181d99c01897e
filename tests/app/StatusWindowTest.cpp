/*
 * Checks StatusWindow as a top-level window that offers the tray menu's actions as buttons. Its
 * six buttons must sit left to right in the tray menu's order, and each click must emit
 * MenuClicked exactly once with the matching item. Closing must only hide it without reporting a
 * choice, and messages must come back unchanged and be shown as plain text. Each test turns
 * desktop notifications off before using the window.
 */
#include "app/StatusWindow.h"
#include "tests/app/MenuReceiver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

TEST(StatusWindowTest, OffersTheTrayMenusActionsInItsOrder)
{
    StatusWindow window;
    window.setDesktopNotifications(false);
    EXPECT_EQ(window.windowTitle(), "Velmora");
    EXPECT_TRUE(window.isWindow());

    MenuReceiver controller;
    // The string-based SIGNAL/SLOT connection is only checked at run time, so ASSERT stops the
    // test here if MenuReceiver's slot signature does not match the window's signal.
    ASSERT_TRUE(QObject::connect(&window, SIGNAL(MenuClicked(TrayMenu::MenuItem)), &controller,
                                 SLOT(MenuClicked(TrayMenu::MenuItem))));
    // Each row gives a button's object name, its label and the item its click must report, in the
    // expected left-to-right order.
    const struct {
        const char* name;
        const char* text;
        TrayMenu::MenuItem item;
    } cases[] = {
        {"StatusWindow_encrypt", "Encrypt files…", TrayMenu::EncryptFilesItem},
        {"StatusWindow_decrypt", "Decrypt files…", TrayMenu::DecryptFilesItem},
        {"StatusWindow_help", "Help", TrayMenu::HelpItem},
        {"StatusWindow_settings", "Settings", TrayMenu::SettingsItem},
        {"StatusWindow_signout", "Sign out", TrayMenu::SignOutItem},
        {"StatusWindow_close", "Close", TrayMenu::CloseItem},
    };
    // Showing the window lets the layout give the buttons real positions, which the x comparison
    // below relies on.
    window.show();
    int previousX = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* button = window.findChild<QPushButton*>(c.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.text);
        // Strictly growing x proves the table's order on screen; starting previousX at -1 lets the
        // first button sit at x = 0.
        EXPECT_GT(button->x(), previousX);
        previousX = button->x();
        // Clearing before each click means a size of exactly 1 shows that this click alone emitted
        // one item.
        controller.items.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(controller.items.size(), 1u);
        EXPECT_EQ(controller.items[0], c.item);
    }
}

TEST(StatusWindowTest, ClosingOnlyHidesIt)
{
    // With quit-on-last-window-closed off, closing the only window must not end the application;
    // the default is restored at the end so later tests in the same process start from it.
    QApplication::setQuitOnLastWindowClosed(false); // as after sign-in
    StatusWindow window;
    window.setDesktopNotifications(false);
    MenuReceiver controller;
    QObject::connect(&window, SIGNAL(MenuClicked(TrayMenu::MenuItem)), &controller,
                     SLOT(MenuClicked(TrayMenu::MenuItem)));
    window.show();
    // close() returns false when the close is refused, yet the window is hidden and no menu item
    // is reported.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(controller.items.empty());
    // Showing it again proves the hidden window is still whole and usable.
    window.show();
    EXPECT_TRUE(window.isVisible());
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST(StatusWindowTest, ShowsMessagesAsPlainText)
{
    StatusWindow window;
    window.setDesktopNotifications(false);
    const QString running = "Velmora is running on the background already. Right click on any file for encrypting";
    window.showMessage("message from Velmora", running);
    EXPECT_EQ(window.message(), running);
    // Markup must be kept as characters: the text comes back as given and the label's PlainText
    // format stops the tags from being rendered.
    window.showMessage("message from Velmora", "Access granted to <b>ann@example.org</b>");
    EXPECT_EQ(window.message(), "Access granted to <b>ann@example.org</b>");
    auto* label = window.findChild<QLabel*>("StatusWindow_message");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

} // namespace
