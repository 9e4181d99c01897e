#include "app/TrayMenu.h"

#include <QAction>

TrayMenu::TrayMenu(QWidget* parent)
    : QMenu(parent)
{
    closeAction = new QAction(QStringLiteral("Close"), this);
    helpAction = new QAction(QStringLiteral("Help"), this);
    settingsAction = new QAction(QStringLiteral("Settings"), this);
    closeAction->setData(static_cast<int>(CloseItem));
    helpAction->setData(static_cast<int>(HelpItem));
    settingsAction->setData(static_cast<int>(SettingsItem));

    addAction(helpAction);
    addAction(settingsAction);
    addSeparator();
    addAction(closeAction);
}

TrayMenu::~TrayMenu() = default;
