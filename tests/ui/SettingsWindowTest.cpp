/*
 * Drives a SettingsWindow with gtest and QTest the way a user would. It builds the window over a
 * Settings value, finds widgets by object name through child(), clicks or types into them, and
 * reads back exec()'s result, CurrentTab(), EditedSettings() and the password getters. Modal runs
 * go through execWith, which queues the actions so they run inside the loop that exec() starts.
 * Message boxes are answered and recorded by a MessageBoxCatcher that is created before exec. Tab
 * changes are checked through every entry of tabRoutes, so CurrentTab is tested against keyboard
 * and programmatic switches as well as clicks.
 */
#include "ui/SettingsWindow.h"

#include "config/Settings.h"
#include "ui/Clickable.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Turns each flag into the value 2 or 0 that the setters take; the tests then expect the boolean
// getters to read 2 back as true and 0 as false.
Settings makeSettings(bool deleteAfterEncrypt, bool deleteAfterDecrypt)
{
    Settings settings;
    settings.SetDeleteAfterEncrypt(deleteAfterEncrypt ? 2 : 0);
    settings.SetDeleteAfterDecrypt(deleteAfterDecrypt ? 2 : 0);
    return settings;
}

// Clicks the centre of the tab's rectangle on the bar, so the switch goes through the same mouse
// handling a user triggers and not through setCurrentIndex.
void clickTab(SettingsWindow& window, int index)
{
    QTabBar* bar = child<QTabWidget>(window, "SettingsWindow_tabWidget")->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
}

// Fills the three Account fields with setText and sends no key events, so only the resulting text
// is under test, not the typing.
void typePasswords(SettingsWindow& window, const QString& old, const QString& fresh, const QString& confirm)
{
    child<QLineEdit>(window, "SettingsWindow_oldPass")->setText(old);
    child<QLineEdit>(window, "SettingsWindow_newPass")->setText(fresh);
    child<QLineEdit>(window, "SettingsWindow_newPassConfirm")->setText(confirm);
}

// Runs the window modally, as the controller does, with act() driving it from inside.
int execWith(SettingsWindow& window, const std::function<void()>& act)
{
    // A zero-delay single shot fires only once an event loop runs, which here is the loop exec()
    // starts on the next line. act must end by closing the window (Ok, Cancel, Return, accept or
    // reject), or exec never returns.
    QTimer::singleShot(0, &window, act);
    return window.exec();
}

// Checks the fixed layout: object names, the empty title, exactly two tabs with General before
// Account, captions, button texts, and password echo on all three fields. A new window starts on
// tab 0.
TEST(SettingsWindowTest, HasItsTabsTextsAndNames)
{
    Settings settings;
    SettingsWindow window(settings);
    EXPECT_EQ(window.objectName(), "SettingsWindow");
    EXPECT_TRUE(window.windowTitle().isEmpty());
    auto* tabs = child<QTabWidget>(window, "SettingsWindow_tabWidget");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Account");
    EXPECT_EQ(child<Clickable>(window, "SettingsWindow_delAfterEncryptLabel")->text(),
              "Delete original file after encryption");
    EXPECT_EQ(child<Clickable>(window, "SettingsWindow_delAfterDecryptLabel")->text(),
              "Delete encrypted file after decryption");
    EXPECT_EQ(child<QPushButton>(window, "SettingsWindow_ok")->text(), "Ok");
    EXPECT_EQ(child<QPushButton>(window, "SettingsWindow_cancel")->text(), "Cancel");
    EXPECT_EQ(child<QPushButton>(window, "SettingsWindow_passOk")->text(), "Change Password");
    // Each password field's object name paired with the placeholder it must show.
    const std::pair<const char*, const char*> lines[] = {
        {"SettingsWindow_oldPass", "current password"},
        {"SettingsWindow_newPass", "new password"},
        {"SettingsWindow_newPassConfirm", "confirm new password"},
    };
    for (const auto& [name, placeholder] : lines) {
        auto* line = child<QLineEdit>(window, name);
        EXPECT_EQ(line->placeholderText(), placeholder);
        EXPECT_EQ(line->echoMode(), QLineEdit::Password);
    }
    EXPECT_EQ(window.CurrentTab(), 0);
}

