/*
 * Keeps account rows and everything tied to them; each method either leases one pooled connection
 * or runs all its statements in one inTransaction call. Sign-ups enter through createUser, and
 * verifyUser decides which sign-up holds an address and removes its rivals. Key changes go through
 * updateKeyMaterial, which writes the old values to key_history with saveKeyHistory before
 * applyKeyMaterial changes them. restoreKeyHistory feeds a history entry back through that same
 * path. Device tokens and API keys are separate tables, checked against an idle period on use and
 * pruned by removeExpired.
 */
#include "keyserver/storage/AccountStore.h"

#include "keyserver/storage/ProxyKeyRequests.h"
#include "keyserver/storage/StoreRows.h"

#include <algorithm>
#include <stdexcept>

AccountStore::AccountStore(StoreCore& storeCore)
    : StoreArea(storeCore)
{
}

std::optional<long long> AccountStore::createUser(const UserRecord& user)
{
    const long long signedUp = now();
    return inTransaction([&](StorageConnection& c) -> std::optional<long long> {
        // Only a verified holder blocks the address; waiting sign-ups never do, so this checks
        // verified = 1 alone.
        StorageStatement exists(c, "SELECT 1 FROM users WHERE email = ? AND verified = 1");
        exists.bind(1, user.email);
        if (exists.step())
            return std::nullopt;
        // A sign-up that arrives verified takes the address outright, so every waiting sign-up for
        // it is dropped in the same transaction.
        if (user.verified) {
            StorageStatement others(c, "DELETE FROM users WHERE email = ? AND verified = 0");
            others.bind(1, user.email).run();
        } else {
            // Room for this sign-up: the oldest waiting ones give way.
            StorageStatement oldest(
                c,
                "DELETE FROM users WHERE email = ?1 AND verified = 0 AND id NOT IN "
                "(SELECT id FROM users WHERE email = ?1 AND verified = 0 ORDER BY id DESC LIMIT ?2)");
            // Keeps the newest pendingSignUpsPerAddress - 1 (4) waiting rows. With 5 waiting, ids
            // 11 to 15, id 11 goes and the insert below brings the count back to 5.
            oldest.bind(1, user.email).bind(2, static_cast<long long>(pendingSignUpsPerAddress - 1)).run();
        }
        StorageStatement insert(c,
                                "INSERT INTO users(email, first_name, last_name, verified, password_verifier, "
                                "password_salt, password_iterations, salt, seed, master_key, main_public_key, "
                                "signed_up) VALUES(?,?,?,?,?,?,?,?,?,?,?,?) RETURNING id");
        insert.bind(1, user.email)
            .bind(2, user.firstName)
            .bind(3, user.lastName)
            .bind(4, static_cast<long long>(user.verified));
        // Fills parameters 5 to 11 with the verifier and key columns, which is why signed_up is
        // bound at 12.
        StoreRows::bindCredentials(insert, 5, user);
        insert.bind(12, signedUp);
        // RETURNING id should yield one row; without it there is no id to hand back, so this
        // throws instead of returning.
        if (!insert.step())
            throw std::runtime_error("the new account got no id");
        const long long id = insert.integer(0);
        // Invitations wait until the account is both verified and has a public key; verifyUser and
        // applyKeyMaterial make the same call when the second of the two arrives.
        if (user.verified && user.mainPublicKey)
            ProxyKeyRequests::activateInvitations(c, id);
        return id;
    });
}

std::optional<UserRecord> AccountStore::userByEmail(const std::string& email)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // Ordering by verified DESC, then id DESC, puts the verified row first when there is one, and
    // otherwise the newest waiting sign-up.
    return StoreRows::readUser(c, "WHERE email = ? ORDER BY verified DESC, id DESC LIMIT 1", &email, 0);
}

std::optional<UserRecord> AccountStore::verifiedUserByEmail(const std::string& email)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    return StoreRows::readUser(c, "WHERE email = ? AND verified = 1", &email, 0);
}

std::vector<UserRecord> AccountStore::pendingUsersByEmail(const std::string& email)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    return StoreRows::readUsers(c, "WHERE email = ? AND verified = 0 ORDER BY id DESC", email);
}

std::optional<UserRecord> AccountStore::userById(long long id)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    return StoreRows::readUser(c, "WHERE id = ?", nullptr, id);
}

