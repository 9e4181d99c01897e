/*
 * Keeps files by guid with their grants (permissions rows) and decides which decision about an
 * address wins. Grants and revocations carry a decided time in milliseconds that the caller may
 * supply. grant and revoke skip any address whose stored decision is later, so queued changes from
 * several devices can arrive in any order. grant also asks the owner for a re-encryption key
 * through ProxyKeyRequests or records an invitation. permissions joins the access log to report
 * each grantee's last opening.
 */
#include "keyserver/storage/FileStore.h"

#include "keyserver/storage/AccessLogStore.h"
#include "keyserver/storage/ProxyKeyRequests.h"
#include "keyserver/storage/StoreRows.h"

#include <algorithm>

FileStore::FileStore(StoreCore& storeCore)
    : StoreArea(storeCore)
{
}

FileStore::Registration FileStore::registerFile(const FileRecord& file)
{
    return inTransaction([&](StorageConnection& c) {
        auto outcome = Registration::Created;
        struct Held {
            long long id, ownerId;
            bool proved;
        };
        const auto held = [&] {
            StorageStatement existing(c, "SELECT id, owner_id, proved FROM files WHERE guid = ?");
            existing.bind(1, file.guid);
            return existing.firstRow([](const StorageStatement& row) {
                return Held{row.integer(0), row.integer(1), row.integer(2) != 0};
            });
        }();
        // The same owner again keeps the row. A different owner displaces it only when this
        // registration is proved and the held one is not; other cases return OwnedByOther.
        if (held) {
            if (held->ownerId == file.ownerId) {
                // A later proved registration by the same owner upgrades the flag; an unproved one
                // never clears it.
                if (file.proved && !held->proved) {
                    StorageStatement mark(c, "UPDATE files SET proved = 1 WHERE id = ?");
                    mark.bind(1, held->id).run();
                }
                return Registration::AlreadyOwned;
            }
            if (!file.proved || held->proved)
                return Registration::OwnedByOther;
            // The grants and the access log go with the row (ON DELETE CASCADE).
            StorageStatement displace(c, "DELETE FROM files WHERE id = ?");
            displace.bind(1, held->id).run();
            outcome = Registration::Replaced;
        }
        StorageStatement insert(
            c, "INSERT INTO files(guid, owner_id, name, path, key_hash, digest, proved) VALUES(?,?,?,?,?,?,?)");
        insert.bind(1, file.guid)
            .bind(2, file.ownerId)
            .bind(3, file.name)
            .bind(4, file.path)
            .bind(5, file.keyHash)
            .bind(6, file.digest)
            .bind(7, static_cast<long long>(file.proved ? 1 : 0));
        insert.run();
        return outcome;
    });
}

std::optional<FileRecord> FileStore::fileByGuid(const std::string& guid)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(
        c, "SELECT id, guid, owner_id, name, path, key_hash, digest, created, proved FROM files WHERE guid = ?");
    s.bind(1, guid);
    return s.firstRow(StoreRows::fileFrom);
}

bool FileStore::isPermitted(long long fileId, const std::string& email)
{
    return access(fileId, email) == Access::Granted;
}

FileStore::Access FileStore::access(long long fileId, const std::string& email)
{
    auto lease = pool.acquire();
    StorageStatement s(*lease, "SELECT revoked IS NOT NULL, expires FROM permissions WHERE file_id = ? AND email = ?");
    s.bind(1, fileId).bind(2, email);
    if (!s.step())
        return Access::None;
    // Revocation is checked before expiry. revoke leaves a row even for an address that never had
    // a grant, so that address reads Revoked, not None.
    if (s.integer(0) != 0)
        return Access::Revoked;
    const auto expires = s.optionalInteger(1);
    // An expiry equal to now already counts as expired; a NULL expiry never does.
    return expires && *expires <= now() ? Access::Expired : Access::Granted;
}

std::optional<long long> FileStore::lastDecision(StorageConnection& c, long long fileId, const std::string& email,
                                                 bool& granted)
{
    StorageStatement last(c, "SELECT decided, revoked IS NULL FROM permissions WHERE file_id = ? AND email = ?");
    if (!last.bind(1, fileId).bind(2, email).step())
        return std::nullopt;
    granted = last.integer(1) != 0;
    // granted is set only when a row exists. A row with decided NULL returns nullopt, so the
    // change applies.
    return last.isNull(0) ? std::nullopt : std::optional<long long>(last.integer(0));
}

