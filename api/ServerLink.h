#pragma once

#include "api/ApiCallbacks.h"
#include "api/ApiUrls.h"
#include "api/HttpExchange.h"

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class AccountKeys;

// What the parts of the key-server client share: the account, the server's URLs, the HTTP
// exchange, the session's authorization header, whether the client works offline, the
// replies still awaited, and the callbacks that report to the user.
class ServerLink {
public:
    ServerLink(AccountKeys* accountKeys, ApiUrls serverUrls, HttpExchange::Settings settings, ApiCallbacks& reports);

    AccountKeys& account() const { return *keys; }
    AccountKeys* accountPointer() const { return keys; }
    void setAccount(AccountKeys* accountKeys) { keys = accountKeys; }
    const ApiUrls& urls() const { return serverUrls; }
    // The signed-in user's resource on the server.
    std::string userUrl() const;

    // A request that ends with the client's shutdown; the caller handles the reply.
    pplx::task<web::http::http_response> send(const std::string& url, const web::http::method& method,
                                              const web::http::http_headers* headers, const web::json::value* body);
    // A request, waited for; with `authorized`, carrying the session's header. Notes that the
    // server answered (or could not be reached).
    web::http::http_response sendAndWait(const std::string& url, const web::http::method& method, bool authorized,
                                         const web::json::value* body,
                                         const std::optional<std::string>& text = std::nullopt);
    // Keeps a reply handler until it has run (see waitForReplies()).
    void track(pplx::task<void> task);
    // Ends the requests in flight; later ones fail at once.
    void cancel();
    bool cancelled() const;
    // Waits for every tracked reply handler.
    void waitForReplies();

    // The session: "Authorization: ApiKey <login>:<api_key>" on every authorized request.
    void setApiKey(const std::string& login, const std::string& apiKey);
    void clearApiKey();
    web::http::http_headers authorizationHeaders() const;
    bool isLoggedIn() const;
    bool isOffline() const { return offline; }
    void setOffline(bool value) { offline = value; }
    // Both under one lock: the session's header and whether the client works offline.
    void startSession(const std::string& login, const std::string& apiKey);
    void workOffline();

    // The server answered now (any status).
    void noteReply();
    // Whether the last request reached the server; a change is reported once.
    void noteReachable(bool now);
    bool isReachable() const { return reachable; }
    std::chrono::steady_clock::time_point lastServerReply() const;

    void reportAuthentication(bool success, const std::string& message);
    void reportSignUp(bool success, const std::string& message);
    void reportError(const std::string& message);
    void reportMessage(const std::string& message);
    void reportReconnect(bool online, const std::string& message);

private:
    AccountKeys* keys;
    ApiUrls serverUrls;
    HttpExchange http;
    ApiCallbacks& callbacks;
    pplx::cancellation_token_source shutdown;

    mutable std::mutex headersMutex;
    web::http::http_headers defaultHeaders;

    std::mutex tasksMutex;
    std::vector<pplx::task<void>> pendingTasks;

    std::atomic<bool> offline{false};
    std::atomic<bool> reachable{true};
    std::atomic<std::chrono::steady_clock::rep> lastReply{std::chrono::steady_clock::now().time_since_epoch().count()};
};
