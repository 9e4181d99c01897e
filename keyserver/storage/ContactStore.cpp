/*
 * Stores what links an owner to the people it shares with: invitation-mail records, contacts with
 * their re-encryption keys, and notifications that point at those contacts. Writes that touch
 * several tables run in one inTransaction call; reads and single updates lease one pooled
 * connection. Each UPDATE is limited by owner or user id, so setNotificationDone and setProxyKey
 * report false for a row that is not the caller's.
 */
#include "keyserver/storage/ContactStore.h"

#include "keyserver/storage/StoreRows.h"

ContactStore::ContactStore(StoreCore& storeCore)
    : StoreArea(storeCore)
{
}

ContactStore::Invitation ContactStore::claimInvitation(long long ownerId, const std::string& email, long long perDay)
{
    const long long t = now();
    return inTransaction([&](StorageConnection& c) {
        // A sent invitation from any owner blocks further mail to the address, not only this
        // owner's; verifyUser clears these rows once the address gets an account.
        StorageStatement pending(c, "SELECT 1 FROM invitations_sent WHERE email = ?");
        if (pending.bind(1, email).step())
            return Invitation::AlreadyInvited;
        StorageStatement today(c, "SELECT count(*) FROM invitations_sent WHERE owner_id = ? AND sent > ?");
        today.bind(1, ownerId).bind(2, t - 24 * 3600).step();
        // A sliding 24 hours, not a calendar day: with perDay 20 and 19 sent in the window the
        // 20th goes, and with 20 it is refused.
        if (today.integer(0) >= perDay)
            return Invitation::OverDailyLimit;
        StorageStatement sent(c, "INSERT INTO invitations_sent(owner_id, email, sent) VALUES(?, ?, ?)");
        sent.bind(1, ownerId).bind(2, email).bind(3, t).run();
        return Invitation::Sent;
    });
}

int ContactStore::revokeContact(long long ownerId, const std::string& email)
{
    const long long revokedAt = now();
    return inTransaction([&](StorageConnection& c) {
        // Only grants not yet revoked are counted. revoked is stored in seconds, decided in
        // milliseconds, like FileStore's grant and revoke.
        StorageStatement grants(c,
                                "UPDATE permissions SET revoked = ?, decided = ? WHERE email = ? AND revoked IS NULL "
                                "AND file_id IN (SELECT id FROM files WHERE owner_id = ?)");
        const int revoked = static_cast<int>(
            grants.bind(1, revokedAt).bind(2, nowMilliseconds()).bind(3, email).bind(4, ownerId).run());
        StorageStatement invitation(c, "DELETE FROM invitations WHERE owner_id = ? AND email = ?");
        invitation.bind(1, ownerId).bind(2, email).run();
        // The contact goes with its re-encryption key and the requests for one; a later grant
        // asks the owner for a new key.
        StorageStatement contact(c,
                                 "DELETE FROM contacts WHERE owner_id = ? AND recipient_id IN "
                                 "(SELECT id FROM users WHERE email = ?)");
        contact.bind(1, ownerId).bind(2, email).run();
        return revoked;
    });
}

std::vector<NotificationRecord> ContactStore::notifications(long long userId, std::optional<bool> done)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c,
                       "SELECT n.id, n.action_type, n.is_done, n.created, c.id, r.email, r.first_name, "
                       "r.last_name, coalesce(r.main_public_key, '') "
                       "FROM notifications n JOIN contacts c ON c.id = n.contact_id "
                       "JOIN users r ON r.id = c.recipient_id "
                       "WHERE n.user_id = ?1 AND (CAST(?2 AS BIGINT) IS NULL OR n.is_done = ?2) ORDER BY n.id");
    s.bind(1, userId);
    // Binding NULL to ?2 lets the filter pass every row; a bound 0 or 1 selects by is_done.
    if (done)
        s.bind(2, static_cast<long long>(*done));
    else
        s.bindNull(2);
    return s.rows(StoreRows::notificationFrom);
}

bool ContactStore::setNotificationDone(long long userId, long long notificationId, bool done)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "UPDATE notifications SET is_done = ? WHERE id = ? AND user_id = ?");
    return s.bind(1, static_cast<long long>(done)).bind(2, notificationId).bind(3, userId).run() > 0;
}

bool ContactStore::setProxyKey(long long ownerId, long long contactId, const std::string& proxyKey)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "UPDATE contacts SET proxy_key = ? WHERE id = ? AND owner_id = ?");
    return s.bind(1, proxyKey).bind(2, contactId).bind(3, ownerId).run() > 0;
}

std::optional<std::string> ContactStore::proxyKey(long long ownerId, long long recipientId)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "SELECT proxy_key FROM contacts WHERE owner_id = ? AND recipient_id = ?");
    s.bind(1, ownerId).bind(2, recipientId);
    if (!s.step())
        return std::nullopt;
    // No contact row gives nullopt; a contact whose key was cleared by a public-key change holds a
    // NULL proxy_key.
    return s.optionalText(0);
}