std::vector<std::string> FileStore::grant(const FileRecord& file, const std::vector<std::string>& emails,
                                          const std::string& notes, std::optional<long long> expires,
                                          std::optional<long long> decided, std::vector<std::string>* superseded)
{
    const long long decidedAt = decided.value_or(nowMilliseconds());
    return inTransaction([&](StorageConnection& c) {
        std::vector<std::string> added;
        if (superseded)
            superseded->clear();
        for (const auto& email : emails) {
            bool granted = false;
            const auto last = lastDecision(c, file.id, email, granted);
            // Only a strictly later decision wins, so an equal time applies. Example: a revocation
            // decided at 1000 is stored, then a grant decided at 900 arrives; 1000 > 900, so the
            // address is skipped and listed in superseded.
            if (last && *last > decidedAt) {
                // A later revocation stands; a later grant is in force already and keeps its
                // own message and expiry.
                if (!granted && superseded)
                    superseded->push_back(email);
                continue;
            }
            // Collects addresses with no grant in force (no row, or revoked), once each even if
            // listed twice. Addresses already granted still get their notes and expiry replaced
            // below.
            if (!granted && std::find(added.begin(), added.end(), email) == added.end())
                added.push_back(email);
            // A grant after a revocation starts afresh: granted now, with the expiry given now.
            StorageStatement permission(
                c,
                "INSERT INTO permissions(file_id, email, notes, expires, decided) VALUES(?, ?, ?, ?, ?) "
                "ON CONFLICT(file_id, email) DO UPDATE SET notes = excluded.notes, expires = excluded.expires, "
                "created = CASE WHEN permissions.revoked IS NULL THEN permissions.created ELSE excluded.created END, "
                "revoked = NULL, decided = excluded.decided");
            permission.bind(1, file.id).bind(2, email).bind(3, notes).bind(4, expires).bind(5, decidedAt).run();

            const auto recipient = StoreRows::readUser(c, "WHERE email = ? AND verified = 1", &email, 0);
            if (recipient && recipient->id == file.ownerId)
                continue; // the owner opens the file without the server
            // A verified grantee with a public key gets a re-encryption key request to the owner.
            // Any other address gets an invitation row, one per owner and address because of ON
            // CONFLICT DO NOTHING.
            if (recipient && recipient->verified && recipient->mainPublicKey) {
                ProxyKeyRequests::request(c, file.ownerId, recipient->id);
            } else {
                StorageStatement invite(c,
                                        "INSERT INTO invitations(owner_id, email) VALUES(?, ?) ON CONFLICT DO NOTHING");
                invite.bind(1, file.ownerId).bind(2, email).run();
            }
        }
        return added;
    });
}

std::vector<PermissionRecord> FileStore::permissions(long long fileId)
{
    auto lease = pool.acquire();
    StorageStatement s(*lease,
                       "SELECT p.email, p.notes, p.created, p.expires, "
                       "(SELECT max(a.attempted) FROM access_log a WHERE a.file_id = p.file_id AND a.email = p.email "
                       "AND a.outcome = ?2) "
                       "FROM permissions p WHERE p.file_id = ?1 AND p.revoked IS NULL ORDER BY p.id");
    // ?2 is the outcome of an answered re-encryption, so the fifth column is the last time the
    // grantee opened the file, NULL if never. Revoked rows are left out; expired ones are listed.
    s.bind(1, fileId).bind(2, std::string(AccessLogStore::accessOpened));
    return s.rows([](const StorageStatement& row) {
        return PermissionRecord{row.text(0), row.text(1), row.text(2), row.optionalInteger(3), row.optionalInteger(4)};
    });
}

std::vector<std::string> FileStore::revoke(long long fileId, const std::vector<std::string>& emails,
                                           std::optional<long long> decided, std::vector<std::string>* superseded)
{
    const long long revokedAt = now();
    const long long decidedAt = decided.value_or(nowMilliseconds());
    return inTransaction([&](StorageConnection& c) {
        std::vector<std::string> revoked;
        if (superseded)
            superseded->clear();
        for (const auto& email : emails) {
            bool granted = false;
            const auto last = lastDecision(c, fileId, email, granted);
            if (last && *last > decidedAt) {
                // A later grant stands; a later revocation has revoked it already.
                if (granted && superseded)
                    superseded->push_back(email);
                continue;
            }
            // An address without a grant keeps the revocation's time too, so that an older grant
            // still waiting in another device's queue does not undo it.
            StorageStatement s(c,
                               "INSERT INTO permissions(file_id, email, revoked, decided) VALUES(?, ?, ?, ?) "
                               "ON CONFLICT(file_id, email) DO UPDATE SET "
                               "revoked = coalesce(permissions.revoked, excluded.revoked), decided = excluded.decided");
            s.bind(1, fileId).bind(2, email).bind(3, revokedAt).bind(4, decidedAt).run();
            // Only addresses that had a grant in force are reported.
            if (granted && std::find(revoked.begin(), revoked.end(), email) == revoked.end())
                revoked.push_back(email);
        }
        return revoked;
    });
}