// Parameterised by the pair (delete after encrypt, delete after decrypt) that is handed to
// makeSettings.
class SettingsInitialTicksTest : public ::testing::TestWithParam<std::pair<bool, bool>> { };

// Both the checkboxes and EditedSettings must reflect the constructor's Settings before any user
// action; for example, (true, false) ticks only the encrypt box.
TEST_P(SettingsInitialTicksTest, BoxesShowTheControllersPreferences)
{
    const auto [encrypt, decrypt] = GetParam();
    Settings settings = makeSettings(encrypt, decrypt);
    SettingsWindow window(settings);
    EXPECT_EQ(child<QCheckBox>(window, "SettingsWindow_delAfterEncrypt")->isChecked(), encrypt);
    EXPECT_EQ(child<QCheckBox>(window, "SettingsWindow_delAfterDecrypt")->isChecked(), decrypt);
    EXPECT_EQ(window.EditedSettings().DeleteAfterEncrypt(), encrypt);
    EXPECT_EQ(window.EditedSettings().DeleteAfterDecrypt(), decrypt);
}

// All four combinations are covered, so a window that swapped the two preferences fails on (true,
// false) and on (false, true).
INSTANTIATE_TEST_SUITE_P(AllCombinations, SettingsInitialTicksTest,
                         ::testing::Values(std::make_pair(false, false), std::make_pair(true, false),
                                           std::make_pair(false, true), std::make_pair(true, true)));

// The Clickable captions must toggle the box beside them and update EditedSettings exactly as a
// click on the box does, and each caption must touch only its own box.
TEST(SettingsWindowTest, ClickingACaptionTogglesItsBoxLikeTheBoxItself)
{
    Settings settings;
    SettingsWindow window(settings);
    // Mouse clicks need the window shown and active; ASSERT stops the test if the platform never
    // activates it.
    ASSERT_TRUE(showActive(&window));
    auto* encryptBox = child<QCheckBox>(window, "SettingsWindow_delAfterEncrypt");
    auto* decryptBox = child<QCheckBox>(window, "SettingsWindow_delAfterDecrypt");

    clickCentre(child<Clickable>(window, "SettingsWindow_delAfterEncryptLabel"));
    EXPECT_TRUE(encryptBox->isChecked());
    EXPECT_FALSE(decryptBox->isChecked());
    EXPECT_TRUE(window.EditedSettings().DeleteAfterEncrypt());

    // Decrypt goes true through its caption and false again through the box itself. The encrypt
    // caption then clears what its first click set, so the caption and the box are shown to share
    // one state.
    clickCentre(child<Clickable>(window, "SettingsWindow_delAfterDecryptLabel"));
    EXPECT_TRUE(window.EditedSettings().DeleteAfterDecrypt());
    clickCentre(decryptBox);
    EXPECT_FALSE(window.EditedSettings().DeleteAfterDecrypt());
    clickCentre(child<Clickable>(window, "SettingsWindow_delAfterEncryptLabel"));
    EXPECT_FALSE(window.EditedSettings().DeleteAfterEncrypt());
}

