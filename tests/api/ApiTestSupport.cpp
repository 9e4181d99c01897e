/*
 * Test helpers for RestApi. CallbackLog collects each callback's arguments in four lists guarded
 * by one mutex and signals a condition variable after every append, so a test thread can wait
 * until the asynchronous client has reported enough. testOptions builds client options pointed at
 * a test server. bind must come before the client starts reporting, and the log must outlive the
 * RestApi, because every installed handler holds a pointer to the log.
 */
#include "tests/api/ApiTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

void CallbackLog::bind(RestApi& api)
{
    api.onAuthenticationComplete = [this](bool success, const std::string& text) {
        // Every handler appends under the mutex and then notifies, so a waiter that wakes always
        // sees the new entry.
        std::lock_guard<std::mutex> lock(mutex);
        auth.emplace_back(success, text);
        changed.notify_all();
    };
    api.onSignUpComplete = [this](bool success, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        signUp.emplace_back(success, text);
        changed.notify_all();
    };
    api.onNetError = [this](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        error.push_back(text);
        changed.notify_all();
    };
    api.onNetMessage = [this](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        message.push_back(text);
        changed.notify_all();
    };
}

std::vector<CallbackLog::Outcome> CallbackLog::authentications() const
{
    // Returns a copy taken under the lock, so the caller can inspect it without holding the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    return auth;
}

std::vector<CallbackLog::Outcome> CallbackLog::signUps() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return signUp;
}

std::vector<std::string> CallbackLog::errors() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return error;
}

std::vector<std::string> CallbackLog::messages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return message;
}

bool CallbackLog::waitFor(const std::function<bool(const CallbackLog&)>& condition,
                          std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition runs without the mutex held because it usually calls accessors that lock
        // it, and std::mutex is not recursive.
        if (condition(*this))
            return true;
        std::unique_lock<std::mutex> lock(mutex);
        // Waits in slices of at most 50 ms. A notification sent between the condition check and
        // taking the lock is therefore missed for at most one slice, and conditions not fed by
        // this log are also rechecked.
        if (changed.wait_until(lock,
                               std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            // Past the deadline the lock is released and the condition gets one last check, so a
            // report that arrived just in time still counts.
            lock.unlock();
            return condition(*this);
        }
    }
}

bool CallbackLog::waitForAuthentications(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitFor([count](const CallbackLog& log) { return log.authentications().size() >= count; }, timeout);
}

bool CallbackLog::waitForSignUps(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitFor([count](const CallbackLog& log) { return log.signUps().size() >= count; }, timeout);
}

bool CallbackLog::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitFor([count](const CallbackLog& log) { return log.messages().size() >= count; }, timeout);
}

RestApi::Options testOptions(const std::string& apiBase, const std::string& portalBase, const std::string& caFile,
                             const std::string& queuePath)
{
    RestApi::Options options;
    // The portal base is passed for both the second and third URL.
    options.urls = ApiUrls(apiBase, portalBase, portalBase);
    options.queuePath = queuePath;
    options.http.extraCaFile = caFile;
    options.http.timeout = std::chrono::seconds(20);
    // A 50 ms poll with at most 400 ms of back-off keeps queue retries within a test's patience.
    options.queuePoll = std::chrono::milliseconds(50);
    options.queueMaxBackoff = std::chrono::milliseconds(400);
    return options;
}
