#pragma once

#include "keyserver/storage/StoreArea.h"
#include "keyserver/storage/StoreRecords.h"

#include <optional>
#include <string>
#include <vector>

// An owner's contacts with their re-encryption keys, the notifications that ask for those
// keys, and the invitations mailed to addresses without an account.
class ContactStore : protected StoreArea {
public:
    explicit ContactStore(StoreCore& core);

    // Whether an invitation mail may go from an owner to an address without an account: one
    // per address until it signs up (later grants only add to what it will find), and at most
    // `perDay` from one owner in a day. Sent: recorded as sent, the caller mails it.
    enum class Invitation { Sent, AlreadyInvited, OverDailyLimit };
    Invitation claimInvitation(long long ownerId, const std::string& email, long long perDay);

    // Revokes every grant of the owner's files to the address and removes the owner's contact
    // for it with its re-encryption key, and any invitation; the number of grants revoked.
    int revokeContact(long long ownerId, const std::string& email);

    // The user's notifications; all of them when `done` is not given.
    std::vector<NotificationRecord> notifications(long long userId, std::optional<bool> done);
    // False when the notification does not exist or belongs to someone else.
    bool setNotificationDone(long long userId, long long notificationId, bool done);

    // Stores a contact's re-encryption key; false when the contact is not the owner's.
    bool setProxyKey(long long ownerId, long long contactId, const std::string& proxyKey);
    std::optional<std::string> proxyKey(long long ownerId, long long recipientId);
};
