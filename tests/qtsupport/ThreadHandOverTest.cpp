// Work handed from worker threads to the thread of a Qt object: where it runs, in what order,
// what the caller sees afterwards, and what happens when the object is gone first.
#include "qtsupport/ThreadHandOver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Takes posted events without an event loop, as a busy GUI thread does between files.
void takePostedEvents()
{
    // With no arguments this delivers the events posted to objects of the calling thread;
    // DeferredDelete events are left out unless asked for by name, hence the second call.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(ThreadHandOver, PostedWorkRunsOnTheContextThreadInOrderWithTheValuesItCarries)
{
    QObject context;
    QThread* const contextThread = context.thread();
    std::vector<std::string> seen;
    // Read and written only by the posted work, which runs on this thread, and read again after
    // takePostedEvents.
    bool allOnContextThread = true;
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            std::string value(64, static_cast<char>('a' + i)); // heap-held, written on this thread
            // Each closure holds its own copy of value, so the worker's string can go out of scope
            // before the work runs.
            ThreadHandOver::post(&context, [&, value] {
                allOnContextThread = allOnContextThread && QThread::currentThread() == contextThread;
                seen.push_back(value);
            });
        }
    });
    worker.join();
    // join has returned and no event has been delivered yet, so an empty list shows post queues
    // the work and never runs it on the worker.
    EXPECT_TRUE(seen.empty()) << "posted work waits for the context's thread";
    takePostedEvents();
    ASSERT_EQ(seen.size(), 20u);
    // The 20 strings must arrive in the order they were posted, each still whole.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(seen[i], std::string(64, static_cast<char>('a' + i)));
    EXPECT_TRUE(allOnContextThread);
}

TEST(ThreadHandOver, PostedWorkForAContextDestroyedFirstIsDropped)
{
    auto context = std::make_unique<QObject>();
    bool ran = false;
    // The raw pointer is taken before the object is destroyed; the post happens while the object
    // still exists.
    std::thread worker([&, target = context.get()] { ThreadHandOver::post(target, [&] { ran = true; }); });
    worker.join();
    // The object is destroyed with its event still queued, before any delivery.
    context.reset();
    takePostedEvents();
    EXPECT_FALSE(ran);
    // A null context drops the work as well, and ran stays false.
    ThreadHandOver::post(nullptr, [&] { ran = true; });
    takePostedEvents();
    EXPECT_FALSE(ran);
}

TEST(ThreadHandOver, ACallWaitsForItsWorkAndSeesWhatItWrote)
{
    QObject context;
    QThread* const contextThread = context.thread();
    std::atomic<bool> done{false};
    bool ran = false;
    bool onContextThread = false;
    std::string answer;
    std::thread worker([&] {
        // call blocks the worker until the work has run on the context's thread, and returns true
        // when it ran.
        ran = ThreadHandOver::call(&context, [&] {
            onContextThread = QThread::currentThread() == contextThread;
            answer = std::string(100, 'x'); // read by the worker once the call returns
        });
        EXPECT_EQ(answer, std::string(100, 'x'));
        done = true;
    });
    // The context's thread must keep delivering posted events while the worker waits; without this
    // loop call never returns and the test hangs.
    while (!done)
        takePostedEvents();
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onContextThread);
}

TEST(ThreadHandOver, ACallOnTheContextThreadRunsAtOnce)
{
    QObject context;
    bool ran = false;
    EXPECT_TRUE(ThreadHandOver::call(&context, [&] { ran = true; }));
    EXPECT_TRUE(ran);
    // For a null context call returns false and does not run the work, so ran keeps the true from
    // the call above.
    EXPECT_FALSE(ThreadHandOver::call(nullptr, [&] { ran = false; }));
    EXPECT_TRUE(ran);
}

TEST(ThreadHandOver, AnExceptionOfCalledWorkReachesTheCaller)
{
    QObject context;
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            // The exception thrown on the context's thread surfaces in the worker, with its
            // message intact.
            ThreadHandOver::call(&context, [] { throw std::runtime_error("the window is closed"); });
        } catch (const std::exception& e) {
            caught = e.what();
        }
        done = true;
    });
    while (!done)
        takePostedEvents();
    worker.join();
    EXPECT_EQ(caught, "the window is closed");
}
