#pragma once

#include <QMenu>

#include <functional>
#include <string>
#include <vector>

class QAction;

// The tray icon's context menu: the signed-in account with Sign out, "Encrypt files…" and
// "Decrypt files…", the requests waiting for the key server, then Help, Settings, a
// separator, Close. Each action that asks the controller for something carries its MenuItem
// value as data.
class TrayMenu : public QMenu {
    Q_OBJECT

public:
    enum MenuItem {
        CloseItem = 0,
        SettingsItem = 1,
        HelpItem = 2,
        EncryptFilesItem = 3,
        DecryptFilesItem = 4,
        SignOutItem = 5,
    };
    Q_ENUM(MenuItem)

    explicit TrayMenu(QWidget* parent = nullptr);
    ~TrayMenu() override;

    // Shows "Signed in as ADDRESS" ("Not signed in" for an empty address); Sign out is offered
    // only while someone is signed in.
    void setAccount(const QString& address);
    // The waiting requests in words, read each time the menu opens.
    std::function<std::vector<std::string>()> waitingRequests;

private:
    void refreshWaiting();

    QAction* accountAction = nullptr;
    QAction* signOutAction = nullptr;
    QMenu* waitingMenu = nullptr;
    QAction* encryptAction = nullptr;
    QAction* decryptAction = nullptr;
    QAction* closeAction = nullptr;
    QAction* helpAction = nullptr;
    QAction* settingsAction = nullptr;
};
