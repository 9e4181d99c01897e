#pragma once

#include "api/RestApi.h"
#include "tests/support/TemporaryDirectory.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A private temporary directory, removed with its contents.
class TempDir : public TemporaryDirectory {
public:
    TempDir()
        : TemporaryDirectory("velmora-api-test")
    {
    }
};

// Records what a RestApi reports through its four callbacks and lets a test wait for it.
class CallbackLog {
public:
    using Outcome = std::pair<bool, std::string>;

    void bind(RestApi& api);

    std::vector<Outcome> authentications() const;
    std::vector<Outcome> signUps() const;
    std::vector<std::string> errors() const;
    std::vector<std::string> messages() const;

    // Waits until the condition on this log holds; false on time-out.
    bool waitFor(const std::function<bool(const CallbackLog&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool waitForAuthentications(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool waitForSignUps(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Outcome> auth;
    std::vector<Outcome> signUp;
    std::vector<std::string> error;
    std::vector<std::string> message;
};

// Options for a client of the server at `apiBase` (portal and download on `portalBase`),
// trusting `caFile`, with its queue in `queuePath` and quick queue pacing.
RestApi::Options testOptions(const std::string& apiBase, const std::string& portalBase, const std::string& caFile,
                             const std::string& queuePath);
