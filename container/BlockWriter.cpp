#include "container/BlockWriter.h"

#include "container/ContainerError.h"

#include <QIODevice>

BlockWriter::BlockWriter(QIODevice& out)
    : out_(out)
    , thread_([this] { run(); })
{
}

BlockWriter::~BlockWriter()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waitIdle(lock);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BlockWriter::waitIdle(std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [this] { return !busy_; });
}

void BlockWriter::write(const char* data, std::size_t size)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waitIdle(lock);
        if (!error_.empty())
            throw ContainerError(error_);
        data_ = data;
        size_ = size;
        busy_ = true;
    }
    changed_.notify_all();
}

void BlockWriter::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    waitIdle(lock);
    if (!error_.empty())
        throw ContainerError(error_);
}

void BlockWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stop_; });
        if (!busy_)
            return;
        const char* data = data_;
        std::size_t remaining = size_;
        lock.unlock();
        // No exception leaves this thread: a failure is kept for the caller's next call.
        std::string failure;
        while (remaining > 0) {
            const qint64 n = out_.write(data, static_cast<qint64>(remaining));
            if (n <= 0) {
                failure = "Writing failed: " + out_.errorString().toStdString();
                break;
            }
            data += n;
            remaining -= static_cast<std::size_t>(n);
        }
        lock.lock();
        if (!failure.empty() && error_.empty())
            error_ = failure;
        busy_ = false;
        changed_.notify_all();
    }
}
