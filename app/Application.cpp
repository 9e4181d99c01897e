#include "app/Application.h"

#include "api/QueuedRequestText.h"
#include "app/CommandLine.h"
#include "app/LaunchOptions.h"
#include "app/StatusWindow.h"
#include "app/SystemTrayIcon.h"
#include "config/InstallationDirectory.h"
#include "config/SettingsFile.h"
#include "qtsupport/ThreadHandOver.h"
#include "platform/Desktop.h"
#include "ui/OrrinLogin.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QProcess>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace {

const QString kMessageTitle = QStringLiteral("message from Velmora");
const QString kRunningMessage =
    QStringLiteral("Velmora is running on the background already. Right click on any file for encrypting");
constexpr int kMessageMilliseconds = 10000;
constexpr int kReconnectMilliseconds = 5000;
const QString kOfflineMessage =
    QStringLiteral("The key server cannot be reached: Velmora works offline. Encrypting and opening your own files "
                   "work; registrations and grants wait in the queue and are sent once the server answers.");
const QString kOnlineMessage = QStringLiteral("Velmora is online again: the requests made offline are being sent.");

std::string settingsPath()
{
    return InstallationDirectory() + "settings.dat";
}

} // namespace

Application::Application()
    : api(&account)
    , instanceChannel(&config)
    , menuHandler(&account, &api, &instanceChannel, &userSettings)
    , tray(new SystemTrayIcon(this))
    , notifier(&api, &account)
{
    LoadSettings();

    carryServerReports();

    connect(&updateChecker, SIGNAL(startLogin()), this, SLOT(Login()));

    menuHandler.onActionFailed = [this](const std::string& message) { emit FileActionFailed(message); };
    menuHandler.onActionNotice = [this](const std::string& message) {
        ThreadHandOver::post(this, [this, message] { showTrayMessage(QString::fromStdString(message)); });
    };
    connect(this, SIGNAL(FileActionFailed(const std::string&)), this,
            SLOT(FileActionFailedHandler(const std::string&)));

    notifier.onContactKeyChanged = [this](const std::string& address, const std::string& pinned,
                                          const std::string& offered) {
        emit ContactKeyChanged(address, pinned, offered);
    };
    reconnectTimer = new QTimer(this);
    reconnectTimer->setInterval(kReconnectMilliseconds);
    connect(reconnectTimer, &QTimer::timeout, this, &Application::tryOnline);
    carryOutcomes();

    connect(tray, &QSystemTrayIcon::messageClicked, this, [this] {
        if (!lastFolder.isEmpty())
            platform::openUrl(QUrl::fromLocalFile(lastFolder).toString().toStdString());
    });

    connect(this, SIGNAL(ContactKeyChanged(const std::string&, const std::string&, const std::string&)), this,
            SLOT(ContactKeyChangedHandler(const std::string&, const std::string&, const std::string&)),
            Qt::QueuedConnection);
}

// The server client reports on its own threads; the reports are carried to the GUI thread
// and the signals emitted there.
void Application::carryServerReports()
{
    api.onAuthenticationComplete = [this](bool ok, const std::string& message) {
        ThreadHandOver::post(this, [this, ok, message] { emit AuthenticationComplete(ok, message); });
    };
    api.onSignUpComplete = [this](bool ok, const std::string& message) {
        ThreadHandOver::post(this, [this, ok, message] { emit SignUpComplete(ok, message); });
    };
    api.onNetError = [this](const std::string& message) {
        ThreadHandOver::post(this, [this, message] { emit NetError(message); });
    };
    api.onNetMessage = [this](const std::string& message) {
        ThreadHandOver::post(this, [this, message] { emit NetMessage(message); });
    };
}

