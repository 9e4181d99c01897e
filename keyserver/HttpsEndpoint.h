#pragma once

#include "keyserver/KeyServerConfig.h"
#include "keyserver/RequestHandler.h"
#include "keyserver/RequestLog.h"

#include <cpprest/http_listener.h>

#include <memory>
#include <string>

// One HTTPS listener (cpprestsdk http_listener with TLS) that hands every request to a
// RequestHandler and logs one line for it.
class HttpsEndpoint
{
public:
    HttpsEndpoint(std::string site, const ListenAddress& address, std::string certificateFile,
                  std::string privateKeyFile, RequestHandler& handler, RequestLog& log);
    ~HttpsEndpoint();
    HttpsEndpoint(const HttpsEndpoint&) = delete;
    HttpsEndpoint& operator=(const HttpsEndpoint&) = delete;

    // Checks that the certificate and key load and match (the listener itself would only
    // reset connections), then starts listening. Throws std::runtime_error.
    void open();
    void close();

    // Loads the certificate chain and key into a throw-away TLS context; throws
    // std::runtime_error naming the file when either is missing, unreadable or they do not match.
    static void checkCertificate(const std::string& certificateFile, const std::string& privateKeyFile);

private:
    void serve(web::http::http_request request);

    std::string site;
    ListenAddress address;
    std::string certificateFile;
    std::string privateKeyFile;
    RequestHandler& handler;
    RequestLog& log;
    std::unique_ptr<web::http::experimental::listener::http_listener> listener;
};
