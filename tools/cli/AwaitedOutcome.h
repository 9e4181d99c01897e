#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

// One outcome callback (success and a message), waited for by another thread. Only the first
// outcome set counts.
class AwaitedOutcome {
public:
    void set(bool succeeded, const std::string& text);
    std::pair<bool, std::string> wait();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool ok = false;
    std::string message;
};