bool AccountStore::verifyUser(long long id)
{
    // The holder check, the deletes and the update run together in one transaction.
    return inTransaction([&](StorageConnection& c) {
        auto user = StoreRows::readUser(c, "WHERE id = ?", nullptr, id);
        if (!user)
            return false;
        // Verifying an account twice reports true again without writing anything.
        if (user->verified)
            return true;
        StorageStatement holder(c, "SELECT 1 FROM users WHERE email = ? AND verified = 1");
        holder.bind(1, user->email);
        // Another sign-up already won the address; this one stays unverified until removeExpired
        // drops it.
        if (holder.step())
            return false;
        StorageStatement others(c, "DELETE FROM users WHERE email = ? AND verified = 0 AND id <> ?");
        others.bind(1, user->email).bind(2, id).run();
        StorageStatement s(c, "UPDATE users SET verified = 1 WHERE id = ?");
        s.bind(1, id).run();
        // The address now has an account, so the invitation-sent rows that claimInvitation checks
        // for it are cleared.
        StorageStatement invited(c, "DELETE FROM invitations_sent WHERE email = ?");
        invited.bind(1, user->email).run();
        if (user->mainPublicKey)
            ProxyKeyRequests::activateInvitations(c, id);
        return true;
    });
}

bool AccountStore::verifyUserByEmail(const std::string& email)
{
    // Two separate reads come first, then verifyUser's own transaction; its holder check still
    // refuses if another account was verified in between.
    if (verifiedUserByEmail(email))
        return true;
    const auto pending = pendingUsersByEmail(email);
    // Several waiting sign-ups are ambiguous: with two pending, size is 2 and nothing is verified.
    return pending.size() == 1 && verifyUser(pending.front().id);
}

void AccountStore::addVerificationToken(long long userId, const std::string& tokenHash)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "INSERT INTO verification_tokens(token_hash, user_id) VALUES(?, ?)");
    // Only the token's hash is stored, as a blob, and lookups pass the hash as well.
    s.bindBlob(1, tokenHash).bind(2, userId).run();
}

std::optional<UserRecord> AccountStore::userByVerificationToken(const std::string& tokenHash, long long signedUpSince)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // The join drops tokens whose account is gone or signed up before signedUpSince, so a token's
    // age is judged by its account's signed_up.
    StorageStatement s(c,
                       "SELECT t.user_id FROM verification_tokens t JOIN users u ON u.id = t.user_id "
                       "WHERE t.token_hash = ? AND u.signed_up >= ?");
    s.bindBlob(1, tokenHash).bind(2, signedUpSince);
    if (!s.step())
        return std::nullopt;
    return StoreRows::readUser(c, "WHERE id = ?", nullptr, s.integer(0));
}

bool AccountStore::useVerificationToken(const std::string& tokenHash, long long userId)
{
    {
        // The inner block returns the lease before verifyUser opens its transaction. Deleting
        // first makes a token work once: a second use finds no row and gets false. The token is
        // gone even when verifyUser then refuses.
        auto lease = pool.acquire();
        StorageStatement del(*lease, "DELETE FROM verification_tokens WHERE token_hash = ? AND user_id = ?");
        if (del.bindBlob(1, tokenHash).bind(2, userId).run() == 0)
            return false;
    }
    return verifyUser(userId);
}

void AccountStore::removeExpired(long long unverifiedMaxAgeSeconds, long long apiKeyIdleSeconds)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // One time serves all three cutoffs. With unverifiedMaxAgeSeconds 604800, rows that signed up
    // more than seven days before t are removed.
    const long long t = now();
    StorageStatement users(c, "DELETE FROM users WHERE verified = 0 AND signed_up < ?");
    users.bind(1, t - unverifiedMaxAgeSeconds).run();
    StorageStatement keys(c, "DELETE FROM api_keys WHERE last_used < ?");
    keys.bind(1, t - apiKeyIdleSeconds).run();
    // Device tokens use the API-key idle period too.
    StorageStatement devices(c, "DELETE FROM device_tokens WHERE last_used < ?");
    devices.bind(1, t - apiKeyIdleSeconds).run();
}

