#pragma once

#include <QObject>

#include <functional>

// Runs work on the thread of a Qt object from any thread, with the hand-over visible to every
// checker. Qt's event queue synchronises through its own futex-based locks, which
// ThreadSanitizer cannot see when the receiving thread takes posted events without waking
// from its event loop (processEvents, sendPostedEvents); a value handed over that way then
// looks unsynchronised. Here the work travels in a relay object living on the receiving
// thread and the hand-over is announced to the sanitizer, in both directions for call().
// Work whose context object is gone when its turn comes is dropped.
class ThreadHandOver : public QObject {
    Q_OBJECT
public:
    // Queues work to run on the thread of context; returns at once.
    static void post(QObject* context, std::function<void()> work);
    // Runs work on the thread of context and waits until it has run (directly when that is
    // the calling thread). False when it did not run because context was gone.
    static bool call(QObject* context, const std::function<void()>& work);

private:
    struct Task;
    ThreadHandOver() = default;
    static bool dispatch(QObject* context, Task* task, Qt::ConnectionType type);
    Q_INVOKABLE void run();

    Task* task = nullptr;
};
