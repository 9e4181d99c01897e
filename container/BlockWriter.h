#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class QIODevice;

// Writes blocks to a device on its own thread, so that the next block can be read and
// encrypted while the previous one is being written. One block is in flight at a time: the
// caller fills two buffers in turn, and a buffer handed to write() must stay untouched until
// the following write() or finish() has returned. The device is used only by the writer thread
// from construction until finish() or destruction.
class BlockWriter {
public:
    explicit BlockWriter(QIODevice& out);
    // Waits for the block in flight; a failure not yet reported is dropped.
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Waits until the previous block is written, throws ContainerError if that failed, then
    // starts writing `size` bytes at `data`.
    void write(const char* data, std::size_t size);
    // Waits until everything is written; throws ContainerError if a write failed.
    void finish();

private:
    void run();
    void waitIdle(std::unique_lock<std::mutex>& lock);

    QIODevice& output;
    std::mutex mutex;
    std::condition_variable changed;
    const char* pending = nullptr;
    std::size_t pendingSize = 0;
    bool busy = false;
    bool stop = false;
    std::string error;
    std::thread worker;
};
