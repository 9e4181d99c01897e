#pragma once

#include "keyserver/AccountService.h"
#include "keyserver/ApiHandler.h"
#include "keyserver/DownloadHandler.h"
#include "keyserver/HttpsEndpoint.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/KeyStore.h"
#include "keyserver/PortalHandler.h"
#include "keyserver/RequestLog.h"

#include <memory>
#include <ostream>

// The whole key server: storage, accounts, the three sites and their HTTPS listeners.
class KeyServer
{
public:
    KeyServer(KeyServerConfig config, std::ostream& logStream);
    ~KeyServer();

    // Opens the three listeners; throws std::runtime_error (nothing stays open then).
    void start();
    void stop();

    KeyStore& store() { return keyStore; }
    RequestHandler& api() { return apiHandler; }
    RequestHandler& portal() { return portalHandler; }
    RequestHandler& download() { return downloadHandler; }
    const KeyServerConfig& configuration() const { return config; }

private:
    KeyServerConfig config;
    RequestLog log;
    KeyStore keyStore;
    AccountService accounts;
    ApiHandler apiHandler;
    PortalHandler portalHandler;
    DownloadHandler downloadHandler;
    std::unique_ptr<HttpsEndpoint> apiEndpoint;
    std::unique_ptr<HttpsEndpoint> portalEndpoint;
    std::unique_ptr<HttpsEndpoint> downloadEndpoint;
};
