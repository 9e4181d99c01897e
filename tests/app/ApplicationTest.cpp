// GoogleTest before cpprestsdk: the latter defines a macro U that breaks gtest templates.
#include <gtest/gtest.h>

#include "app/Application.h"
#include "app/StatusWindow.h"
#include "app/SystemTrayIcon.h"

#include "tests/app/PrivateChannelConfig.h"
#include "platform/Files.h"
#include "tests/support/PrivateUserEnvironment.h"
#include "tests/support/KeyServerProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace {

std::string readAll(const std::string& path)
{
    return platform::readFile(path).value_or(std::string());
}

// Runs `act` on the next modal dialog that opens (from inside its own event loop).
void onNextModal(const std::function<void(QWidget*)>& act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(10);
}

void clickTab(QWidget* window, int index)
{
    QTabBar* bar = window->findChild<QTabWidget*>("SettingsWindow_tabWidget")->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
}

// The controller against a real key server on loopback, with its own data directory and
// a private command channel; one account signed up and signed in.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        home = user.dir().file("home-dir");
        std::filesystem::create_directories(home);
        auto& env = user.environment();
        env.set("VELMORA_HOME", home);
        env.set("VELMORA_API_URL", server.apiUrl());
        env.set("VELMORA_PORTAL_URL", server.portalUrl());
        env.set("VELMORA_DOWNLOAD_URL", server.downloadUrl());
        env.set("SSL_CERT_FILE", server.caFile());
        channel = std::make_unique<PrivateChannelConfig>(home + "/localconfig.ini");
        app = std::make_unique<Application>();

        QSignalSpy signedUp(app.get(), SIGNAL(SignUpComplete(bool, const std::string&)));
        app->restApi().SignUp("Ann", "Owner", kUser, kPassword);
        ASSERT_TRUE(signedUp.wait(30000));
        QSignalSpy signedIn(app.get(), SIGNAL(AuthenticationComplete(bool, const std::string&)));
        app->restApi().Authenticate(kUser, kPassword);
        ASSERT_TRUE(signedIn.wait(30000));
        ASSERT_TRUE(signedIn.at(0).at(0).toBool());
    }

    void choose(TrayMenu::MenuItem item)
    {
        ASSERT_TRUE(
            QMetaObject::invokeMethod(app.get(), "MenuClicked", Qt::DirectConnection, Q_ARG(TrayMenu::MenuItem, item)));
    }

    static constexpr const char* kUser = "ann.owner@example.org";
    static constexpr const char* kPassword = "correct horse";
    static constexpr const char* kNewPassword = "violet tundra ferry 47";
    PrivateUserEnvironment user;
    KeyServerProcess server;
    std::string home;
    std::unique_ptr<PrivateChannelConfig> channel;
    std::unique_ptr<Application> app;
};

// A wrong current password is said, the dialog stays open with what was typed, and nothing
// is sent; the person can then correct it or leave.
TEST_F(ApplicationTest, WrongCurrentPasswordIsRefusedAndNothingIsSent)
{
    QString warningTitle;
    QString warningText;
    bool stillOpen = false;
    QString typedNew;
    onNextModal([&](QWidget* window) {
        clickTab(window, 1);
        window->findChild<QLineEdit*>("SettingsWindow_oldPass")->setText("not my password");
        window->findChild<QLineEdit*>("SettingsWindow_newPass")->setText(kNewPassword);
        window->findChild<QLineEdit*>("SettingsWindow_newPassConfirm")->setText(kNewPassword);
        onNextModal([&](QWidget* box) {
            warningTitle = box->windowTitle();
            warningText = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->accept();
        });
        window->findChild<QPushButton*>("SettingsWindow_passOk")->click();
        stillOpen = window->isVisible();
        typedNew = window->findChild<QLineEdit*>("SettingsWindow_newPass")->text();
        static_cast<QDialog*>(window)->reject();
    });
    choose(TrayMenu::SettingsItem);

    EXPECT_EQ(warningTitle, "password check");
    EXPECT_EQ(warningText, " current password is uncorrect");
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(typedNew, kNewPassword);
    EXPECT_EQ(server.log().find("PATCH /users/"), std::string::npos) << server.log();
}

// A password too easy to guess is refused in the dialog, with advice, before anything is sent.
TEST_F(ApplicationTest, AWeakNewPasswordIsRefused)
{
    QString message;
    onNextModal([&](QWidget* window) {
        clickTab(window, 1);
        window->findChild<QLineEdit*>("SettingsWindow_oldPass")->setText(kPassword);
        window->findChild<QLineEdit*>("SettingsWindow_newPass")->setText("a");
        window->findChild<QLineEdit*>("SettingsWindow_newPassConfirm")->setText("a");
        window->findChild<QPushButton*>("SettingsWindow_passOk")->click();
        message = window->findChild<QLabel*>("SettingsWindow_accountMessage")->text();
        static_cast<QDialog*>(window)->reject();
    });
    choose(TrayMenu::SettingsItem);
    EXPECT_TRUE(message.startsWith("This password is too easy to guess")) << message.toStdString();
    EXPECT_EQ(server.log().find("PATCH /users/"), std::string::npos) << server.log();
}

