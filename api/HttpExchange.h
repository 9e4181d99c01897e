#pragma once

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <chrono>
#include <optional>
#include <string>

// Builds and sends one HTTPS request to the key server: one client per request, the
// library's certificate verification against the system's trust store (plus an optional
// extra authority file), and a time-out so that a server that never answers still ends the
// request with an error.
class HttpExchange
{
public:
    struct Settings {
        std::chrono::milliseconds timeout{std::chrono::seconds(30)};
        // An additional trusted certificate authority (PEM); empty for the system's only.
        std::string extraCaFile;
    };

    HttpExchange() = default;
    explicit HttpExchange(Settings settings);

    const Settings& settings() const { return config; }

    // A JSON body is sent as "application/json"; a text body as "text/plain; charset=utf-8";
    // neither: no body. `headers` replace the request's headers when given.
    pplx::task<web::http::http_response> send(const std::string& url,
                                              const web::http::method& method,
                                              const web::http::http_headers* headers,
                                              const web::json::value* jsonBody,
                                              const std::optional<std::string>& textBody,
                                              const pplx::cancellation_token& token) const;

private:
    web::http::client::http_client_config clientConfig() const;

    Settings config;
};