// Reachability, finished file actions and reconnections, carried to the GUI thread and shown
// in the tray while the application runs.
void Application::carryOutcomes()
{
    // A server lost or found again in the middle of a session shows in the tray at once.
    api.onReachabilityChanged = [this](bool reachable) {
        ThreadHandOver::post(this, [this, reachable] {
            if (!running)
                return;
            showOffline(!reachable || api.IsOffline());
            showTrayMessage(reachable ? kOnlineMessage : kOfflineMessage);
        });
    };
    // A decryption or a batch that completed: what was written where. A click on the message
    // opens the folder.
    menuHandler.onActionDone = [this](const std::string& message, const std::string& folder) {
        ThreadHandOver::post(this, [this, message, folder] {
            if (!running)
                return;
            lastFolder = QString::fromStdString(folder);
            showTrayMessage(QString::fromStdString(message) +
                            (folder.empty() ? QString() : QStringLiteral(" Click to open the folder.")));
        });
    };
    // Carried to the GUI thread (no std::string meta-type needed).
    api.onReconnect = [this](bool online, const std::string& message) {
        ThreadHandOver::post(this, [this, online, message] { ReconnectedHandler(online, message); });
    };
}

Application::~Application()
{
    // Messages still queued for the GUI thread find the windows going: they show nothing.
    running = false;
    lastFolder.clear();
    // Requests in flight are cancelled first: the poller, the command worker and the sign-up
    // thread then return from their server calls at once instead of waiting for replies, and
    // the process ends promptly whatever was in flight.
    api.Shutdown();
    if (signUpThread.joinable())
        signUpThread.join();
}

void Application::LoadSettings()
{
    loadSettingsFile(userSettings, settingsPath());
}

void Application::SaveSettings()
{
    saveSettingsFile(userSettings, settingsPath());
}

void Application::SendArguments(const std::vector<std::string>& arguments)
{
    // The running instance works in its own directory: paths go to it absolute.
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error)
        throw std::runtime_error("cannot tell the current directory (" + error.message() +
                                 "), so relative paths cannot be handed to the running Velmora");
    const std::string command = CommandLine::encode(CommandLine::withAbsolutePaths(arguments, here.string()));
    if (!command.empty())
        instanceChannel.PushCommand(command);
}

std::vector<std::string> Application::processArguments()
{
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments())
        arguments.push_back(argument.toStdString());
    return LaunchOptions::fileCommand(arguments);
}

void Application::Login()
{
    if (loginWindow) { // asked again (the updater after a refused download): show the same dialog
        loginWindow->show();
        QGuiApplication::setQuitOnLastWindowClosed(true);
        return;
    }
    loginWindow = std::make_unique<OrrinLogin>(&config);
    OrrinLogin* dialog = loginWindow.get();
    connect(dialog, SIGNAL(LoginPressed(const std::string&, const std::string&, bool)), this,
            SLOT(login(const std::string&, const std::string&, bool)));
    connect(dialog,
            SIGNAL(SignUpPressed(const std::string&, const std::string&, const std::string&, const std::string&)), this,
            SLOT(SignUp(const std::string&, const std::string&, const std::string&, const std::string&)));
    connect(this, SIGNAL(AuthenticationComplete(bool, const std::string&)), dialog,
            SLOT(AuthenticationComplete(bool, const std::string&)));
    connect(this, SIGNAL(SignUpComplete(bool, const std::string&)), dialog,
            SLOT(SignUpComplete(bool, const std::string&)));
    connect(this, SIGNAL(AuthenticationComplete(bool, const std::string&)), this, SLOT(Run(bool)));
    connect(this, SIGNAL(AuthenticationComplete(bool, const std::string&)), this,
            SLOT(handleAuthenticationComplete(bool, const std::string&)));
    connect(this, SIGNAL(NetError(const std::string&)), this, SLOT(NetErrorHandler(const std::string&)));
    connect(this, SIGNAL(NetMessage(const std::string&)), this, SLOT(NetMessageHandle(const std::string&)));
    dialog->show();
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

void Application::login(const std::string& unsername, const std::string& pass, bool saveUser)
{
    Q_UNUSED(saveUser); // the dialog's check box is read again after success
    QGuiApplication::setQuitOnLastWindowClosed(false);
    api.Authenticate(unsername, pass);
}

void Application::SignUp(const std::string& firstName, const std::string& secondName, const std::string& email,
                         const std::string& password)
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Key creation takes a moment: it runs off the GUI thread. The thread is joined before
    // the next sign-up and at exit, so it never outlives the server client.
    if (signUpThread.joinable())
        signUpThread.join();
    signUpThread = std::thread(
        [this, firstName, secondName, email, password] { api.SignUp(firstName, secondName, email, password); });
}