TEST_F(ApplicationTest, PasswordChangeOnTheTabChosenByKeyboardIsCarriedOut)
{
    // The Account tab reached with Ctrl+Tab and the form sent with Enter: the password is
    // changed on the server, and a change made on the General tab in the same visit is kept.
    onNextModal([](QWidget* window) {
        window->findChild<QCheckBox*>("SettingsWindow_delAfterDecrypt")->setChecked(true);
        QTest::keyClick(window->findChild<QCheckBox*>("SettingsWindow_delAfterDecrypt"), Qt::Key_Tab,
                        Qt::ControlModifier);
        window->findChild<QLineEdit*>("SettingsWindow_oldPass")->setText(kPassword);
        window->findChild<QLineEdit*>("SettingsWindow_newPass")->setText(kNewPassword);
        window->findChild<QLineEdit*>("SettingsWindow_newPassConfirm")->setText(kNewPassword);
        QTest::keyClick(window->findChild<QLineEdit*>("SettingsWindow_newPassConfirm"), Qt::Key_Return);
    });
    choose(TrayMenu::SettingsItem);

    EXPECT_NE(server.log().find("PATCH /users/"), std::string::npos) << server.log();
    EXPECT_TRUE(app->restApi().CheckPassword(kNewPassword));
    EXPECT_FALSE(app->restApi().CheckPassword(kPassword));
    EXPECT_TRUE(app->settings().DeleteAfterDecrypt());
    EXPECT_EQ(readAll(home + "/settings.dat"), R"({"deleteAfterEncrypt":"0","deleteAfterDecrypt":"1"})");
}

TEST_F(ApplicationTest, AcceptedGeneralTabSavesThePreferencesAndCancelDoesNot)
{
    const std::string file = home + "/settings.dat";
    onNextModal([](QWidget* window) { window->findChild<QPushButton*>("SettingsWindow_cancel")->click(); });
    choose(TrayMenu::SettingsItem);
    EXPECT_FALSE(std::filesystem::exists(file));

    onNextModal([](QWidget* window) {
        window->findChild<QCheckBox*>("SettingsWindow_delAfterDecrypt")->setChecked(true);
        window->findChild<QPushButton*>("SettingsWindow_ok")->click();
    });
    choose(TrayMenu::SettingsItem);
    EXPECT_EQ(readAll(file), R"({"deleteAfterEncrypt":"0","deleteAfterDecrypt":"1"})");
    EXPECT_TRUE(app->settings().DeleteAfterDecrypt());
}

// A flood of failed commands (40 damaged files pushed through the channel by a script) opens
// one box that lists them, not forty; once it is closed, the next failure opens a new one.
TEST_F(ApplicationTest, AFloodOfFailuresOpensOneBox)
{
    const auto failureBoxes = [] {
        std::vector<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "FileActionFailed" && widget->isVisible())
                boxes.push_back(static_cast<QMessageBox*>(widget));
        return boxes;
    };
    for (int i = 0; i < 40; ++i)
        emit app->FileActionFailed("Could not decrypt damaged" + std::to_string(i) + ".velm: the file was changed");
    QCoreApplication::processEvents();
    auto boxes = failureBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0]->text().startsWith("40 file actions failed:")) << boxes[0]->text().toStdString();
    EXPECT_TRUE(boxes[0]->text().contains("damaged9.velm"));
    EXPECT_TRUE(boxes[0]->text().contains("and 30 more")) << boxes[0]->text().toStdString();
    boxes[0]->accept();
    QCoreApplication::processEvents();

    emit app->FileActionFailed("Could not decrypt last.velm: no access");
    QCoreApplication::processEvents();
    boxes = failureBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), "Could not decrypt last.velm: no access");
    boxes[0]->accept();
}

TEST_F(ApplicationTest, CloseHidesTheIconAndQuits)
{
    QTimer::singleShot(0, [this] { choose(TrayMenu::CloseItem); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); }); // a safety net, never expected
    EXPECT_EQ(QCoreApplication::exec(), 0);
    ASSERT_NE(app->trayIcon(), nullptr);
    EXPECT_FALSE(app->trayIcon()->isVisible());
    if (app->statusWindow()) { // no notification area here: the stand-in window hides too
        EXPECT_FALSE(app->statusWindow()->isVisible());
    }
}

TEST_F(ApplicationTest, QuittingWithAPollInFlightEndsPromptly)
{
    // The server stops answering, so the poller's first request stays in flight (its own
    // time-out is 30 s). Quitting cancels it instead of waiting for a reply that never comes.
    server.suspend();
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "Run", Qt::DirectConnection, Q_ARG(bool, true)));
    QTimer::singleShot(500, [this] { choose(TrayMenu::CloseItem); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); }); // a safety net, never expected
    EXPECT_EQ(QCoreApplication::exec(), 0);
    const auto quitAt = std::chrono::steady_clock::now();
    app.reset();
    const auto ended = std::chrono::steady_clock::now() - quitAt;
    server.resume();
    // A bound that only waiting for the request's time-out reaches, not a speed target.
    EXPECT_LT(ended, std::chrono::seconds(20));
}

} // namespace
