/*
 * Works on the signed-in user's notification resources with one blocking ServerLink.sendAndWait
 * request per call. No network or JSON error reaches the caller: notifications returns an empty
 * list, sendProxyKey returns false and markDone does nothing. Only after a contact accepts the key
 * does sendProxyKey report the new member and mark the notification done.
 */
#include "api/NotificationRequests.h"

#include "api/RequestBodies.h"
#include "api/ServerLink.h"
#include "pre/ReEncryptionKey.h"
#include "pre/TextEncoding.h"

#include <cpprest/asyncrt_utils.h>

using utility::conversions::to_string_t;
using utility::conversions::to_utf8string;
using web::http::http_response;
using web::http::methods;
using web::http::status_codes;

NotificationRequests::NotificationRequests(ServerLink& serverLink)
    : link(serverLink)
{
}

std::vector<web::json::value> NotificationRequests::notifications()
{
    std::vector<web::json::value> found;
    if (!link.isLoggedIn())
        return found;
    try {
        const web::json::value reply =
            link.sendAndWait(link.userUrl() + "/notifications?is_done=False", methods::GET, true, nullptr)
                .extract_json()
                .get();
        for (const auto& notification : reply.at(U("objects")).as_array())
            found.push_back(notification);
    } catch (const std::exception&) {
        // Any failure, a reply without "objects" among them, drops the entries already collected:
        // the result is all or nothing.
        found.clear();
    }
    return found;
}

bool NotificationRequests::sendProxyKey(web::json::value& notification, const std::string& reEncryptionKey)
{
    try {
        const long long contactId = notification.at(U("memo")).at(U("contact_id")).as_number().to_int64();
        web::json::value body = web::json::value::object();
        body[U("proxy_key")] = web::json::value::string(to_string_t(base64Encode(reEncryptionKey)));
        http_response response =
            link.sendAndWait(link.userUrl() + "/contacts/" + std::to_string(contactId), methods::PATCH, true, &body);
        const auto status = response.status_code();
        // The body is read and dropped so the response is finished before its status decides the
        // result.
        response.extract_utf8string(true).get();
        // 400 is accepted along with 202, so such a notification is still reported and marked
        // done.
        if (status != status_codes::Accepted && status != status_codes::BadRequest)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    try {
        // A failed report is ignored; the notification is marked done all the same.
        link.reportMessage(circleOfTrustMessage(notification));
    } catch (const std::exception&) {
    }
    // Errors from marking are swallowed, so true means only that the key upload was accepted.
    markDone(notification);
    return true;
}

bool NotificationRequests::sendProxyKey(web::json::value& notification, const ReEncryptionKey& key)
{
    return sendProxyKey(notification, key.toBytes());
}

void NotificationRequests::markDone(web::json::value& notification)
{
    try {
        // resource_uri is appended to the API base, so it must be a path on that server.
        const std::string resourceUri = to_utf8string(notification.at(U("resource_uri")).as_string());
        web::json::value body = web::json::value::object();
        body[U("is_done")] = web::json::value::boolean(true);
        link.sendAndWait(link.urls().apiBase() + resourceUri, methods::PATCH, true, &body)
            .extract_utf8string(true)
            .get();
    } catch (const std::exception&) {
    }
}
