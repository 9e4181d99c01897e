/*
 * Holds the state the client's parts share and the single place requests go out through. The
 * Authorization header lives under one mutex, and the tracked reply tasks live under another.
 * Reachability, offline mode and the time of the last reply are atomics, so any request thread can
 * update them. One cancellation source ends every request sent through send or sendAndWait. Every
 * report to the caller passes through callQuietly, so an exception thrown by a callback never
 * reaches a request thread.
 */
#include "api/ServerLink.h"

#include "api/AccountKeys.h"

#include <cpprest/asyncrt_utils.h>

#include <utility>

using utility::conversions::to_string_t;
using web::http::http_response;

namespace {

// Calls a caller's callback when one is set. The callbacks run on request threads: nothing
// they throw may escape into the task that reports.
template <class Callback, class... Args> void callQuietly(const Callback& callback, const Args&... args) noexcept
{
    try {
        // An unset callback is skipped, so a caller that bound none is never called.
        if (callback)
            callback(args...);
    } catch (...) {
    }
}

utility::string_t apiKeyHeader(const std::string& login, const std::string& apiKey)
{
    // For example, login "ann@x" and key "k1" give "ApiKey ann@x:k1", converted to cpprestsdk's
    // platform string type.
    return to_string_t("ApiKey " + login + ":" + apiKey);
}

} // namespace

ServerLink::ServerLink(AccountKeys* accountKeys, ApiUrls urls, HttpExchange::Settings settings, ApiCallbacks& reports)
    : keys(accountKeys)
    , serverUrls(std::move(urls))
    , http(std::move(settings))
    , callbacks(reports)
{
}

std::string ServerLink::userUrl() const
{
    // The numeric id is appended in decimal (42 gives usersUrl() followed by "42"); an account
    // must be set.
    return serverUrls.usersUrl() + std::to_string(keys->userId());
}

pplx::task<http_response> ServerLink::send(const std::string& url, const web::http::method& method,
                                           const web::http::http_headers* headers, const web::json::value* body)
{
    // Unlike sendAndWait, this records neither the reply time nor reachability; the caller's
    // handler is responsible for both.
    return http.send(url, method, headers, body, std::nullopt, shutdown.get_token());
}

http_response ServerLink::sendAndWait(const std::string& url, const web::http::method& method, bool authorized,
                                      const web::json::value* body, const std::optional<std::string>& text)
{
    // The header is copied once under the lock, so a sign-out on another thread cannot change it
    // partway through this request.
    const web::http::http_headers headers = authorized ? authorizationHeaders() : web::http::http_headers();
    http_response response;
    try {
        // Only an http_exception marks the server unreachable. A cancellation or any other
        // exception passes through without touching reachability or the reply time.
        response = http.send(url, method, authorized ? &headers : nullptr, body, text, shutdown.get_token()).get();
    } catch (const web::http::http_exception&) {
        noteReachable(false);
        throw;
    }
    // Any status, even an error status, counts as a reply and as reachable.
    noteReply();
    noteReachable(true);
    return response;
}

void ServerLink::track(pplx::task<void> task)
{
    std::lock_guard<std::mutex> lock(tasksMutex);
    // Finished tasks are pruned on each call, so the list keeps only handlers still running.
    std::vector<pplx::task<void>> stillRunning;
    for (auto& pending : pendingTasks)
        if (!pending.is_done())
            stillRunning.push_back(std::move(pending));
    stillRunning.push_back(std::move(task));
    pendingTasks.swap(stillRunning);
}

void ServerLink::cancel()
{
    shutdown.cancel();
}

bool ServerLink::cancelled() const
{
    return shutdown.get_token().is_canceled();
}

void ServerLink::waitForReplies()
{
    std::vector<pplx::task<void>> tasks;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        // The list is taken under the lock but waited on outside it, so a handler that calls track
        // while running cannot deadlock. Failures of handlers are swallowed.
        tasks.swap(pendingTasks);
    }
    for (auto& task : tasks) {
        try {
            task.wait();
        } catch (...) {
        }
    }
}

void ServerLink::setApiKey(const std::string& login, const std::string& apiKey)
{
    std::lock_guard<std::mutex> lock(headersMutex);
    // Cleared first so there is never more than one Authorization header.
    defaultHeaders.clear();
    defaultHeaders.add(web::http::header_names::authorization, apiKeyHeader(login, apiKey));
}

void ServerLink::clearApiKey()
{
    std::lock_guard<std::mutex> lock(headersMutex);
    defaultHeaders.clear();
}

web::http::http_headers ServerLink::authorizationHeaders() const
{
    std::lock_guard<std::mutex> lock(headersMutex);
    return defaultHeaders;
}

bool ServerLink::isLoggedIn() const
{
    std::lock_guard<std::mutex> lock(headersMutex);
    // Only setApiKey and startSession add a header, so being logged in means an API key is set.
    return !defaultHeaders.empty();
}

void ServerLink::startSession(const std::string& login, const std::string& apiKey)
{
    std::lock_guard<std::mutex> lock(headersMutex);
    defaultHeaders.clear();
    defaultHeaders.add(web::http::header_names::authorization, apiKeyHeader(login, apiKey));
    // Written under the header lock so that the header and offline mode change together.
    offline = false;
}

void ServerLink::workOffline()
{
    std::lock_guard<std::mutex> lock(headersMutex);
    defaultHeaders.clear();
    offline = true;
}

void ServerLink::noteReply()
{
    // The tick count is stored so that it fits in an atomic; lastServerReply rebuilds the time
    // point from it.
    lastReply = std::chrono::steady_clock::now().time_since_epoch().count();
}

void ServerLink::noteReachable(bool now)
{
    // Told once per change, from whichever thread saw it.
    if (reachable.exchange(now) != now)
        callQuietly(callbacks.onReachabilityChanged, now);
}

std::chrono::steady_clock::time_point ServerLink::lastServerReply() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastReply.load()));
}

void ServerLink::reportAuthentication(bool success, const std::string& message)
{
    callQuietly(callbacks.onAuthenticationComplete, success, message);
}

void ServerLink::reportSignUp(bool success, const std::string& message)
{
    callQuietly(callbacks.onSignUpComplete, success, message);
}

void ServerLink::reportError(const std::string& message)
{
    callQuietly(callbacks.onNetError, message);
}

void ServerLink::reportMessage(const std::string& message)
{
    callQuietly(callbacks.onNetMessage, message);
}

void ServerLink::reportReconnect(bool online, const std::string& message)
{
    callQuietly(callbacks.onReconnect, online, message);
}