// Cancel must leave the caller's Settings untouched. Ok must put the changes only into the
// window's edited copy, never into the Settings passed in.
TEST(SettingsWindowTest, CancelDiscardsAndOkHandsOverTheEditedCopy)
{
    Settings settings = makeSettings(false, true);
    {
        // Kept in its own scope so this window is destroyed before the second one is built over
        // the same settings.
        SettingsWindow window(settings);
        const int result = execWith(window, [&] {
            clickCentre(child<QCheckBox>(window, "SettingsWindow_delAfterEncrypt"));
            clickCentre(child<QPushButton>(window, "SettingsWindow_cancel"));
        });
        EXPECT_EQ(result, QDialog::Rejected);
    }
    // The settings started as (false, true); the encrypt toggle made before Cancel must not reach
    // the caller's value.
    EXPECT_FALSE(settings.DeleteAfterEncrypt());
    EXPECT_TRUE(settings.DeleteAfterDecrypt());

    SettingsWindow window(settings);
    const int result = execWith(window, [&] {
        clickCentre(child<QCheckBox>(window, "SettingsWindow_delAfterEncrypt"));
        clickCentre(child<QCheckBox>(window, "SettingsWindow_delAfterDecrypt"));
        clickCentre(child<QPushButton>(window, "SettingsWindow_ok"));
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(window.CurrentTab(), 0);
    // Flipping both boxes from (false, true) gives (true, false) in the edited copy.
    EXPECT_TRUE(window.EditedSettings().DeleteAfterEncrypt());
    EXPECT_FALSE(window.EditedSettings().DeleteAfterDecrypt());
    // The controller's own preferences change only when it copies the edited ones.
    EXPECT_FALSE(settings.DeleteAfterEncrypt());
}

// Every way of choosing a tab, as a pair of moves: to the Account tab and back to General.
struct TabRoute {
    const char* name;
    // Called with 1 to move to Account and with 0 to return to General; each move starts from the
    // state the previous call left behind.
    std::function<void(SettingsWindow&, int)> choose;
};

QTabWidget* tabWidget(SettingsWindow& window)
{
    return child<QTabWidget>(window, "SettingsWindow_tabWidget");
}

// Each entry changes the tab by a different means, so a CurrentTab that followed only one kind of
// change would fail for the others.
const TabRoute tabRoutes[] = {
    {"mouse on the tab bar", [](SettingsWindow& window, int index) { clickTab(window, index); }},
    {"Ctrl+Tab / Ctrl+Shift+Tab in a field",
     [](SettingsWindow& window, int index) {
         // Ctrl+Tab forward is sent from a widget on General, and Ctrl+Shift+Tab back from a field
         // on Account, because the keys go to a widget on the tab being left.
         QWidget* field = index == 1 ? static_cast<QWidget*>(child<QCheckBox>(window, "SettingsWindow_delAfterEncrypt"))
                                     : child<QLineEdit>(window, "SettingsWindow_oldPass");
         QTest::keyClick(field, Qt::Key_Tab,
                         index == 1 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
     }},
    {"arrow keys on the focused tab bar",
     [](SettingsWindow& window, int index) {
         QTabBar* bar = tabWidget(window)->tabBar();
         // Arrow keys switch tabs only while the bar has focus; with two tabs, Right moves from 0
         // to 1 and Left moves from 1 back to 0.
         bar->setFocus();
         QTest::keyClick(bar, index == 1 ? Qt::Key_Right : Qt::Key_Left);
     }},
    {"by the program", [](SettingsWindow& window, int index) { tabWidget(window)->setCurrentIndex(index); }},
};

// Each route gets a fresh window, so focus or tab state left by one route cannot affect the next.
// SCOPED_TRACE names the route in any failure.
TEST(SettingsWindowTest, CurrentTabIsTheShownTabHoweverItWasChosen)
{
    for (const auto& route : tabRoutes) {
        SCOPED_TRACE(route.name);
        Settings settings;
        SettingsWindow window(settings);
        ASSERT_TRUE(showActive(&window));
        route.choose(window, 1);
        EXPECT_EQ(tabWidget(window)->currentIndex(), 1);
        EXPECT_EQ(window.CurrentTab(), 1);
        route.choose(window, 0);
        EXPECT_EQ(tabWidget(window)->currentIndex(), 0);
        EXPECT_EQ(window.CurrentTab(), 0);
    }
}

// New passwords that differ must raise exactly one error box and leave the dialog open; the action
// then closes the dialog itself with reject so that exec returns.
TEST(SettingsWindowTest, DifferingNewPasswordsKeepTheWindowOpen)
{
    Settings settings;
    SettingsWindow window(settings);
    // Created before exec, so its polling timer is already running while the modal box is up;
    // without it, the box would block the queued action.
    MessageBoxCatcher catcher;
    bool stillOpen = false;
    const int result = execWith(window, [&] {
        clickTab(window, 1);
        typePasswords(window, "old", "new-one", "new-two");
        clickCentre(child<QPushButton>(window, "SettingsWindow_passOk"));
        // Read after the click returns, which is after the catcher has dismissed the error box, so
        // it shows the window's state once the error has been handled.
        stillOpen = window.isVisible();
        window.reject();
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, QDialog::Rejected);
    ASSERT_EQ(catcher.boxes().size(), 1);
    EXPECT_EQ(catcher.boxes().at(0).title, "Error");
    EXPECT_EQ(catcher.boxes().at(0).text, "new passwords mistmuch");
}

// Return in the confirm field must accept on the Account tab, and the getters must return the
// typed non-ASCII text as UTF-8 bytes.
TEST(SettingsWindowTest, MatchingPasswordsAcceptAndAreHandedOverAsUtf8)
{
    Settings settings;
    SettingsWindow window(settings);
    const int result = execWith(window, [&] {
        clickTab(window, 1);
        typePasswords(window, QString::fromUtf8("alt-ä"), QString::fromUtf8("neu-ß"), QString::fromUtf8("neu-ß"));
        QTest::keyClick(child<QLineEdit>(window, "SettingsWindow_newPassConfirm"), Qt::Key_Return);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(window.CurrentTab(), 1);
    // In UTF-8, ä becomes the bytes C3 A4 and ß becomes C3 9F, so a Latin-1 or local 8-bit
    // conversion fails these comparisons.
    EXPECT_EQ(window.OldPassword(), "alt-\xc3\xa4");
    EXPECT_EQ(window.NewPassword(), "neu-\xc3\x9f");
}

TEST(SettingsWindowTest, AnEmptyNewPasswordIsRefused)
{
    // The login dialog refuses an empty password, so an account changed to one could not
    // sign in again: refused however the Account tab was reached.
    for (const auto& route : tabRoutes) {
        SCOPED_TRACE(route.name);
        Settings settings;
        SettingsWindow window(settings);
        MessageBoxCatcher catcher;
        bool stillOpen = false;
        execWith(window, [&] {
            route.choose(window, 1);
            // The old password is given and both new ones are empty and equal, so it is the empty
            // check that must fire, not the mismatch check.
            typePasswords(window, "old", "", "");
            clickCentre(child<QPushButton>(window, "SettingsWindow_passOk"));
            stillOpen = window.isVisible();
            window.reject();
        });
        EXPECT_TRUE(stillOpen);
        ASSERT_EQ(catcher.boxes().size(), 1);
        EXPECT_EQ(catcher.boxes().at(0).title, "Error");
        EXPECT_EQ(catcher.boxes().at(0).text, "new password is empty");
    }
}

TEST(SettingsWindowTest, TheTabChosenByKeyboardIsTheTabThatActs)
{
    // A keyboard user fills in the Account tab and presses Enter: the password change is
    // handed over, not the preferences.
    Settings settings;
    {
        SettingsWindow window(settings);
        const int result = execWith(window, [&] {
            // A preference is changed first, so a window that handed over the preferences on Enter
            // instead of the password would fail here.
            clickCentre(child<QCheckBox>(window, "SettingsWindow_delAfterDecrypt"));
            // Ctrl+Tab from the checkbox reaches Account without the mouse, as a keyboard user
            // would.
            QTest::keyClick(child<QCheckBox>(window, "SettingsWindow_delAfterDecrypt"), Qt::Key_Tab,
                            Qt::ControlModifier);
            typePasswords(window, "old", "violet tundra ferry 47", "violet tundra ferry 47");
            QTest::keyClick(child<QLineEdit>(window, "SettingsWindow_newPassConfirm"), Qt::Key_Return);
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(window.CurrentTab(), 1);
        EXPECT_EQ(window.NewPassword(), "violet tundra ferry 47");
    }
    // Back on General by keyboard, Ok hands over the preferences.
    SettingsWindow window(settings);
    const int result = execWith(window, [&] {
        QTest::keyClick(child<QCheckBox>(window, "SettingsWindow_delAfterEncrypt"), Qt::Key_Tab, Qt::ControlModifier);
        // The password fields are filled and then left with Ctrl+Shift+Tab. Ok must still hand
        // over the preferences, because General is the tab shown again.
        typePasswords(window, "old", "violet tundra ferry 47", "violet tundra ferry 47");
        QTest::keyClick(child<QLineEdit>(window, "SettingsWindow_oldPass"), Qt::Key_Tab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        clickCentre(child<QCheckBox>(window, "SettingsWindow_delAfterEncrypt"));
        clickCentre(child<QPushButton>(window, "SettingsWindow_ok"));
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(window.CurrentTab(), 0);
    EXPECT_TRUE(window.EditedSettings().DeleteAfterEncrypt());
}

} // namespace
