#pragma once

#include "keyserver/storage/StorageConnection.h"

// The requests to an owner for the re-encryption key of a recipient: a contact and, while it
// has no key, one open "create proxy key" notification. Both run inside the caller's
// transaction (a grant, a verification, a change of public key).
namespace ProxyKeyRequests {
// Makes sure owner has a contact for recipient and, while it has no re-encryption key, one
// open "create proxy key" notification for it.
void request(StorageConnection& c, long long ownerId, long long recipientId);
// Turns the invitations of a verified account with a public key into requests to the
// inviting owners.
void activateInvitations(StorageConnection& c, long long userId);
} // namespace ProxyKeyRequests
