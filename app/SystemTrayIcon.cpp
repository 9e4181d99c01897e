#include "app/SystemTrayIcon.h"

#include "ui/Assets.h"

#include <QAction>

SystemTrayIcon::SystemTrayIcon(QObject* parent)
    : QSystemTrayIcon(parent)
    , trayMenu(std::make_unique<TrayMenu>())
{
    setToolTip(QStringLiteral("Velmora"));
    // A missing icon file leaves the icon without an image; nothing is reported.
    setIcon(QIcon(Assets::path(QStringLiteral("media/32x32/app.ico"))));
    setContextMenu(trayMenu.get());
    connect(trayMenu.get(), SIGNAL(triggered(QAction*)), this, SLOT(ActionTriggered(QAction*)));
}

SystemTrayIcon::~SystemTrayIcon() = default;

void SystemTrayIcon::ActionTriggered(QAction* action)
{
    if (!action->data().isValid())
        return; // an entry that only shows something (the account, a waiting request)
    emit MenuClicked(static_cast<TrayMenu::MenuItem>(action->data().toInt()));
}
