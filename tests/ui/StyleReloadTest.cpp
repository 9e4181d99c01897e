/*
 * Tests the style-reload shortcut shared by the program's windows. The fixture points the
 * home-directory variable at a temporary directory and writes blue.css there. The test then checks
 * that only Ctrl+Shift+F5 replaces the application style sheet with that file's text. The
 * fixture's destructor clears the sheet, because it is global to qApp and would otherwise carry
 * into later tests.
 */
#include "config/Settings.h"
#include "ui/ManagePermissionsWindow.h"
#include "ui/OrrinLogin.h"
#include "ui/ProgressWindow.h"
#include "ui/SettingsWindow.h"

#include "UiTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Every window reloads blue.css from the asset directory on Ctrl+Shift+F5.
class StyleReloadTest : public ::testing::Test {
protected:
    StyleReloadTest() { env.set("VELMORA_HOME", dir.path().toStdString()); }
    ~StyleReloadTest() override { qApp->setStyleSheet(QString()); }

    void writeStyle(const QString& css)
    {
        QFile file(dir.filePath("blue.css"));
        // An ASSERT inside a void helper returns only from the helper; the test goes on, and its
        // later comparison fails instead.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(css.toUtf8());
    }

    QTemporaryDir dir;
    ScopedEnvironment env;
};

TEST_F(StyleReloadTest, CtrlShiftF5InEveryWindowAppliesTheEditedStyle)
{
    Settings settings;
    const std::pair<const char*, std::function<std::unique_ptr<QWidget>()>> windows[] = {
        {"login", [] { return std::make_unique<OrrinLogin>(nullptr); }},
        {"permissions", [] { return std::make_unique<ManagePermissionsWindow>(); }},
        {"progress", [] { return std::make_unique<ProgressWindow>(); }},
        {"settings", [&] { return std::make_unique<SettingsWindow>(settings); }},
    };
    int edit = 0;
    for (const auto& [name, make] : windows) {
        SCOPED_TRACE(name);
        const std::unique_ptr<QWidget> window = make();
        // Cleared before each window, so the empty check below fails if plain F5 or Ctrl+F5 loaded
        // the file.
        qApp->setStyleSheet(QString());
        // Each window gets a different colour: the first edit gives #101011 and the second gives
        // #101012. A window that applied an earlier window's file would therefore not match.
        const QString css = QStringLiteral("QLabel { color: #%1; }").arg(0x101010 + ++edit, 6, 16, QLatin1Char('0'));
        writeStyle(css);

        QTest::keyClick(window.get(), Qt::Key_F5);
        QTest::keyClick(window.get(), Qt::Key_F5, Qt::ControlModifier);
        EXPECT_TRUE(qApp->styleSheet().isEmpty());

        QTest::keyClick(window.get(), Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(qApp->styleSheet(), css);
    }
}

// A portable data directory without the style takes the installation's, found from the
// program's own location: the windows look as they do in any installation.
TEST_F(StyleReloadTest, AStyleMissingFromThePortableDirectoryComesFromTheInstallation)
{
    ProgressWindow window;
    qApp->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    QTest::keyClick(&window, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    // The sheet set just before must be replaced, which shows that a style was loaded although the
    // temporary directory holds no blue.css.
    EXPECT_NE(qApp->styleSheet(), QStringLiteral("QLabel { color: red; }"));
}

} // namespace
