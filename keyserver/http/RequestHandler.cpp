/*
 * Wraps each site's route so that every request yields a response: the body limit first, then the
 * health path when a check is set, then the site's own routing, with any exception turned into a
 * 503 or 500.
 */
#include "keyserver/http/RequestHandler.h"

#include "keyserver/storage/StorageConnection.h"

HttpResponse RequestHandler::respond(const HttpRequest& request, bool bodyTooLarge) noexcept
{
    bool unavailable = false;
    try {
        // A 2 MiB body, or one the listener flagged as too large, is answered 413 before any
        // routing.
        if (bodyTooLarge || request.body.size() > maxBodySize)
            return failure(413, "The request body is larger than 1 MiB");
        if (healthCheck && request.path == "/healthz" && (request.method == "GET" || request.method == "HEAD"))
            return health();
        return route(request);
    } catch (const StorageUnavailable&) {
        unavailable = true;
    } catch (...) {
    }
    // failure is the site's own and may throw too; the last resort builds a plain-text 500 by
    // hand.
    try {
        if (unavailable)
            return failure(503, "The key server cannot reach its database; please try again later");
        return failure(500, "Internal server error");
    } catch (...) {
        HttpResponse r;
        r.status = 500;
        r.contentType = "text/plain";
        r.body = "Internal server error";
        return r;
    }
}

HttpResponse RequestHandler::failure(int status, const std::string& text) const
{
    return HttpResponse::error(status, text);
}

std::optional<std::string> RequestHandler::passwordAccount(const HttpRequest&) const
{
    // By default no route checks a password.
    return std::nullopt;
}

HttpResponse RequestHandler::refusal(const HttpRequest&, int status, const std::string& text) const
{
    return failure(status, text);
}

HttpResponse RequestHandler::health() const
{
    bool healthy = false;
    try {
        // A check that throws counts as unhealthy.
        healthy = healthCheck();
    } catch (...) {
    }
    HttpResponse r;
    r.status = healthy ? 200 : 503;
    r.contentType = "text/plain";
    r.body = healthy ? "ok\n" : "database unavailable\n";
    return r;
}