void AccountStore::saveKeyHistory(StorageConnection& c, const UserRecord& user)
{
    StorageStatement s(c,
                       "INSERT INTO key_history(user_id, password_verifier, password_salt, password_iterations, salt, "
                       "seed, master_key, main_public_key) VALUES(?,?,?,?,?,?,?,?)");
    s.bind(1, user.id);
    // Credentials fill parameters 2 to 8, after the user id.
    StoreRows::bindCredentials(s, 2, user);
    s.run();
}

void AccountStore::applyKeyMaterial(StorageConnection& c, const UserRecord& before, const KeyMaterialUpdate& update)
{
    const long long userId = before.id;
    // coalesce keeps the stored column wherever the bound value is NULL, so one update may change
    // any subset of the four fields.
    StorageStatement s(c,
                       "UPDATE users SET salt = coalesce(?, salt), seed = coalesce(?, seed), "
                       "master_key = coalesce(?, master_key), main_public_key = coalesce(?, main_public_key) "
                       "WHERE id = ?");
    s.bind(1, update.salt).bind(2, update.seed).bind(3, update.masterKey).bind(4, update.mainPublicKey).bind(5, userId);
    s.run();
    // Only a public key that differs from the current one triggers what follows; sending the same
    // key again changes nothing more.
    if (update.mainPublicKey && update.mainPublicKey != before.mainPublicKey) {
        if (before.mainPublicKey) {
            // Keys made for the old public key would re-encrypt to a key nobody holds any
            // more: drop them and ask every owner who shares with this user for new ones.
            StorageStatement owners(c, "SELECT owner_id FROM contacts WHERE recipient_id = ?");
            owners.bind(1, userId);
            // The owner ids are read out in full before the keys are cleared and the requests
            // written.
            const std::vector<long long> ownerIds = StoreRows::integerColumn(owners);
            StorageStatement clear(c, "UPDATE contacts SET proxy_key = NULL WHERE recipient_id = ?");
            clear.bind(1, userId).run();
            for (long long owner : ownerIds)
                ProxyKeyRequests::request(c, owner, userId);
        }
        // Covers a public key that arrives or changes after verification; the verified-first order
        // is handled in verifyUser.
        if (before.verified)
            ProxyKeyRequests::activateInvitations(c, userId);
    }
}

void AccountStore::updateKeyMaterial(long long userId, const KeyMaterialUpdate& update,
                                     const std::optional<Verifier>& verifier, const std::string& keptKeyHash)
{
    inTransaction([&](StorageConnection& c) {
        const auto before = StoreRows::readUser(c, "WHERE id = ?", nullptr, userId);
        // An unknown id changes nothing and reports nothing.
        if (!before)
            return;
        // The history row must be written from `before`, ahead of the update, or it would record
        // the new values.
        saveKeyHistory(c, *before);
        applyKeyMaterial(c, *before, update);
        if (verifier) {
            StorageStatement s(c,
                               "UPDATE users SET password_verifier = ?, password_salt = ?, password_iterations = ? "
                               "WHERE id = ?");
            s.bindBlob(1, verifier->hash)
                .bindBlob(2, verifier->salt)
                .bind(3, static_cast<long long>(verifier->iterations));
            s.bind(4, userId).run();
        }
        // Revokes every other API key of the account; the caller's own key survives only when its
        // hash is passed as keptKeyHash.
        StorageStatement revoke(c, "DELETE FROM api_keys WHERE user_id = ? AND key_hash <> ?");
        revoke.bind(1, userId).bindBlob(2, keptKeyHash).run();
    });
}

std::vector<KeyHistoryRecord> AccountStore::keyHistory(long long userId)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(
        c,
        "SELECT id, user_id, replaced, password_verifier, password_salt, password_iterations, salt, seed, "
        "master_key, main_public_key FROM key_history WHERE user_id = ? ORDER BY id DESC");
    s.bind(1, userId);
    std::vector<KeyHistoryRecord> out;
    while (s.step()) {
        KeyHistoryRecord h;
        h.id = s.integer(0);
        h.userId = s.integer(1);
        h.replaced = s.text(2);
        // Credential columns start at result column 3, after id, user_id and replaced.
        StoreRows::readCredentials(s, 3, h);
        out.push_back(std::move(h));
    }
    return out;
}

