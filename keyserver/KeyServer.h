#pragma once

#include "keyserver/sites/AccountService.h"
#include "keyserver/sites/ApiHandler.h"
#include "keyserver/sites/DownloadHandler.h"
#include "keyserver/http/HttpsEndpoint.h"
#include "keyserver/http/IoThreadPool.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/mail/Mailer.h"
#include "keyserver/http/PasswordBudget.h"
#include "keyserver/sites/PortalHandler.h"
#include "keyserver/http/RequestLog.h"

#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <ostream>

// The whole key server: storage, accounts, outgoing mail, the three sites and their HTTPS
// endpoints on one pool of threads.
class KeyServer {
public:
    KeyServer(KeyServerConfig config, std::ostream& logStream);
    ~KeyServer();

    // Opens the three endpoints; throws std::runtime_error (nothing stays open then).
    void start();
    // Stops accepting, lets the requests in flight finish (at most limits.shutdownTimeout),
    // then ends the remaining connections and the threads.
    void stop();

    KeyStore& store() { return keyStore; }
    RequestHandler& api() { return apiHandler; }
    RequestHandler& portal() { return portalHandler; }
    RequestHandler& download() { return downloadHandler; }
    const KeyServerConfig& configuration() const { return config; }

private:
    void stopEndpoints();
    // Removes expired sign-ups and idle API keys every config.purgeInterval while running, so
    // a sign-up past unverified_days is gone even when nobody signs up after it.
    void schedulePurge();
    KeyServerConfig config;
    RequestLog log;
    KeyStore keyStore;
    Mailer mailer;
    AccountService accounts;
    ApiHandler apiHandler;
    PortalHandler portalHandler;
    DownloadHandler downloadHandler;
    PasswordBudget passwordBudget;
    std::unique_ptr<IoThreadPool> threads;
    std::optional<boost::asio::steady_timer> purgeTimer; // on a strand of its own
    std::shared_ptr<HttpsEndpoint> apiEndpoint;
    std::shared_ptr<HttpsEndpoint> portalEndpoint;
    std::shared_ptr<HttpsEndpoint> downloadEndpoint;
};
