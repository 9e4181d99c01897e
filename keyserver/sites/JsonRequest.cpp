/*
 * Turns a raw request body into a JsonRequest after four checks in order (non-empty, UTF-8, strict
 * grammar, an object at the top). It then offers typed readers whose every refusal is a
 * JsonRequest::Invalid carrying a text for the client.
 */
#include "keyserver/sites/JsonRequest.h"

#include "keyserver/sites/JsonSyntax.h"
#include "text/Utf8.h"

JsonRequest JsonRequest::parse(const std::string& body)
{
    if (body.empty())
        throw Invalid("The request body is empty; a JSON object is expected");
    if (!Utf8::isValid(body))
        throw Invalid("The request body is not valid UTF-8");
    // Only strict JSON reaches the parser: it would skip comments, and nothing may be read
    // differently by the parser and by the checks of the request.
    switch (JsonSyntax::check(body, maxNesting)) {
    case JsonSyntax::Verdict::TooDeep:
        throw Invalid("The request body is nested too deeply");
    case JsonSyntax::Verdict::Invalid:
        throw Invalid("The request body is not valid JSON");
    case JsonSyntax::Verdict::Valid:
        break;
    }
    // Even after the grammar check has passed, a parser error is still refused, with the same text
    // the check gives.
    std::error_code ec;
    web::json::value v = web::json::value::parse(body, ec);
    if (ec)
        throw Invalid("The request body is not valid JSON");
    // A bare array, string or number is valid JSON but not a request, so only an object gets
    // through.
    if (!v.is_object())
        throw Invalid("The request body must be a JSON object");
    return JsonRequest(std::move(v));
}

bool JsonRequest::has(const std::string& member) const
{
    return json.has_field(member);
}

std::optional<std::string> JsonRequest::optionalString(const std::string& member, std::size_t maxLength) const
{
    if (!json.has_field(member))
        return std::nullopt;
    const auto& v = json.at(member);
    // An explicit null is read as absence, so {"x": null} and {} give the same result; the length
    // limit counts UTF-8 bytes, not characters.
    if (v.is_null())
        return std::nullopt;
    if (!v.is_string())
        throw Invalid("\"" + member + "\" must be a string");
    const std::string& s = v.as_string();
    if (s.size() > maxLength)
        throw Invalid("\"" + member + "\" is too long");
    return s;
}

std::string JsonRequest::requiredString(const std::string& member, std::size_t maxLength) const
{
    auto s = optionalString(member, maxLength);
    // Absent and null members both end here, so a required member sent as null gets the "is
    // missing" text.
    if (!s)
        throw Invalid("\"" + member + "\" is missing");
    return *s;
}

std::optional<bool> JsonRequest::optionalBool(const std::string& member) const
{
    if (!json.has_field(member) || json.at(member).is_null())
        return std::nullopt;
    const auto& v = json.at(member);
    if (!v.is_boolean())
        throw Invalid("\"" + member + "\" must be true or false");
    return v.as_bool();
}
