#pragma once

#include "app/TrayMenu.h"

#include <QSystemTrayIcon>

#include <memory>

class QAction;

// The notification-area icon shown after sign-in, with the tray menu as its context menu.
// A chosen menu item is reported as MenuClicked with the item's value.
class SystemTrayIcon : public QSystemTrayIcon {
    Q_OBJECT

public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    TrayMenu* menu() const { return trayMenu.get(); }

signals:
    void MenuClicked(TrayMenu::MenuItem item);

private slots:
    void ActionTriggered(QAction* action);

private:
    // A QSystemTrayIcon is not a widget and cannot parent its menu; the icon owns it here.
    std::unique_ptr<TrayMenu> trayMenu;
};
