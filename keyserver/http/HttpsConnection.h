#pragma once

#include "keyserver/http/HttpResponse.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HttpsEndpoint;

// One client connection of an HttpsEndpoint: TLS handshake, then HTTP/1.1 requests with
// keep-alive. Every phase runs against a deadline (handshake, request header, body at a
// minimum rate, idle keep-alive, response at a minimum rate), and the header and body limits
// are enforced by the parser while reading: a request past them is answered 431 or 413 and
// the connection closed before the rest is read. All work runs on the connection's strand.
class HttpsConnection : public std::enable_shared_from_this<HttpsConnection> {
public:
    HttpsConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<HttpsEndpoint> endpoint);
    ~HttpsConnection();
    HttpsConnection(const HttpsConnection&) = delete;
    HttpsConnection& operator=(const HttpsConnection&) = delete;

    void start();
    // Ends the connection once no request is in flight (at once when it is idle).
    void stop();
    // Ends it now.
    void abort();

private:
    enum class State { Handshake, Idle, Header, Body, Busy, Closing };

    void readProxyHeader();
    void onProxyHeader();
    void proxyFailed();
    void handshake();
    void readHeader();
    void onHeader(const boost::system::error_code& error);
    void readBody();
    void onBody(const boost::system::error_code& error, std::size_t bytes);
    void awaitRequest(std::chrono::seconds timeout);
    void process();
    void fail(const boost::system::error_code& error);
    // Answers `status` to the request read so far and closes the connection after it.
    void refuse(int status);
    void send(HttpResponse response, bool keepAlive);
    template <class Message> void write(std::shared_ptr<Message> message, std::size_t bodySize, bool keepAlive);
    void linger();
    void drain();
    void closeNow();
    bool ending() const;
    std::chrono::steady_clock::duration atMinimumRate(std::size_t bytes) const;

    std::shared_ptr<HttpsEndpoint> endpoint;
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    std::string peer; // the address the connection comes from
    std::string clientAddress; // the client's budget key: the peer's, or what a trusted balancer says
    std::vector<unsigned char> proxyHeader;
    State state = State::Handshake;
    bool stopRequested = false;
    bool headRequest = false;
    unsigned version = 11;
    std::size_t bodyBytes = 0;
    std::chrono::steady_clock::time_point bodyStarted;
    std::chrono::steady_clock::time_point lingerDeadline;
    std::size_t drained = 0;
    std::unique_ptr<std::array<char, 8192>> scratch;
};
