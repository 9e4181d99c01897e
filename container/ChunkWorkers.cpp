/*
 * Runs one batch of items at a time over the calling thread and a fixed set of helper threads.
 * run() publishes the task and the item range under the mutex and bumps round to wake the helpers.
 * Every thread then claims items from nextItem until none remain or one has failed. Each helper
 * decrements busyHelpers when its share ends, and run() waits for that before returning or
 * rethrowing the first failure.
 */
#include "container/ChunkWorkers.h"

#include <algorithm>

ChunkWorkers::ChunkWorkers(std::size_t workers)
{
    // Helpers are numbered from 1 because the caller works as worker 0; a workers value of 0 or 1
    // starts no helpers.
    for (std::size_t k = 1; k < std::max<std::size_t>(workers, 1); ++k)
        helpers.emplace_back([this, k] { helperLoop(k); });
}

ChunkWorkers::~ChunkWorkers()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& helper : helpers)
        helper.join();
}

std::size_t ChunkWorkers::machineWorkers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1,
    // and 16 cores into 8.
    return std::clamp<std::size_t>(cores, 1, 8);
}

void ChunkWorkers::run(std::size_t count, const Task& task)
{
    // A single item is not worth waking anyone for.
    const bool share = !helpers.empty() && count > 1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = &task;
        itemCount = count;
        nextItem = 0;
        failure = nullptr;
        busyHelpers = share ? helpers.size() : 0;
        if (share)
            ++round;
    }
    if (share)
        wake.notify_all();
    work(0);
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return busyHelpers == 0; });
    current = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void ChunkWorkers::helperLoop(std::size_t worker)
{
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Comparing with the last round seen, rather than testing a flag, lets each helper
            // join each round once.
            wake.wait(lock, [&] { return stopping || round != seen; });
            if (stopping)
                return;
            seen = round;
        }
        work(worker);
        std::lock_guard<std::mutex> lock(mutex);
        if (--busyHelpers == 0)
            done.notify_all();
    }
}

void ChunkWorkers::work(std::size_t worker)
{
    for (;;) {
        std::size_t item;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (nextItem >= itemCount || failure)
                return;
            item = nextItem++;
        }
        try {
            (*current)(worker, item);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
    }
}
