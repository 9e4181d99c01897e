#pragma once

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// Builds and sends HTTPS requests: one client per request, the library's certificate
// verification against the system's trust store (plus an optional extra authority file),
// and a time-out so that a server that never answers still ends the request with an error.
//
// cpprestsdk releases a client (its connection pool, sockets and TLS sessions) on one of its
// own pool threads once the last request of that client is over, which may be after the
// caller has its answer, even after main has returned. The exchange therefore keeps every
// client's transport until no request holds it any more and releases it on the caller's
// thread; its destructor waits for the requests still in flight (which the owner cancels
// first), so nothing of cpprestsdk's clients outlives the object that sent the requests.
class HttpExchange {
public:
    struct Settings {
        std::chrono::milliseconds timeout{std::chrono::seconds(30)};
        // An additional trusted certificate authority (PEM); empty for the system's only.
        std::string extraCaFile;
        // Whether the library follows redirects by itself (to any host). Off for downloads,
        // which decide themselves where they may go.
        bool followRedirects = true;
    };

    HttpExchange();
    explicit HttpExchange(Settings settings);
    // Waits (bounded) until the requests still in flight have let go of their clients, then
    // releases those clients on this thread.
    ~HttpExchange();

    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    const Settings& settings() const { return config; }

    // A JSON body is sent as "application/json"; a text body as "text/plain; charset=utf-8";
    // neither: no body. `headers` replace the request's headers when given.
    pplx::task<web::http::http_response> send(const std::string& url, const web::http::method& method,
                                              const web::http::http_headers* headers, const web::json::value* jsonBody,
                                              const std::optional<std::string>& textBody,
                                              const pplx::cancellation_token& token) const;
    // Sends a request built by the caller (any body and content type).
    pplx::task<web::http::http_response> send(const std::string& url, web::http::http_request request,
                                              const pplx::cancellation_token& token) const;
    pplx::task<web::http::http_response> get(const std::string& url, const pplx::cancellation_token& token) const;

    // Clients still held by a request in flight (or not yet released).
    std::size_t clientsInUse() const;

    // How long the destructor waits for requests that were not cancelled.
    static constexpr std::chrono::seconds releaseBound{10};

private:
    class Transports;

    web::http::client::http_client_config clientConfig() const;

    Settings config;
    std::unique_ptr<Transports> transports;
};
