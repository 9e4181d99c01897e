/*
 * Builds the tray's context menu from actions whose data holds a MenuItem value, so a slot on the
 * menu's triggered signal can tell which item was chosen; the account line and the waiting-request
 * entries carry no data and stay disabled. setAccount rewrites the account line and shows or hides
 * Sign out. refreshWaiting rebuilds the waiting submenu from the waitingRequests callback, once at
 * construction and again each time the menu is about to show.
 */
#include "app/TrayMenu.h"

#include <QAction>

namespace {
// The MenuItem is stored as an int; SystemTrayIcon::ActionTriggered casts it back and ignores
// actions with no data.
QAction* itemAction(const QString& text, TrayMenu::MenuItem item, QObject* parent)
{
    auto* action = new QAction(text, parent);
    action->setData(static_cast<int>(item));
    return action;
}
} // namespace

TrayMenu::TrayMenu(QWidget* parent)
    : QMenu(parent)
{
    accountAction = new QAction(this);
    accountAction->setEnabled(false);
    signOutAction = itemAction(QStringLiteral("Sign out"), SignOutItem, this);
    encryptAction = itemAction(QStringLiteral("Encrypt files…"), EncryptFilesItem, this);
    decryptAction = itemAction(QStringLiteral("Decrypt files…"), DecryptFilesItem, this);
    waitingMenu = new QMenu(this);
    closeAction = itemAction(QStringLiteral("Close"), CloseItem, this);
    helpAction = itemAction(QStringLiteral("Help"), HelpItem, this);
    settingsAction = itemAction(QStringLiteral("Settings"), SettingsItem, this);

    addAction(accountAction);
    addAction(signOutAction);
    addSeparator();
    addAction(encryptAction);
    addAction(decryptAction);
    addMenu(waitingMenu);
    addSeparator();
    addAction(helpAction);
    addAction(settingsAction);
    addSeparator();
    addAction(closeAction);
    // Starts signed out: "Not signed in", with Sign out hidden.
    setAccount(QString());
    // waitingRequests cannot have been set yet, so the submenu starts as the disabled "No requests
    // waiting".
    refreshWaiting();
    connect(this, &QMenu::aboutToShow, this, &TrayMenu::refreshWaiting);
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::setAccount(const QString& address)
{
    accountAction->setText(address.isEmpty() ? QStringLiteral("Not signed in")
                                             : QStringLiteral("Signed in as %1").arg(address));
    signOutAction->setVisible(!address.isEmpty());
}

void TrayMenu::refreshWaiting()
{
    // Clearing first keeps entries from piling up across openings.
    waitingMenu->clear();
    // An unset callback counts as no requests. Three strings give the title "Waiting for the key
    // server (3)" and three disabled entries.
    const auto requests = waitingRequests ? waitingRequests() : std::vector<std::string>{};
    waitingMenu->setTitle(requests.empty() ? QStringLiteral("No requests waiting")
                                           : QStringLiteral("Waiting for the key server (%1)").arg(requests.size()));
    waitingMenu->setEnabled(!requests.empty());
    for (const auto& request : requests)
        waitingMenu->addAction(QString::fromStdString(request))->setEnabled(false);
}
