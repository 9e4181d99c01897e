/*
 * Builds the responses handlers return: JSON from a value, the "ok" and "error" envelopes, HTML
 * pages, and the fixed set of security header fields that the connection adds to every answer.
 */
#include "keyserver/http/HttpResponse.h"

HttpResponse HttpResponse::json(int status, const web::json::value& value)
{
    HttpResponse r;
    r.status = status;
    r.contentType = "application/json";
    r.body = value.serialize();
    return r;
}

HttpResponse HttpResponse::ok(int status, web::json::value extra)
{
    // A non-object `extra` (null by default) is swapped for an empty object, so "status" is always
    // present; an `extra` that already has "status" has it overwritten with "ok".
    web::json::value v = extra.is_object() ? std::move(extra) : web::json::value::object();
    v["status"] = web::json::value::string("ok");
    return json(status, v);
}

HttpResponse HttpResponse::error(int status, const std::string& text, const std::string& reason)
{
    web::json::value v = web::json::value::object();
    v["status"] = web::json::value::string("error");
    v["error"] = web::json::value::object();
    v["error"]["text"] = web::json::value::string(text);
    // An empty reason is left out, so the error object then holds only "text".
    if (!reason.empty())
        v["error"]["reason"] = web::json::value::string(reason);
    return json(status, v);
}

HttpResponse HttpResponse::html(int status, std::string page)
{
    HttpResponse r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = std::move(page);
    return r;
}

const std::map<std::string, std::string>& HttpResponse::securityHeaders()
{
    // Built once on first call and returned by reference, so no response copies the table.
    static const std::map<std::string, std::string> fields = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Strict-Transport-Security", "max-age=31536000"},
    };
    return fields;
}
