#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

// Answers the message boxes a window opens while a test drives it, and records what
// they said. Modal boxes run their own event loop, so they are found by polling.
class MessageBoxCatcher : public QObject {
    Q_OBJECT

public:
    struct Box {
        QString title;
        QString text;
    };

    MessageBoxCatcher();
    ~MessageBoxCatcher() override;

    const QList<Box>& boxes() const { return seenBoxes; }

private slots:
    void poll();

private:
    QTimer timer;
    QList<Box> seenBoxes;
};

// The window's child of type T with that object name; a test failure when there is none.
template <typename T> T* child(QWidget& window, const char* name)
{
    auto* widget = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Shows a window and waits until it is the active one, so key presses reach it.
bool showActive(QWidget* window);

// Clicks a widget's centre with the left button.
void clickCentre(QWidget* widget);
