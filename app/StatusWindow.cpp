/*
 * A top-level window that shows the latest status message and repeats the tray menu's items as
 * buttons. Each button emits MenuClicked with its TrayMenu item, so handlers need not know which
 * of the two was used. showMessage sets the label and, when desktopNotifications is on, also
 * starts notify-send. Closing the window only hides it.
 */
#include "app/StatusWindow.h"

#include "ui/Assets.h"
#include "ui/EventFilter.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

StatusWindow::StatusWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("StatusWindow"));
    setWindowTitle(QStringLiteral("Velmora"));
    setWindowIcon(Assets::windowIcon());

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("StatusWindow_message"));
    // PlainText shows messages literally, never as rich text.
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLabel->setMinimumWidth(300);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(messageLabel, 1);
    auto* buttons = new QHBoxLayout;
    // The tray menu's order: the file choosers, Help, Settings, then Sign out and Close apart.
    buttons->addWidget(
        addItemButton(QStringLiteral("Encrypt files…"), "StatusWindow_encrypt", TrayMenu::EncryptFilesItem));
    buttons->addWidget(
        addItemButton(QStringLiteral("Decrypt files…"), "StatusWindow_decrypt", TrayMenu::DecryptFilesItem));
    buttons->addWidget(addItemButton(QStringLiteral("Help"), "StatusWindow_help", TrayMenu::HelpItem));
    buttons->addWidget(addItemButton(QStringLiteral("Settings"), "StatusWindow_settings", TrayMenu::SettingsItem));
    // The stretch pushes Sign out and Close to the right.
    buttons->addStretch();
    buttons->addWidget(addItemButton(QStringLiteral("Sign out"), "StatusWindow_signout", TrayMenu::SignOutItem));
    buttons->addWidget(addItemButton(QStringLiteral("Close"), "StatusWindow_close", TrayMenu::CloseItem));
    layout->addLayout(buttons);

    // The filter is parented to the window and is deleted with it.
    auto* filter = new EventFilter(this);
    installEventFilter(filter);
}

StatusWindow::~StatusWindow() = default;

QPushButton* StatusWindow::addItemButton(const QString& text, const char* objectName, TrayMenu::MenuItem item)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(QLatin1String(objectName));
    // item is captured by value, so each button emits its own menu item.
    connect(button, &QPushButton::clicked, this, [this, item] { emit MenuClicked(item); });
    return button;
}

QString StatusWindow::message() const
{
    return messageLabel->text();
}

void StatusWindow::showMessage(const QString& title, const QString& text)
{
    messageLabel->setText(text);
    // The label is always updated; the desktop notification is optional.
    if (desktopNotifications)
        notifyDesktop(title, text);
}

void StatusWindow::notifyDesktop(const QString& title, const QString& text)
{
    const QString notifySend = QStandardPaths::findExecutable(QStringLiteral("notify-send"));
    // Without notify-send on the search path, only the label shows the message.
    if (notifySend.isEmpty())
        return;
    // Started directly, never through a shell. Notification services may read the body as
    // markup, so it is escaped to show exactly what the server sent.
    QProcess::startDetached(notifySend,
                            {QStringLiteral("--app-name=Velmora"), QStringLiteral("--"), title, text.toHtmlEscaped()});
}

void StatusWindow::closeEvent(QCloseEvent* event)
{
    // The window stands for the tray icon: closing it hides it, the program keeps running.
    event->ignore();
    hide();
}
