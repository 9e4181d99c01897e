#include "keyserver/http/IoThreadPool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

IoThreadPool::IoThreadPool(unsigned threads)
    : size(std::max(1u, threads))
{
}

IoThreadPool::~IoThreadPool()
{
    join();
}

unsigned IoThreadPool::defaultSize()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(40u, std::max(8u, 4 * cores));
}

void IoThreadPool::start()
{
    if (!threads.empty())
        return;
    io.restart();
    work.emplace(io.get_executor());
    for (unsigned i = 0; i < size; ++i)
        threads.emplace_back([this] { run(); });
}

void IoThreadPool::join()
{
    work.reset();
    if (threads.empty()) {
        // Never started: the handlers already queued (closed acceptors) still run here, so
        // that nothing they own outlives the io_context.
        io.restart();
        run();
        return;
    }
    for (auto& t : threads)
        t.join();
    threads.clear();
}

void IoThreadPool::run() noexcept
{
    // A handler that throws must not end the thread (and so the process).
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmora-keyserver: unexpected error in a request thread: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "velmora-keyserver: unexpected error in a request thread\n");
        }
    }
}
