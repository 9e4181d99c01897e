/*
 * Stores the first outcome under a mutex and wakes any thread blocked in wait, which then returns
 * it; later set calls are ignored.
 */
#include "tools/cli/AwaitedOutcome.h"

void AwaitedOutcome::set(bool succeeded, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (done)
        return;
    done = true;
    ok = succeeded;
    message = text;
    changed.notify_all();
}

std::pair<bool, std::string> AwaitedOutcome::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return done; });
    return {ok, message};
}
