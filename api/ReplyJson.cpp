/*
 * Reads the key server's status and error text from a parsed reply.
 */
#include "api/ReplyJson.h"

#include <cpprest/asyncrt_utils.h>

bool replyStatusIsOk(const web::json::value& reply)
{
    return reply.at(U("status")).as_string() == U("ok");
}

std::string replyErrorText(const web::json::value& reply)
{
    return utility::conversions::to_utf8string(reply.at(U("error")).at(U("text")).as_string());
}

std::string replyErrorTextOr(const web::json::value& reply, const std::string& fallback)
{
    // A missing or wrongly typed field gives the fallback instead of an exception.
    try {
        return replyErrorText(reply);
    } catch (const std::exception&) {
        return fallback;
    }
}
