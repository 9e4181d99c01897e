// The delayed request queue: cost of queueing a request and the CPU an idle, running queue
// loop uses (it should sleep, not spin).
#include <benchmark/benchmark.h>

#include "api/DelayedRequestQueue.h"
#include "tests/support/TemporaryDirectory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Sums user and system time for the whole process, so the queue's own loop is counted along with
// the benchmark thread. Seconds and microseconds are summed separately and the microseconds are
// divided by 1e6.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Times one enqueue of a fixed URL and JSON body into a queue backed by a scratch file.
void BM_QueueEnqueue(benchmark::State& state)
{
    const TemporaryDirectory scratch("velmora-api-bench");
    const std::string path = scratch.file("delayedRequests");
    {
        DelayedRequestQueue queue(path);
        const std::string body = R"({"invitee_emails":"a@x.org,b@y.org","memo":{"notes":"It's the report"}})";
        for (auto _ : state)
            benchmark::DoNotOptimize(queue.enqueue("https://api.velmora.io/files/AbCdEfGhIjKl/permissions", body));
    }
}
BENCHMARK(BM_QueueEnqueue)->Unit(benchmark::kMicrosecond);

void BM_QueuePendingOfAThousandPostedRows(benchmark::State& state)
{
    const TemporaryDirectory scratch("velmora-api-bench");
    const std::string path = scratch.file("delayedRequests");
    {
        DelayedRequestQueue queue(path);
        // A thousand rows, all marked posted, so pending() is timed over a store that holds only
        // rows already sent.
        for (int i = 0; i < 1000; ++i)
            queue.enqueue("https://api.velmora.io/files", "{}");
        for (const auto& row : queue.pending())
            queue.markPosted(row.rowId);
        for (auto _ : state)
            benchmark::DoNotOptimize(queue.pending());
    }
}
BENCHMARK(BM_QueuePendingOfAThousandPostedRows)->Unit(benchmark::kMicrosecond);

// CPU share of one core used by a started loop with nothing to send, over 3 seconds.
void BM_QueueIdleLoopCpu(benchmark::State& state)
{
    const TemporaryDirectory scratch("velmora-api-bench");
    const std::string path = scratch.file("delayedRequests");
    // Keeps the last iteration's value; with Iterations(1) that is the single run.
    double share = 0;
    for (auto _ : state) {
        DelayedRequestQueue queue(path);
        // The queue file is new, so there is nothing to send; any CPU used comes from the loop's
        // waiting.
        queue.start([](const DelayedRequest&) { return DelayedRequestQueue::Outcome::Sent; });
        const double before = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // For example, 0.03 CPU seconds over 3.0 wall seconds gives 1.0, meaning one percent of
        // one core.
        share = (processCpuSeconds() - before) / wall * 100.0;
        // Stopping the loop before the queue goes out of scope keeps its thread from running while
        // the queue is destroyed.
        queue.stop();
    }
    state.counters["cpu_percent"] = share;
}
BENCHMARK(BM_QueueIdleLoopCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
