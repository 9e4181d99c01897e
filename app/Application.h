#pragma once

#include "api/Notifications.h"
#include "api/RestApi.h"
#include "app/ContextMenuHandler.h"
#include "app/InstanceChannel.h"
#include "app/TrayMenu.h"
#include "config/LocalConfig.h"
#include "config/Settings.h"
#include "pre/UserAccount.h"
#include "updater/Updater.h"

class QMessageBox;

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <string>
#include <thread>
#include <vector>

class OrrinLogin;
class StatusWindow;
class SystemTrayIcon;

// The controller: owns every long-lived object of the program and wires the server client
// to the windows. Members are declared in construction order; they are destroyed in reverse,
// so quitting stops the poller, then waits for a file command in progress, then releases
// the channel registration, writes the configuration and closes the server client.
class Application : public QObject {
    Q_OBJECT

public:
    Application();
    ~Application() override;

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Reads settings.dat into the preferences; a missing or unreadable file keeps the defaults.
    void LoadSettings();
    // Writes the preferences to settings.dat.
    void SaveSettings();

    // Hands this process's arguments to the running instance through the channel. Nothing
    // is sent for a lone program path. Throws InstanceChannel::CommandTooLarge.
    void SendArguments(const std::vector<std::string>& arguments);
    // This process's arguments (program path first) as UTF-8.
    static std::vector<std::string> processArguments();

    LocalConfig& localConfig() { return config; }
    Settings& settings() { return userSettings; }
    InstanceChannel& channel() { return instanceChannel; }
    RestApi& restApi() { return api; }
    ContextMenuHandler& commandHandler() { return menuHandler; }
    OrrinLogin* loginDialog() const { return loginWindow.get(); }
    SystemTrayIcon* trayIcon() const { return tray; }
    StatusWindow* statusWindow() const { return statusView.get(); }
    Updater& updater() { return updateChecker; }
    Notifications& notifications() { return notifier; }

signals:
    void AuthenticationComplete(bool Authenticated, const std::string& message);
    void SignUpComplete(bool SignUp, const std::string& message);
    void NetError(const std::string& message);
    void NetMessage(const std::string& message);
    // A file command that did not complete (carried from the worker thread).
    void FileActionFailed(const std::string& message);
    // The server names another key for a pinned contact (carried from the poller thread).
    void ContactKeyChanged(const std::string& address, const std::string& pinned, const std::string& offered);

public slots:
    void Run(bool run);
    void Login();

private slots:
    void login(const std::string& unsername, const std::string& pass, bool saveUser);
    void SignUp(const std::string& firstName, const std::string& secondName, const std::string& email,
                const std::string& password);
    void MenuClicked(TrayMenu::MenuItem item);
    void handleAuthenticationComplete(bool ok, const std::string& message);
    void NetErrorHandler(const std::string& message);
    void NetMessageHandle(const std::string& message);
    void FileActionFailedHandler(const std::string& message);
    void tryOnline();
    void ReconnectedHandler(bool online, const std::string& message);
    void ContactKeyChangedHandler(const std::string& address, const std::string& pinned, const std::string& offered);

private:
    // The constructor's bindings of the callbacks that report from other threads.
    void carryServerReports();
    void carryOutcomes();
    void showTrayMessage(const QString& text);
    QString failuresText() const;
    // Shows the state in the tray's tool tip (or the status window's title).
    void showOffline(bool offline);
    void openSettings();
    // "Encrypt files…" and "Decrypt files…": a file chooser, then the commands for the worker.
    void chooseFiles(bool decrypt);
    void signOut();

    UserAccount account;
    RestApi api;
    LocalConfig config;
    InstanceChannel instanceChannel;
    // Before the handler: its worker reads the preferences until it is joined.
    Settings userSettings;
    ContextMenuHandler menuHandler;
    // One box for the file actions that failed while it is open, however many arrive.
    QPointer<QMessageBox> failureBox;
    QStringList failures;
    SystemTrayIcon* tray = nullptr;
    std::unique_ptr<OrrinLogin> loginWindow;
    Notifications notifier;
    Updater updateChecker;
    std::unique_ptr<StatusWindow> statusView;
    std::thread signUpThread;
    // While signed in offline: the sign-in that is tried again every few seconds until the
    // server answers. The password is held in memory only, and only until then.
    QTimer* reconnectTimer = nullptr;
    std::string offlineLogin;
    std::string offlinePassword;
    bool running = false;
    // The folder of the latest completed file action, opened when its tray message is clicked.
    QString lastFolder;
};
