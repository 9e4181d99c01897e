/*
 * Wraps a subclass's route in a size check and a catch-all, so respond returns a response even
 * when routing throws; the other defaults give plain errors and no password account.
 */
#include "keyserver/RequestHandler.h"

HttpResponse RequestHandler::respond(const HttpRequest& request, bool bodyTooLarge) noexcept
{
    try {
        if (bodyTooLarge || request.body.size() > maxBodySize)
            return failure(413, "The request body is larger than 1 MiB");
        return route(request);
    } catch (...) {
    }
    // failure is virtual and may itself throw; the fallback then builds a plain-text 500 by hand.
    try {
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
    return std::nullopt;
}

HttpResponse RequestHandler::refusal(const HttpRequest&, int status, const std::string& text) const
{
    return failure(status, text);
}
