#pragma once

#include "keyserver/http/HttpRequest.h"
#include "keyserver/sites/FormData.h"
#include "keyserver/sites/JsonRequest.h"

// A request's body parsed once: the first reading (the password budget's look at the
// account, or the handler) keeps the parsed form in the request, and later readings use it.
class RequestBody {
public:
    // The JSON body; throws JsonRequest::Invalid when it is not a JSON object.
    static const JsonRequest& json(const HttpRequest& request);
    // The application/x-www-form-urlencoded body.
    static const FormData& form(const HttpRequest& request);
};
