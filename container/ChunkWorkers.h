#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads that share out the chunks of one block: run(count, task) calls task(worker,
// item) for every item in [0, count), spread over the calling thread and the helpers, and
// returns when all are done. `worker` (0 .. workers() - 1) lets each thread keep its own cipher.
// An exception thrown by a task is caught on its thread and the first one is rethrown by run();
// nothing escapes a helper thread. The helpers live as long as the object.
class ChunkWorkers {
public:
    using Task = std::function<void(std::size_t worker, std::size_t item)>;

    // `workers` threads in all, the caller included (at least 1).
    explicit ChunkWorkers(std::size_t workers);
    ~ChunkWorkers();
    ChunkWorkers(const ChunkWorkers&) = delete;
    ChunkWorkers& operator=(const ChunkWorkers&) = delete;

    std::size_t workers() const { return helpers.size() + 1; }
    void run(std::size_t count, const Task& task);

    // The number of threads worth using on this machine (the cores, at most 8).
    static std::size_t machineWorkers();

private:
    void helperLoop(std::size_t worker);
    void work(std::size_t worker);

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    const Task* current = nullptr;
    std::size_t itemCount = 0;
    std::size_t nextItem = 0;
    std::size_t busyHelpers = 0;
    std::size_t round = 0;
    bool stopping = false;
    std::exception_ptr failure;
    std::vector<std::thread> helpers;
};
