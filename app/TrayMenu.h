#pragma once

#include <QMenu>

class QAction;

// The tray icon's context menu: Help, Settings, a separator, Close. Each action carries its
// MenuItem value as data.
class TrayMenu : public QMenu {
    Q_OBJECT

public:
    enum MenuItem {
        CloseItem = 0,
        SettingsItem = 1,
        HelpItem = 2,
    };
    Q_ENUM(MenuItem)

    explicit TrayMenu(QWidget* parent = nullptr);
    ~TrayMenu() override;

private:
    QAction* closeAction = nullptr;
    QAction* helpAction = nullptr;
    QAction* settingsAction = nullptr;
};
