#pragma once

#include "app/TrayMenu.h"

#include <QWidget>

class QLabel;
class QPushButton;

// Stands in for the tray icon on desktops without a notification area: a small "Velmora"
// window with the tray menu's actions and the latest message. Closing it only hides
// it; its "Close" button, like the tray's, asks the controller to quit.
class StatusWindow : public QWidget {
    Q_OBJECT

public:
    explicit StatusWindow(QWidget* parent = nullptr);
    ~StatusWindow() override;

    // Whether messages are also sent to the desktop's notification service (notify-send)
    // when one is installed. On by default.
    void setDesktopNotifications(bool enabled) { desktopNotifications = enabled; }

    // The message shown in the window, as given.
    QString message() const;

public slots:
    // Shows a message in the window (as plain text) and, where the desktop offers it, as a
    // desktop notification.
    void showMessage(const QString& title, const QString& text);

signals:
    void MenuClicked(TrayMenu::MenuItem item);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* addItemButton(const QString& text, const char* objectName, TrayMenu::MenuItem item);
    void notifyDesktop(const QString& title, const QString& text);

    QLabel* messageLabel = nullptr;
    bool desktopNotifications = true;
};