bool AccountStore::restoreKeyHistory(long long userId, long long historyId)
{
    std::optional<KeyHistoryRecord> entry;
    // Only this account's history is searched, so an entry id that belongs to another account
    // gives false.
    for (auto& h : keyHistory(userId))
        if (h.id == historyId)
            entry = std::move(h);
    if (!entry)
        return false;
    KeyMaterialUpdate update;
    update.salt = entry->salt;
    update.seed = entry->seed;
    update.masterKey = entry->masterKey;
    update.mainPublicKey = entry->mainPublicKey;
    // Goes through updateKeyMaterial, so the values being replaced are saved to history first, and
    // keptKeyHash is not passed. The stored verifier is put back too, so the password in force
    // when the entry was saved works again.
    updateKeyMaterial(userId, update,
                      Verifier{entry->passwordVerifier, entry->passwordSalt, entry->passwordIterations});
    return true;
}

void AccountStore::addDeviceToken(long long userId, const std::string& tokenHash)
{
    const long long t = now();
    inTransaction([&](StorageConnection& c) {
        StorageStatement insert(c, "INSERT INTO device_tokens(user_id, token_hash, last_used) VALUES(?, ?, ?)");
        insert.bind(1, userId).bindBlob(2, tokenHash).bind(3, t).run();
        // Keeps the devicesPerAccount (20) most recently used tokens. The new token has last_used
        // = t and stays, so a 21st device pushes out the one used longest ago.
        StorageStatement trim(c,
                              "DELETE FROM device_tokens WHERE user_id = ?1 AND id NOT IN "
                              "(SELECT id FROM device_tokens WHERE user_id = ?1 ORDER BY last_used DESC, id DESC "
                              "LIMIT ?2)");
        trim.bind(1, userId).bind(2, static_cast<long long>(devicesPerAccount)).run();
        return true;
    });
}

bool AccountStore::useDeviceToken(const std::string& email, const std::string& tokenHash, long long idleSeconds)
{
    auto lease = pool.acquire();
    StorageStatement s(*lease,
                       "UPDATE device_tokens SET last_used = ?1 WHERE token_hash = ?2 AND last_used >= ?3 "
                       "AND user_id IN (SELECT id FROM users WHERE email = ?4 AND verified = 1)");
    const long long t = now();
    // A token idle past the cutoff, or one for an address with no verified account, matches no row
    // and gives false. It is not deleted here; removeExpired removes it later.
    return s.bind(1, t).bindBlob(2, tokenHash).bind(3, t - idleSeconds).bind(4, email).run() > 0;
}

void AccountStore::addApiKey(long long userId, const std::string& keyHash)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement insert(c, "INSERT INTO api_keys(user_id, key_hash, last_used) VALUES(?, ?, ?)");
    insert.bind(1, userId).bindBlob(2, keyHash).bind(3, now()).run();
}

std::optional<UserRecord> AccountStore::userByApiKeyHash(const std::string& keyHash, long long idleSeconds)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "SELECT user_id, last_used FROM api_keys WHERE key_hash = ?");
    s.bindBlob(1, keyHash);
    if (!s.step())
        return std::nullopt;
    const long long userId = s.integer(0);
    const long long lastUsed = s.integer(1);
    const long long t = now();
    // A key idle past the limit is deleted on sight instead of waiting for removeExpired.
    if (t - lastUsed > idleSeconds) {
        StorageStatement del(c, "DELETE FROM api_keys WHERE key_hash = ?");
        del.bindBlob(1, keyHash).run();
        return std::nullopt;
    }
    // A write on every request would cost the busiest routes a database write: the time of
    // use is kept to a hundredth of the idle period, at most a minute off.
    if (t - lastUsed > std::min<long long>(60, idleSeconds / 100)) {
        StorageStatement touch(c, "UPDATE api_keys SET last_used = ? WHERE key_hash = ?");
        touch.bind(1, t).bindBlob(2, keyHash).run();
    }
    return StoreRows::readUser(c, "WHERE id = ?", nullptr, userId);
}

bool AccountStore::removeApiKey(const std::string& keyHash)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement del(c, "DELETE FROM api_keys WHERE key_hash = ?");
    return del.bindBlob(1, keyHash).run() > 0;
}

int AccountStore::removeApiKeys(long long userId)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement del(c, "DELETE FROM api_keys WHERE user_id = ?");
    return static_cast<int>(del.bind(1, userId).run());
}

int AccountStore::apiKeyCount(long long userId)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "SELECT count(*) FROM api_keys WHERE user_id = ?");
    s.bind(1, userId).step();
    return static_cast<int>(s.integer(0));
}
