#pragma once

#include "keyserver/http/HttpRequest.h"
#include "keyserver/http/HttpResponse.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Base of the three sites (API, portal, download host): turns a request into a response
// in-process, so the HTTPS listener, the tests and the fuzzer all drive the same code.
class RequestHandler {
public:
    static constexpr std::size_t maxBodySize = 1024 * 1024;

    virtual ~RequestHandler() = default;

    // Refuses oversized bodies, routes, and turns any failure into a 500 answer (503 while
    // the database cannot be reached): no request can take the server down.
    // `bodyTooLarge` is set by a listener that refused to read a body announced as too large.
    HttpResponse respond(const HttpRequest& request, bool bodyTooLarge = false) noexcept;

    // Whether answering `request` checks a password, and for which account: nullopt for
    // routes without one, the lower-case login (or "" when the request names none) otherwise.
    virtual std::optional<std::string> passwordAccount(const HttpRequest& request) const;
    // A refusal the transport answers itself (429, 431, ...) in the format `request` expects.
    virtual HttpResponse refusal(const HttpRequest& request, int status, const std::string& text) const;

    // Answers GET /healthz on this site: 200 when `check` returns true, 503 otherwise (a load
    // balancer's health check). Without a check the path is routed like any other.
    void setHealthCheck(std::function<bool()> check) { healthCheck = std::move(check); }

protected:
    virtual HttpResponse route(const HttpRequest& request) = 0;
    // The answer for failures, in the site's own format (JSON or HTML).
    virtual HttpResponse failure(int status, const std::string& text) const;

private:
    HttpResponse health() const;
    std::function<bool()> healthCheck;
};
