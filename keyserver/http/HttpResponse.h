#pragma once

#include <cpprest/json.h>

#include <map>
#include <string>

// One HTTP response produced by a handler. A response with `filePath` set sends that file
// as its body (installers), otherwise `body` is sent.
struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string filePath;
    std::map<std::string, std::string> headers; // further header fields, e.g. Retry-After

    static HttpResponse json(int status, const web::json::value& value);
    // {"status": "ok"} plus the members of `extra` (an object or null).
    static HttpResponse ok(int status = 200, web::json::value extra = web::json::value::null());
    // {"status": "error", "error": {"text": text}}
    // {"status": "error", "error": {"text": text}}, with "reason" (a fixed word a client can
    // tell refusals apart by) when given.
    static HttpResponse error(int status, const std::string& text, const std::string& reason = std::string());
    static HttpResponse html(int status, std::string page);

    // The fields every answer of the key server carries: a content security policy that
    // allows the portal's own scripts and styles only and no framing (with the older
    // X-Frame-Options for browsers without frame-ancestors), no type sniffing, no Referer to
    // other sites, and HTTPS only from now on (Strict-Transport-Security).
    static const std::map<std::string, std::string>& securityHeaders();
};