void Application::Run(bool run)
{
    if (!run) {
        QGuiApplication::setQuitOnLastWindowClosed(true);
        return;
    }
    if (running)
        return; // one sign-in per process starts the tray and the poller
    running = true;

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray->setVisible(true);
        connect(tray, SIGNAL(MenuClicked(TrayMenu::MenuItem)), this, SLOT(MenuClicked(TrayMenu::MenuItem)));
    } else {
        // No notification area on this desktop: a small window stands in for the tray.
        statusView = std::make_unique<StatusWindow>();
        connect(statusView.get(), SIGNAL(MenuClicked(TrayMenu::MenuItem)), this, SLOT(MenuClicked(TrayMenu::MenuItem)));
        statusView->show();
    }
    tray->menu()->setAccount(QString::fromStdString(account.login()));
    tray->menu()->waitingRequests = [this] {
        const auto rows = api.Queue().pending();
        const QueuedRequestText text(api.Urls().apiBase(), rows);
        std::vector<std::string> lines;
        for (const auto& row : rows)
            if (row.accountId == account.userId())
                lines.push_back(text.describe(row));
        return lines;
    };
    notifier.Start();
    showTrayMessage(kRunningMessage);
}

void Application::handleAuthenticationComplete(bool ok, const std::string& message)
{
    Q_UNUSED(message);
    if (!ok)
        return;
    // The box says what is kept: ticked keeps the password, unticked forgets a kept one.
    if (loginWindow)
        config.RememberUser(loginWindow->UserName(), loginWindow->SaveUser() ? loginWindow->Pass() : std::string());
    menuHandler.setSignedIn();
    if (api.IsOffline() && loginWindow) {
        offlineLogin = loginWindow->UserName();
        offlinePassword = loginWindow->Pass();
        showOffline(true);
        showTrayMessage(kOfflineMessage);
        reconnectTimer->start();
    }
    try {
        SendArguments(processArguments());
    } catch (const std::exception& error) {
        NetErrorHandler(error.what());
    }
}

void Application::tryOnline()
{
    // One attempt at a time: the next tick comes after this one's outcome.
    reconnectTimer->stop();
    api.Reconnect(offlineLogin, offlinePassword);
}

void Application::ReconnectedHandler(bool online, const std::string& message)
{
    if (!online && message.empty()) {
        reconnectTimer->start(); // still out of reach
        return;
    }
    std::fill(offlinePassword.begin(), offlinePassword.end(), '\0');
    offlinePassword.clear();
    if (!online) {
        // The server answered and refused: the files stay usable offline until the next start.
        showTrayMessage(QStringLiteral("The key server refused the sign-in (%1); Velmora stays offline until you "
                                       "sign in again.")
                            .arg(QString::fromStdString(message)));
        return;
    }
    showOffline(false);
    showTrayMessage(kOnlineMessage);
}

void Application::showOffline(bool offline)
{
    const QString title = offline ? QStringLiteral("Velmora (offline)") : QStringLiteral("Velmora");
    tray->setToolTip(title);
    if (statusView)
        statusView->setWindowTitle(title);
}

void Application::NetErrorHandler(const std::string& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("net error"), QString::fromStdString(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText); // server text is shown as sent, never as markup
    box.exec();
}

void Application::NetMessageHandle(const std::string& message)
{
    showTrayMessage(QString::fromStdString(message));
}

// A flood of failing commands (a script, a batch of damaged files) opens one box: failures that
// come while it is open join it.
void Application::FileActionFailedHandler(const std::string& message)
{
    failures << QString::fromStdString(message);
    if (failureBox) {
        failureBox->setText(failuresText());
        return;
    }
    failureBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velmora"), failuresText(), QMessageBox::Ok);
    failureBox->setObjectName(QStringLiteral("FileActionFailed"));
    failureBox->setTextFormat(Qt::PlainText); // file names are shown as they are, never as markup
    failureBox->setAttribute(Qt::WA_DeleteOnClose);
    connect(failureBox, &QMessageBox::finished, this, [this] {
        failures.clear();
        failureBox = nullptr; // deleted later; the next failure opens a new box
    });
    failureBox->open();
}

