#pragma once

#include <cpprest/json.h>

#include <string>
#include <vector>

class ReEncryptionKey;
class ServerLink;

// The signed-in user's notifications on the key server: read them, answer a new contact's
// with its re-encryption key, mark one done. Every call blocks.
class NotificationRequests {
public:
    explicit NotificationRequests(ServerLink& serverLink);

    // The notifications not done yet; none when signed out or the server does not answer.
    std::vector<web::json::value> notifications();
    // Uploads the re-encryption key for the notification's contact; on success reports the
    // new member of the circle of trust and marks the notification done.
    bool sendProxyKey(web::json::value& notification, const std::string& reEncryptionKey);
    bool sendProxyKey(web::json::value& notification, const ReEncryptionKey& key);
    void markDone(web::json::value& notification);

private:
    ServerLink& link;
};
