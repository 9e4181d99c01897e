#pragma once

#include <functional>
#include <string>

// How the key-server client reports what the user must see. The controller binds them before
// any operation runs; they are called on whatever thread produced the result, and what they
// throw stays with them.
struct ApiCallbacks {
    std::function<void(bool success, const std::string& message)> onAuthenticationComplete;
    // On success the message is RestApi::SignUpVerificationSent or RestApi::SignUpAccountReady.
    std::function<void(bool success, const std::string& message)> onSignUpComplete;
    std::function<void(const std::string& message)> onNetError;
    std::function<void(const std::string& message)> onNetMessage;
    // The key server stopped answering (false) or answers again (true), as requests find it;
    // called once per change, on the thread of the request that found it.
    std::function<void(bool reachable)> onReachabilityChanged;
    // The outcome of Reconnect: (true, "") online; (false, "") the server is still out of
    // reach; (false, reason) it answered with a refusal.
    std::function<void(bool online, const std::string& message)> onReconnect;
};
