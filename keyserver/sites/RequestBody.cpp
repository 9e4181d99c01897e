/*
 * Keeps the parsed body in the request's parsedBody (a std::any), so passwordAccount and the
 * handler parse it only once.
 */
#include "keyserver/sites/RequestBody.h"

// Parses again if the cached value is a FormData, replacing it. A throwing parse leaves parsedBody
// unchanged.
const JsonRequest& RequestBody::json(const HttpRequest& request)
{
    if (const auto* parsed = std::any_cast<JsonRequest>(&request.parsedBody))
        return *parsed;
    request.parsedBody = JsonRequest::parse(request.body);
    return std::any_cast<const JsonRequest&>(request.parsedBody);
}

const FormData& RequestBody::form(const HttpRequest& request)
{
    if (const auto* parsed = std::any_cast<FormData>(&request.parsedBody))
        return *parsed;
    request.parsedBody = FormData::parse(request.body);
    return std::any_cast<const FormData&>(request.parsedBody);
}
