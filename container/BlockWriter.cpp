/*
 * Runs device writes on one worker thread so the caller can prepare the next block in the
 * meantime. The caller and the worker hand off through pending, pendingSize and busy, guarded by
 * one mutex and one condition variable. write() waits for busy to clear and then publishes a
 * block; run() writes it with the lock released and clears busy; finish() waits for that idle
 * state.
 */
#include "container/BlockWriter.h"

#include "container/ContainerError.h"

#include <QIODevice>

// worker is declared after every other member, so the thread starts only once the state it reads
// has been initialised.
BlockWriter::BlockWriter(QIODevice& out)
    : output(out)
    , worker([this] { run(); })
{
}

BlockWriter::~BlockWriter()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting for the block in flight first means run() only sees stop while idle, so it
        // returns without dropping a write.
        waitIdle(lock);
        stop = true;
    }
    changed.notify_all();
    worker.join();
}

void BlockWriter::waitIdle(std::unique_lock<std::mutex>& lock)
{
    changed.wait(lock, [this] { return !busy; });
}

void BlockWriter::write(const char* data, std::size_t size)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        waitIdle(lock);
        // error is never cleared, so after one failure every later write() and finish() throws.
        if (!error.empty())
            throw ContainerError(error);
        pending = data;
        pendingSize = size;
        busy = true;
    }
    changed.notify_all();
}

void BlockWriter::finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    waitIdle(lock);
    if (!error.empty())
        throw ContainerError(error);
}

void BlockWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return busy || stop; });
        if (!busy)
            return;
        const char* data = pending;
        std::size_t remaining = pendingSize;
        lock.unlock();
        // No exception leaves this thread: a failure is kept for the caller's next call.
        std::string failure;
        while (remaining > 0) {
            const qint64 n = output.write(data, static_cast<qint64>(remaining));
            if (n <= 0) {
                failure = "Writing failed: " + output.errorString().toStdString();
                break;
            }
            data += n;
            remaining -= static_cast<std::size_t>(n);
        }
        lock.lock();
        if (!failure.empty() && error.empty())
            error = failure;
        busy = false;
        changed.notify_all();
    }
}
