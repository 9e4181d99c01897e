#pragma once

#include "keyserver/http/ListenAddress.h"
#include "keyserver/http/PasswordBudget.h"
#include "keyserver/http/RequestHandler.h"
#include "keyserver/http/RequestLog.h"
#include "keyserver/http/ServerLimits.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class HttpsConnection;

// One site of the key server on its own address: accepts TLS connections (at most
// `limits.maxConnections` at once; more wait in the listen backlog), and answers each
// request through its RequestHandler, the password budget and one log line.
class HttpsEndpoint : public std::enable_shared_from_this<HttpsEndpoint> {
public:
    HttpsEndpoint(boost::asio::io_context& io, std::string site, const ListenAddress& address,
                  std::string certificateFile, std::string privateKeyFile, const ServerLimits& limits,
                  RequestHandler& handler, RequestLog& log, PasswordBudget* budget,
                  std::vector<std::string> trustedProxies = {});
    ~HttpsEndpoint();
    HttpsEndpoint(const HttpsEndpoint&) = delete;
    HttpsEndpoint& operator=(const HttpsEndpoint&) = delete;

    // Checks the certificate and key, binds and starts accepting (once the io_context runs).
    // Throws std::runtime_error.
    void open();
    // Stops accepting; every connection ends once the request it is serving is answered.
    void close();
    // True once every connection has ended, false when the deadline came first.
    bool waitUntilClosed(std::chrono::steady_clock::time_point deadline);
    // Ends the connections that are left at once.
    void abort();

    // Loads the certificate chain and key into a throw-away TLS context; throws
    // std::runtime_error naming the file when either is missing, unreadable or they do not match.
    static void checkCertificate(const std::string& certificateFile, const std::string& privateKeyFile);

    // For the connections.
    boost::asio::ssl::context& tls() { return tlsContext; }
    const ServerLimits& limits() const { return limitSettings; }
    bool stopping() const;
    // Whether connections from `peer` (ProxyProtocol::canonicalText) start with a PROXY
    // protocol header naming their client.
    bool trustsProxy(const std::string& peer) const;
    // Notes a connection of a trusted balancer that did not start with a valid header.
    void logProxyFailure(const std::string& peer);
    // The handler's answer, within the password budget when the route checks a password;
    // logs it.
    HttpResponse answer(const HttpRequest& request, const std::string& clientAddress);
    // A refusal of the transport itself (400, 413, 431, 501); logs it.
    HttpResponse refuse(const HttpRequest& request, int status);
    void connectionEnded(const HttpsConnection* connection);

private:
    void accept();
    void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
    void log(const HttpRequest& request, int status, std::chrono::steady_clock::time_point started);

    std::string site;
    ListenAddress address;
    std::string certificateFile;
    std::string privateKeyFile;
    ServerLimits limitSettings;
    RequestHandler& handler;
    RequestLog& requestLog;
    PasswordBudget* budget;
    std::vector<std::string> trustedProxies;
    boost::asio::io_context& io;
    boost::asio::ssl::context tlsContext;
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer retryTimer;

    mutable std::mutex mutex;
    std::condition_variable ended;
    std::unordered_map<const HttpsConnection*, std::weak_ptr<HttpsConnection>> connections;
    bool closing = false;
    bool paused = false; // at the connection cap: no accept is pending
};
