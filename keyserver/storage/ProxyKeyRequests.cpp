/*
 * Makes sure an owner has a contact row for a recipient. While that contact has no proxy key, it
 * also makes sure the owner has exactly one open notification asking to create one.
 * activateInvitations does this for every owner who invited a user's address, then removes those
 * invitations. Both functions run on the connection the caller passes in, so they work inside
 * whatever transaction the caller holds.
 */
#include "keyserver/storage/ProxyKeyRequests.h"

#include "keyserver/storage/StoreRows.h"

#include <string>

namespace {
const char* const createProxyKeyAction = "create proxy key";
} // namespace

void ProxyKeyRequests::request(StorageConnection& c, long long ownerId, long long recipientId)
{
    // An existing contact is left as it is, so a repeated request does not fail.
    StorageStatement contact(c, "INSERT INTO contacts(owner_id, recipient_id) VALUES(?, ?) ON CONFLICT DO NOTHING");
    contact.bind(1, ownerId).bind(2, recipientId).run();
    StorageStatement find(c, "SELECT id, proxy_key IS NOT NULL FROM contacts WHERE owner_id = ? AND recipient_id = ?");
    find.bind(1, ownerId).bind(2, recipientId);
    if (!find.step())
        return;
    const long long contactId = find.integer(0);
    // The contact already has a proxy key, so nothing needs to be asked.
    if (find.integer(1) != 0)
        return;
    StorageStatement open(
        c, "SELECT 1 FROM notifications WHERE user_id = ? AND contact_id = ? AND is_done = 0 AND action_type = ?");
    open.bind(1, ownerId).bind(2, contactId).bind(3, std::string(createProxyKeyAction));
    // An open notification of this kind already exists, so a second one is not added.
    if (open.step())
        return;
    StorageStatement notify(c, "INSERT INTO notifications(user_id, action_type, contact_id) VALUES(?, ?, ?)");
    notify.bind(1, ownerId).bind(2, std::string(createProxyKeyAction)).bind(3, contactId).run();
}

void ProxyKeyRequests::activateInvitations(StorageConnection& c, long long userId)
{
    const auto user = StoreRows::readUser(c, "WHERE id = ?", nullptr, userId);
    if (!user)
        return;
    StorageStatement owners(c, "SELECT owner_id FROM invitations WHERE email = ?");
    owners.bind(1, user->email);
    // An invitation to the user's own address is skipped, so no one is asked to create a proxy key
    // for themselves.
    for (long long owner : StoreRows::integerColumn(owners))
        if (owner != userId)
            request(c, owner, userId);
    // The invitations are removed only after every owner has been handled, so each invitation is
    // acted on once.
    StorageStatement del(c, "DELETE FROM invitations WHERE email = ?");
    del.bind(1, user->email).run();
}
