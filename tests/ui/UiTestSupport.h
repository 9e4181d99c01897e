#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

// Answers the message boxes a window opens while a test drives it, and records what
// they said. Modal boxes run their own event loop, so they are found by polling.
class MessageBoxCatcher : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
    };

    MessageBoxCatcher();
    ~MessageBoxCatcher() override;

    const QList<Box>& boxes() const { return m_boxes; }

private slots:
    void poll();

private:
    QTimer m_timer;
    QList<Box> m_boxes;
};

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();

    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    QByteArray m_old;
    bool m_had;
};

// Shows a window and waits until it is the active one, so key presses reach it.
bool showActive(QWidget* window);

// Clicks a widget's centre with the left button.
void clickCentre(QWidget* widget);