QString Application::failuresText() const
{
    constexpr int shown = 10;
    if (failures.size() == 1)
        return failures.front();
    QString text = QStringLiteral("%1 file actions failed:\n\n").arg(failures.size());
    text += failures.mid(0, shown).join(QLatin1Char('\n'));
    if (failures.size() > shown)
        text += QStringLiteral("\n... and %1 more.").arg(failures.size() - shown);
    return text;
}

void Application::ContactKeyChangedHandler(const std::string& address, const std::string& pinned,
                                           const std::string& offered)
{
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("Velmora: a contact's key changed"),
        QStringLiteral("The key server names a new public key for %1.\n\n"
                       "Key you shared with so far:\n%2\n\nNew key:\n%3\n\n"
                       "Velmora makes no re-encryption key for the new key until you accept it. "
                       "Accept it only when %1 confirms the new key's fingerprint (say, by phone).")
            .arg(QString::fromStdString(address), QString::fromStdString(pinned), QString::fromStdString(offered)),
        QMessageBox::Yes | QMessageBox::No);
    box.setObjectName("ContactKeyChanged");
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Accept the new key"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Not now"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        notifier.acceptContactKey(address);
}

void Application::showTrayMessage(const QString& text)
{
    if (statusView)
        statusView->showMessage(kMessageTitle, text);
    else
        tray->showMessage(kMessageTitle, text, QSystemTrayIcon::Information, kMessageMilliseconds);
}

void Application::MenuClicked(TrayMenu::MenuItem item)
{
    switch (item) {
    case TrayMenu::CloseItem:
        tray->hide();
        if (statusView)
            statusView->hide();
        // The session ends with the program: its API key is of no use to anyone after this.
        api.SignOut();
        QCoreApplication::quit();
        break;
    case TrayMenu::SettingsItem:
        openSettings();
        break;
    case TrayMenu::HelpItem:
        platform::openUrl(api.Urls().portalPage("product/"));
        break;
    case TrayMenu::EncryptFilesItem:
        chooseFiles(false);
        break;
    case TrayMenu::DecryptFilesItem:
        chooseFiles(true);
        break;
    case TrayMenu::SignOutItem:
        signOut();
        break;
    }
}

// The files chosen go to the command worker as the file managers' commands would: one file
// is encrypted with the question for recipients, several as a batch; each ".velm" file is
// decrypted.
void Application::chooseFiles(bool decrypt)
{
    const QStringList chosen = decrypt
        ? QFileDialog::getOpenFileNames(nullptr, QStringLiteral("Decrypt files"), QString(),
                                        QStringLiteral("Velmora files (*.velm)"))
        : QFileDialog::getOpenFileNames(nullptr, QStringLiteral("Encrypt files"));
    if (chosen.isEmpty())
        return;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::vector<std::vector<std::string>> commands;
    if (decrypt) {
        for (const QString& path : chosen)
            commands.push_back({program, "--decrypt", "-f", path.toStdString()});
    } else if (chosen.size() == 1) {
        commands.push_back({program, "--encrypt", "-f", chosen.front().toStdString()});
    } else {
        std::vector<std::string> batch = {program, "--bunch-encrpt"};
        for (const QString& path : chosen) {
            batch.push_back("-f");
            batch.push_back(path.toStdString());
        }
        commands.push_back(batch);
    }
    try {
        for (const auto& command : commands)
            SendArguments(command);
    } catch (const std::exception& error) {
        FileActionFailedHandler(std::string("The files could not be handed over: ") + error.what());
    }
}

// Ends the session on the key server, forgets a remembered password and starts Velmora
// afresh at its sign-in; the keys of this session go with this process.
void Application::signOut()
{
    api.SignOut();
    config.RememberUser(account.login(), std::string());
    tray->hide();
    if (statusView)
        statusView->hide();
    instanceChannel.Unregister();
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList()))
        NetErrorHandler("Signed out. Velmora could not start again; start it to sign in.");
    QCoreApplication::quit();
}

void Application::openSettings()
{
    SettingsWindow window(userSettings);
    window.checkCurrentPassword = [this](const std::string& password) { return api.CheckPassword(password); };
    if (window.exec() != QDialog::Accepted)
        return;
    // The General tab's changes count whichever tab was accepted.
    userSettings = window.EditedSettings();
    SaveSettings();
    if (window.CurrentTab() == 1)
        api.ChangePassword(window.NewPassword(), window.OldPassword());
}
