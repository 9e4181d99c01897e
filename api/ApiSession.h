#pragma once

#include "api/KeptAccounts.h"

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

class ServerLink;

// Sign-in, sign-up and sign-out with the key server, working offline from the kept key
// material, the password change and the key storage that follows a sign-in. Outcomes leave
// through the link's callbacks; `onSignedIn` runs after every sign-in that reached the server
// (the queue starts then).
class ApiSession {
public:
    enum class Status { Valid, Refused, Unreachable };
    // The messages of a successful sign-up.
    static constexpr const char* SignUpVerificationSent = "verification sent";
    static constexpr const char* SignUpAccountReady = "account ready";

    ApiSession(ServerLink& serverLink, const std::string& keptAccountsPath, std::function<void()> signedIn);

    // Returns at once; ends in one call of onAuthenticationComplete.
    void authenticate(const std::string& login, const std::string& password, bool allowOffline);
    // Returns at once; ends in one call of onSignUpComplete.
    void signUp(const std::string& firstName, const std::string& lastName, const std::string& email,
                const std::string& password);
    bool checkPassword(const std::string& password);
    void changePassword(const std::string& newPassword, const std::string& currentPassword);
    bool signOut(bool everywhere);
    // Returns at once; ends in one call of onReconnect.
    void reconnect(const std::string& login, const std::string& password);
    void resumeSession(const std::string& login, const std::string& apiKey);
    void workOffline();
    Status checkSession();
    void uploadPublicKeys(web::json::value& reply, const std::string& password);
    void uploadMasterKey(web::json::value& reply, const std::string& password);
    std::optional<std::chrono::seconds> signInRetryAfter() const;
    KeptAccounts& kept() { return keptAccounts; }

private:
    // The server's sign-in reply for the signed-in login with this password; nothing when it
    // refuses or cannot be reached. Blocks.
    std::optional<web::json::value> signInReply(const std::string& password);
    void handleLoginReply(pplx::task<web::http::http_response> reply, const std::string& login,
                          const std::string& password, bool allowOffline);
    // Opens the keys from a sign-in reply, starts the session and stores what the server lacks.
    void acceptLogin(web::json::value& reply, const std::string& login, const std::string& password);
    void handleReconnectReply(pplx::task<web::http::http_response> reply, const std::string& login);
    void handleSignUpReply(pplx::task<web::http::http_response> reply);
    void signInOffline(const std::string& login, const std::string& password, const std::string& why);
    void uploadKeyMaterial(web::json::value& reply, const std::vector<const char*>& members,
                           const std::string& password);

    ServerLink& link;
    KeptAccounts keptAccounts;
    std::function<void()> onSignedIn;
    // Seconds of the last throttled sign-in's Retry-After; -1 when the last sign-in was not throttled.
    std::atomic<long long> retryAfter{-1};
};
