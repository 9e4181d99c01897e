#include "qtsupport/ThreadHandOver.h"

#include <QPointer>
#include <QThread>

#include <exception>
#include <memory>

#if defined(__SANITIZE_THREAD__)
#define VELMORA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_TSAN 1
#endif
#endif

#ifdef VELMORA_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

void publish(void* address)
{
#ifdef VELMORA_TSAN
    __tsan_release(address);
#else
    (void)address;
#endif
}

void receive(void* address)
{
#ifdef VELMORA_TSAN
    __tsan_acquire(address);
#else
    (void)address;
#endif
}

} // namespace

struct ThreadHandOver::Task {
    QPointer<QObject> context;
    std::function<void()> work;
    bool owned = false; // posted: run() deletes it; called: the caller's stack holds it
    bool ran = false;
    std::exception_ptr error;
};

// The relay lives on the context's thread for one task and deletes itself after it. The task
// travels in the relay, announced before the call is queued and taken in run(); the call
// itself carries no argument, since a blocking one would read it from this thread's stack.
bool ThreadHandOver::dispatch(QObject* context, Task* task, Qt::ConnectionType type)
{
    auto* relay = new ThreadHandOver;
    relay->task = task;
    relay->moveToThread(context->thread());
    publish(relay);
    if (QMetaObject::invokeMethod(relay, "run", type))
        return true;
    relay->deleteLater();
    return false;
}

void ThreadHandOver::post(QObject* context, std::function<void()> work)
{
    if (!context)
        return;
    auto task = std::make_unique<Task>();
    task->context = context;
    task->work = std::move(work);
    task->owned = true;
    if (dispatch(context, task.get(), Qt::QueuedConnection))
        task.release(); // the queued call owns it now
}

bool ThreadHandOver::call(QObject* context, const std::function<void()>& work)
{
    if (!context)
        return false;
    if (context->thread() == QThread::currentThread()) {
        work();
        return true;
    }
    // On this stack: the blocking call returns only after run() is done with it.
    Task task;
    task.context = context;
    task.work = work;
    if (!dispatch(context, &task, Qt::BlockingQueuedConnection))
        return false;
    receive(&task);
    if (task.error)
        std::rethrow_exception(task.error);
    return task.ran;
}

void ThreadHandOver::run()
{
    receive(this);
    deleteLater();
    if (task->context) {
        try {
            task->work();
            task->ran = true;
        } catch (...) {
            task->error = std::current_exception();
            if (task->owned)
                qWarning("Work handed over to another thread failed");
        }
    }
    if (task->owned)
        delete task;
    else
        publish(task);
}
