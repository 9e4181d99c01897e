#pragma once

#include <QObject>

// Installed on every window: Ctrl+Shift+F5 re-reads blue.css and applies it at once,
// so the look can be tuned while the program runs. Never consumes an event.
class EventFilter : public QObject {
    Q_OBJECT

public:
    explicit EventFilter(QObject* parent = nullptr);
    ~EventFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
