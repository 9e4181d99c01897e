/*
 * Keeps the key server's data in SQLite or PostgreSQL through a pool of connections. That covers
 * accounts and their key material, verification and device tokens, API keys and a mail outbox. It
 * also covers registered files with their grants and access log, and the contacts, invitations and
 * notifications that ask an owner for a re-encryption key. The constructor brings the schema to
 * schemaVersion before anything else can run. Public methods lease connections as they need them;
 * those making several dependent changes go through inTransaction, which retries on a
 * StorageConflict, and the private helpers that take a StorageConnection work inside such a
 * transaction. Times come from a replaceable clock in seconds, while grant and revocation
 * decisions are ordered in milliseconds.
 */
#include "keyserver/KeyStore.h"

#include "text/EmailAddress.h"
#include "keyserver/PostgresSchema.h"
#include "keyserver/SqliteConnection.h"
#include "keyserver/StorageStatement.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <ctime>
#include <stdexcept>

namespace {
// Version 1 is written in SQLite's dialect; PostgreSQL gets its tables from PostgresSchema
// instead. Dates are ISO-8601 UTC text, and NOCASE makes addresses compare without regard to ASCII
// case. Grants and invitations name an address rather than a user, so an address can be granted a
// file before it has an account. Deleting a user cascades to its tokens, keys, files, contacts,
// notifications and invitations.
const char* const schemaV1 = R"SQL(
CREATE TABLE users(
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  password_verifier BLOB NOT NULL,
  password_salt BLOB NOT NULL,
  password_iterations INTEGER NOT NULL,
  salt TEXT, seed TEXT, master_key TEXT, main_public_key TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE TABLE verification_tokens(
  token_hash BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE);
CREATE TABLE api_keys(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key_hash BLOB NOT NULL UNIQUE,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX api_keys_user ON api_keys(user_id);
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  guid TEXT NOT NULL UNIQUE,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL, path TEXT NOT NULL, key_hash TEXT NOT NULL, digest TEXT NOT NULL,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE TABLE permissions(
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  notes TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  UNIQUE(file_id, email));
CREATE TABLE contacts(
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  recipient_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  proxy_key TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  UNIQUE(owner_id, recipient_id));
CREATE TABLE notifications(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  action_type TEXT NOT NULL,
  contact_id INTEGER NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
  is_done INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX notifications_user ON notifications(user_id, is_done);
CREATE TABLE invitations(
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  UNIQUE(owner_id, email));
CREATE INDEX invitations_email ON invitations(email);
)SQL";

// Version 2: an address no longer belongs to the first sign-up (only verified accounts are
// unique), API keys expire after a time without use instead of by count, earlier key material
// is kept, and e-mail waits in an outbox. The users table is rebuilt to drop its UNIQUE
// constraint (run with foreign keys off, so nothing cascades).
const char* const schemaV2 = R"SQL(
CREATE TABLE users_v2(
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL COLLATE NOCASE,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  password_verifier BLOB NOT NULL,
  password_salt BLOB NOT NULL,
  password_iterations INTEGER NOT NULL,
  salt TEXT, seed TEXT, master_key TEXT, main_public_key TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  signed_up INTEGER NOT NULL DEFAULT 0);
INSERT INTO users_v2(id, email, first_name, last_name, verified, password_verifier, password_salt,
                     password_iterations, salt, seed, master_key, main_public_key, created, signed_up)
  SELECT id, email, first_name, last_name, verified, password_verifier, password_salt, password_iterations,
         salt, seed, master_key, main_public_key, created, coalesce(CAST(strftime('%s', created) AS INTEGER), 0)
  FROM users;
DROP TABLE users;
ALTER TABLE users_v2 RENAME TO users;
CREATE UNIQUE INDEX users_verified_email ON users(email) WHERE verified = 1;
CREATE INDEX users_email ON users(email);
ALTER TABLE api_keys ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0;
UPDATE api_keys SET last_used = coalesce(CAST(strftime('%s', created) AS INTEGER), 0);
CREATE TABLE key_history(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  password_verifier BLOB NOT NULL,
  password_salt BLOB NOT NULL,
  password_iterations INTEGER NOT NULL,
  salt TEXT, seed TEXT, master_key TEXT, main_public_key TEXT,
  replaced TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX key_history_user ON key_history(user_id);
CREATE TABLE mail_outbox(
  id INTEGER PRIMARY KEY,
  recipient TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt INTEGER NOT NULL,
  last_error TEXT,
  state TEXT NOT NULL DEFAULT 'waiting',
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX mail_outbox_due ON mail_outbox(state, next_attempt);
)SQL";

// Version 3: grants may expire and be revoked by the owner (the row stays, so a refusal can
// say why), and every re-encryption asked for a file is logged with its outcome.
const char* const schemaV3 = R"SQL(
ALTER TABLE permissions ADD COLUMN expires INTEGER;
ALTER TABLE permissions ADD COLUMN revoked INTEGER;
CREATE TABLE access_log(
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  attempted INTEGER NOT NULL,
  outcome TEXT NOT NULL);
CREATE INDEX access_log_file ON access_log(file_id, id);
CREATE INDEX access_log_opened ON access_log(file_id, email, outcome);
)SQL";

// Version 4: a requester's repeated attempts with the same outcome are counted in one row of
// the access log (from its first to its latest attempt) instead of a row each; the invitation
// mails sent, kept until their address signs up (one per address, a daily limit per owner);
// the devices that signed in to an account before (their password budget is their own).
const char* const schemaV4 = R"SQL(
ALTER TABLE access_log ADD COLUMN first_attempted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE access_log ADD COLUMN attempts INTEGER NOT NULL DEFAULT 1;
UPDATE access_log SET first_attempted = attempted;
CREATE INDEX access_log_recent ON access_log(file_id, attempted, id);
CREATE INDEX access_log_requester ON access_log(file_id, email, id);
CREATE TABLE invitations_sent(
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  sent INTEGER NOT NULL);
CREATE INDEX invitations_sent_email ON invitations_sent(email);
CREATE INDEX invitations_sent_owner ON invitations_sent(owner_id, sent);
CREATE TABLE device_tokens(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_hash BLOB NOT NULL UNIQUE,
  last_used INTEGER NOT NULL);
CREATE INDEX device_tokens_user ON device_tokens(user_id, last_used);
)SQL";

// Version 5: the time (milliseconds since the epoch, the owner's clock) of the latest grant or
// revocation applied for a file and address; an older one arriving later from a device's
// queue is not applied over it.
const char* const schemaV5 = R"SQL(
ALTER TABLE permissions ADD COLUMN decided INTEGER;
)SQL";

// Version 6: whether a file was registered with a proof that its owner made its capsule.
const char* const schemaV6 = R"SQL(
ALTER TABLE files ADD COLUMN proved INTEGER NOT NULL DEFAULT 0;
)SQL";

// The trailing space lets readUser append its WHERE clause directly. The column order is the one
// userFrom reads, with the credentials starting at column 5.
const char* const userColumns = "SELECT id, email, first_name, last_name, verified, password_verifier, password_salt, "
                                "password_iterations, salt, seed, master_key, main_public_key FROM users ";

// The action_type of a request for a re-encryption key. requestProxyKey both writes it and looks
// up open requests by this text, so rows written with any other text would no longer be found.
const char* const createProxyKeyAction = "create proxy key";

// The password verifier and key material, bound from parameter `first` on in the order the
// tables keep them: verifier, its salt, its rounds, salt, seed, master key, public key.
template <typename Record> void bindCredentials(StorageStatement& s, int first, const Record& r)
{
    // createUser binds these from parameter 5, after the e-mail address, the names and the
    // verified flag; saveKeyHistory binds them from 2, after user_id.
    s.bindBlob(first, r.passwordVerifier)
        .bindBlob(first + 1, r.passwordSalt)
        .bind(first + 2, static_cast<long long>(r.passwordIterations))
        .bind(first + 3, r.salt)
        .bind(first + 4, r.seed)
        .bind(first + 5, r.masterKey)
        .bind(first + 6, r.mainPublicKey);
}

// The same values read back from column `first` on.
template <typename Record> void readCredentials(const StorageStatement& s, int first, Record& r)
{
    r.passwordVerifier = s.blob(first);
    r.passwordSalt = s.blob(first + 1);
    // The rounds are stored as a 64-bit integer and narrowed back to int here.
    r.passwordIterations = static_cast<int>(s.integer(first + 2));
    r.salt = s.optionalText(first + 3);
    r.seed = s.optionalText(first + 4);
    r.masterKey = s.optionalText(first + 5);
    r.mainPublicKey = s.optionalText(first + 6);
}

// The first column of every row, as integers.
std::vector<long long> integerColumn(StorageStatement& s)
{
    return s.rows([](const StorageStatement& row) { return row.integer(0); });
}

// A row of userColumns.
UserRecord userFrom(const StorageStatement& s)
{
    // The column order follows userColumns; any nonzero verified value reads as true.
    UserRecord u;
    u.id = s.integer(0);
    u.email = s.text(1);
    u.firstName = s.text(2);
    u.lastName = s.text(3);
    u.verified = s.integer(4) != 0;
    readCredentials(s, 5, u);
    return u;
}

// id, guid, owner_id, name, path, key_hash, digest, created, proved of files.
FileRecord fileFrom(const StorageStatement& s)
{
    // The column order is the SELECT in fileByGuid.
    FileRecord f;
    f.id = s.integer(0);
    f.guid = s.text(1);
    f.ownerId = s.integer(2);
    f.name = s.text(3);
    f.path = s.text(4);
    f.keyHash = s.text(5);
    f.digest = s.text(6);
    f.created = s.text(7);
    f.proved = s.integer(8) != 0;
    return f;
}

// A notification with the contact and recipient it is about.
NotificationRecord notificationFrom(const StorageStatement& s)
{
    // The nine columns of the query in notifications(); a recipient without a public key arrives
    // as an empty string through coalesce.
    NotificationRecord n;
    n.id = s.integer(0);
    n.actionType = s.text(1);
    n.done = s.integer(2) != 0;
    n.created = s.text(3);
    n.contactId = s.integer(4);
    n.recipientEmail = s.text(5);
    n.recipientFirstName = s.text(6);
    n.recipientLastName = s.text(7);
    n.recipientPublicKey = s.text(8);
    return n;
}
} // namespace

// The default clock is the system time in whole seconds since the epoch, and setClock can replace
// it. The schema is brought up to date on one leased connection before the constructor returns, so
// any store that constructs is at schemaVersion; a failed migration throws out of the constructor.
KeyStore::KeyStore(const std::string& url, std::size_t connections)
    : pool(url, connections)
    , clock([] { return static_cast<long long>(std::time(nullptr)); })
{
    auto lease = pool.acquire();
    if (pool.engine() == StorageConnection::Engine::Postgres)
        migratePostgres(*lease);
    else
        migrateSqlite(*lease);
}

void KeyStore::migrateSqlite(StorageConnection& c)
{
    long long current = 0;
    {
        // user_version is 0 in a new file, so a new database runs every step from version 1.
        StorageStatement version(c, "PRAGMA user_version");
        version.step();
        current = version.integer(0);
    }
    if (current == schemaVersion)
        return;
    // A file from a newer schema is refused rather than opened with tables this code does not
    // know.
    if (current > schemaVersion)
        throw std::runtime_error("the database was written by a newer key server (schema version " +
                                 std::to_string(current) + ")");
    // Rebuilding a table that others reference needs foreign keys off (outside the transaction).
    c.execute("PRAGMA foreign_keys = OFF");
    try {
        // All steps run in one transaction. An upgrade from version 3, for instance, runs version
        // 4 with the address canonicalization, then versions 5 and 6. Either all of it commits
        // together with the new user_version, or none of it does.
        c.begin();
        if (current < 1)
            c.execute(schemaV1);
        if (current < 2)
            c.execute(schemaV2);
        if (current < 3)
            c.execute(schemaV3);
        if (current < 4) {
            c.execute(schemaV4);
            canonicalizeAddresses(c);
        }
        if (current < 5)
            c.execute(schemaV5);
        if (current < 6)
            c.execute(schemaV6);
        {
            // With foreign keys off, nothing checked references during the rebuild, so they are
            // checked once before the commit. Any row returned means a dangling reference, and the
            // whole upgrade is rolled back.
            StorageStatement check(c, "PRAGMA foreign_key_check");
            if (check.step())
                throw std::runtime_error("the database has broken references; it was not upgraded");
        }
        c.execute("PRAGMA user_version = " + std::to_string(schemaVersion));
        c.commit();
    } catch (...) {
        // Foreign keys are switched back on along both paths, since this connection stays in the
        // pool for later work.
        c.rollback();
        c.execute("PRAGMA foreign_keys = ON");
        throw;
    }
    c.execute("PRAGMA foreign_keys = ON");
}

// Addresses stored before version 4 take their canonical form (EmailAddress), the form every
// request is looked up by now. A row whose canonical form another row already holds where
// the two must differ (two verified accounts, two grants of one file, two invitations of one
// owner) keeps its text.
void KeyStore::canonicalizeAddresses(StorageConnection& c)
{
    struct Column {
        const char* table;
        const char* clash; // ?1: the new text, ?2: the row's id
    };
    // Users clash only when both rows are verified, because only verified addresses are unique
    // (users_verified_email). Grants clash within one file and invitations within one owner,
    // matching their UNIQUE constraints. The access log has no clash query, since its rows may
    // share an address.
    const Column columns[] = {
        {"users",
         "SELECT 1 FROM users o JOIN users r ON r.id = ?2 WHERE o.email = ?1 AND o.id <> ?2 "
         "AND o.verified = 1 AND r.verified = 1"},
        {"permissions",
         "SELECT 1 FROM permissions o JOIN permissions r ON r.id = ?2 WHERE o.email = ?1 "
         "AND o.id <> ?2 AND o.file_id = r.file_id"},
        {"invitations",
         "SELECT 1 FROM invitations o JOIN invitations r ON r.id = ?2 WHERE o.email = ?1 "
         "AND o.id <> ?2 AND o.owner_id = r.owner_id"},
        {"access_log", nullptr},
    };
    for (const auto& column : columns) {
        std::vector<std::pair<long long, std::string>> rows;
        {
            // All rows are read before any is changed, so no update runs while the table is still
            // being stepped through.
            StorageStatement all(c, std::string("SELECT id, email FROM ") + column.table);
            while (all.step())
                rows.emplace_back(all.integer(0), all.text(1));
        }
        for (const auto& [id, email] : rows) {
            const std::string canonical = EmailAddress::canonical(email);
            // An address that canonical() cannot read (an empty result) is left alone, and so is
            // one already in canonical form.
            if (canonical.empty() || canonical == email)
                continue;
            // Suppose row 7 holds an address whose canonical form row 3 of the same file already
            // holds. Row 7 then keeps its original text, and both rows stay.
            if (column.clash) {
                StorageStatement clash(c, column.clash);
                if (clash.bind(1, canonical).bind(2, id).step())
                    continue;
            }
            StorageStatement update(c, std::string("UPDATE ") + column.table + " SET email = ?1 WHERE id = ?2");
            update.bind(1, canonical).bind(2, id).run();
        }
    }
}

void KeyStore::migratePostgres(StorageConnection& c)
{
    // Instances starting together upgrade one after the other: the lock is the session's, so
    // the second one's transaction starts after the first one's commit and sees its tables.
    c.execute("SELECT pg_advisory_lock(7452019)");
    try {
        c.begin();
        // A new database has no schema_version table, so it is created inside the transaction.
        // max() over an empty table is NULL, which reads as version 0.
        c.execute("CREATE TABLE IF NOT EXISTS schema_version(version BIGINT NOT NULL)");
        long long current = 0;
        {
            StorageStatement version(c, "SELECT max(version) FROM schema_version");
            if (version.step() && !version.isNull(0))
                current = version.integer(0);
        }
        if (current > schemaVersion)
            throw std::runtime_error("the database was written by a newer key server (schema version " +
                                     std::to_string(current) + ")");
        // Every step newer than the stored version runs, in the order that steps() gives them.
        for (const auto& step : PostgresSchema::steps())
            if (step.version > current)
                c.execute(step.sql);
        // Only data written before version 4 needs canonical addresses; a new database at version
        // 0 has no data yet.
        if (current > 0 && current < 4)
            canonicalizeAddresses(c);
        // schema_version keeps a single row holding the current version.
        if (current < schemaVersion) {
            c.execute("DELETE FROM schema_version");
            StorageStatement record(c, "INSERT INTO schema_version(version) VALUES(?)");
            record.bind(1, static_cast<long long>(schemaVersion)).run();
        }
        c.commit();
    } catch (...) {
        // The lock is released along both paths, because it belongs to the session and would
        // otherwise stay with the pooled connection.
        c.rollback();
        c.execute("SELECT pg_advisory_unlock(7452019)");
        throw;
    }
    c.execute("SELECT pg_advisory_unlock(7452019)");
}

bool KeyStore::healthy()
{
    // An error while leasing or running the query leaves as an exception rather than as false.
    auto lease = pool.acquire();
    StorageStatement s(*lease, "SELECT 1");
    return s.step() && s.integer(0) == 1;
}

void KeyStore::backup(const std::string& destination)
{
    // The engine check must come first, because the cast below assumes a SQLite connection.
    if (pool.engine() != StorageConnection::Engine::Sqlite)
        throw std::runtime_error("the database is PostgreSQL: back it up with its own tools (pg_dump, or "
                                 "pg_basebackup with WAL archiving)");
    auto lease = pool.acquire();
    static_cast<SqliteConnection&>(*lease).database().backupTo(destination);
}

StorageConnection::Engine KeyStore::engine() const
{
    return pool.engine();
}

void KeyStore::setClock(std::function<long long()> c)
{
    // clockSet also makes nowMilliseconds follow the replaced clock, at whole-second precision.
    std::lock_guard<std::mutex> lock(clockMutex);
    clock = std::move(c);
    clockSet = true;
}

long long KeyStore::now() const
{
    // The lock also covers the call, so a clock is never called while another thread is replacing
    // it.
    std::lock_guard<std::mutex> lock(clockMutex);
    return clock();
}

// With a set clock returning 5000, the result is 5000000. Without one, it is the system clock in
// milliseconds.
long long KeyStore::nowMilliseconds() const
{
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        if (clockSet)
            return clock() * 1000;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs work on a freshly leased connection between begin and commit, and returns what work returns
// (nothing when work is void). A StorageConflict rolls back and runs work again, up to 8 times in
// all, sleeping 3, 6, up to 21 milliseconds between attempts; after the eighth it is rethrown. Any
// other exception rolls back and is rethrown at once. Because work may run more than once, its
// effects must stay on the connection. Callers therefore take now() before the lambda, so every
// attempt uses the same time.
template <class Work> auto KeyStore::inTransaction(Work work)
{
    constexpr int attempts = 8;
    for (int attempt = 1;; ++attempt) {
        auto lease = pool.acquire();
        StorageConnection& c = *lease;
        try {
            c.begin();
            if constexpr (std::is_void_v<decltype(work(c))>) {
                work(c);
                c.commit();
                return;
            } else {
                auto result = work(c);
                c.commit();
                return result;
            }
        } catch (const StorageConflict&) {
            c.rollback();
            if (attempt == attempts)
                throw;
        } catch (...) {
            c.rollback();
            throw;
        }
        // Apart a little, so that the transactions that collided do not collide again.
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 3));
    }
}

std::optional<long long> KeyStore::createUser(const UserRecord& user)
{
    // Returns nullopt when a verified account already holds the address. The sign-up time is taken
    // once, outside the transaction, so a retried attempt records the same time.
    const long long signedUp = now();
    return inTransaction([&](StorageConnection& c) -> std::optional<long long> {
        StorageStatement exists(c, "SELECT 1 FROM users WHERE email = ? AND verified = 1");
        exists.bind(1, user.email);
        if (exists.step())
            return std::nullopt;
        if (user.verified) {
            StorageStatement others(c, "DELETE FROM users WHERE email = ? AND verified = 0");
            others.bind(1, user.email).run();
        } else {
            // Room for this sign-up: the oldest waiting ones give way.
            StorageStatement oldest(
                c,
                "DELETE FROM users WHERE email = ?1 AND verified = 0 AND id NOT IN "
                "(SELECT id FROM users WHERE email = ?1 AND verified = 0 ORDER BY id DESC LIMIT ?2)");
            // A waiting sign-up keeps only the newest pendingSignUpsPerAddress - 1 others for its
            // address. With a limit of 3, a fourth sign-up removes the oldest of the three already
            // waiting.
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
        bindCredentials(insert, 5, user);
        insert.bind(12, signedUp);
        if (!insert.step())
            throw std::runtime_error("the new account got no id");
        const long long id = insert.integer(0);
        // A new verified account that already has a public key can receive files at once: the
        // owners who invited its address are asked for re-encryption keys.
        if (user.verified && user.mainPublicKey)
            activateInvitations(c, id);
        return id;
    });
}

// where must hold exactly one placeholder. When text is given it is bound there and number is
// ignored; otherwise number is bound. Only the first matching row is returned, so where also
// decides the order.
std::optional<UserRecord> KeyStore::readUser(StorageConnection& c, const char* where, const std::string* text,
                                             long long number)
{
    StorageStatement s(c, (std::string(userColumns) + where).c_str());
    if (text)
        s.bind(1, *text);
    else
        s.bind(1, number);
    return s.firstRow(userFrom);
}

std::vector<UserRecord> KeyStore::readUsers(StorageConnection& c, const char* where, const std::string& text)
{
    std::vector<UserRecord> users;
    // The ids are collected first, and each user is then read with its own statement; a row that
    // vanishes in between is skipped.
    StorageStatement ids(c, (std::string("SELECT id FROM users ") + where).c_str());
    ids.bind(1, text);
    for (long long id : integerColumn(ids))
        if (auto user = readUser(c, "WHERE id = ?", nullptr, id))
            users.push_back(std::move(*user));
    return users;
}

std::optional<UserRecord> KeyStore::userByEmail(const std::string& email)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // A verified account wins; without one, the newest waiting sign-up is returned.
    return readUser(c, "WHERE email = ? ORDER BY verified DESC, id DESC LIMIT 1", &email, 0);
}

std::optional<UserRecord> KeyStore::verifiedUserByEmail(const std::string& email)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    return readUser(c, "WHERE email = ? AND verified = 1", &email, 0);
}

std::vector<UserRecord> KeyStore::pendingUsersByEmail(const std::string& email)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    return readUsers(c, "WHERE email = ? AND verified = 0 ORDER BY id DESC", email);
}

std::optional<UserRecord> KeyStore::userById(long long id)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    return readUser(c, "WHERE id = ?", nullptr, id);
}

bool KeyStore::verifyUser(long long id)
{
    // Returns true also when the account is already verified. It returns false when the account
    // does not exist or another account holds the address verified. Otherwise the address's other
    // waiting sign-ups are deleted first, so the address ends with a single account. The row is
    // then marked verified, and the address's invitations_sent rows are deleted, which lets the
    // address be invited again and removes those rows from the owners' daily counts.
    return inTransaction([&](StorageConnection& c) {
        auto user = readUser(c, "WHERE id = ?", nullptr, id);
        if (!user)
            return false;
        if (user->verified)
            return true;
        StorageStatement holder(c, "SELECT 1 FROM users WHERE email = ? AND verified = 1");
        holder.bind(1, user->email);
        if (holder.step())
            return false;
        StorageStatement others(c, "DELETE FROM users WHERE email = ? AND verified = 0 AND id <> ?");
        others.bind(1, user->email).bind(2, id).run();
        StorageStatement s(c, "UPDATE users SET verified = 1 WHERE id = ?");
        s.bind(1, id).run();
        StorageStatement invited(c, "DELETE FROM invitations_sent WHERE email = ?");
        invited.bind(1, user->email).run();
        // An account with a public key is connected to its inviting owners now. One without a key
        // is connected when applyKeyMaterial first sets a key.
        if (user->mainPublicKey)
            activateInvitations(c, id);
        return true;
    });
}

// Verifies by address only when that is unambiguous: an already verified account gives true, a
// single waiting sign-up is verified, and none or several give false.
bool KeyStore::verifyUserByEmail(const std::string& email)
{
    if (verifiedUserByEmail(email))
        return true;
    const auto pending = pendingUsersByEmail(email);
    return pending.size() == 1 && verifyUser(pending.front().id);
}

void KeyStore::addVerificationToken(long long userId, const std::string& tokenHash)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "INSERT INTO verification_tokens(token_hash, user_id) VALUES(?, ?)");
    s.bindBlob(1, tokenHash).bind(2, userId).run();
}

// signedUpSince excludes tokens of sign-ups older than the caller's cutoff. With a current time of
// 1000000 and 7 days allowed, the cutoff is 395200, so a token of an expired sign-up not yet
// purged finds nobody.
std::optional<UserRecord> KeyStore::userByVerificationToken(const std::string& tokenHash, long long signedUpSince)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c,
                       "SELECT t.user_id FROM verification_tokens t JOIN users u ON u.id = t.user_id "
                       "WHERE t.token_hash = ? AND u.signed_up >= ?");
    s.bindBlob(1, tokenHash).bind(2, signedUpSince);
    if (!s.step())
        return std::nullopt;
    return readUser(c, "WHERE id = ?", nullptr, s.integer(0));
}

// The token is deleted first, and only together with its own user id, so it works once. It is
// spent even when verifyUser then returns false because another account holds the address
// verified.
bool KeyStore::useVerificationToken(const std::string& tokenHash, long long userId)
{
    {
        auto lease = pool.acquire();
        StorageStatement del(*lease, "DELETE FROM verification_tokens WHERE token_hash = ? AND user_id = ?");
        if (del.bindBlob(1, tokenHash).bind(2, userId).run() == 0)
            return false;
    }
    return verifyUser(userId);
}

void KeyStore::removeExpired(long long unverifiedMaxAgeSeconds, long long apiKeyIdleSeconds)
{
    // These are three separate deletes without a transaction, all cut off from one now(). With t =
    // 10000000 and 7 days, waiting sign-ups whose signed_up is below 9395200 are removed, and
    // their tokens go through the schema's cascade. Device tokens expire after the same idle time
    // as API keys.
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    const long long t = now();
    StorageStatement users(c, "DELETE FROM users WHERE verified = 0 AND signed_up < ?");
    users.bind(1, t - unverifiedMaxAgeSeconds).run();
    StorageStatement keys(c, "DELETE FROM api_keys WHERE last_used < ?");
    keys.bind(1, t - apiKeyIdleSeconds).run();
    StorageStatement devices(c, "DELETE FROM device_tokens WHERE last_used < ?");
    devices.bind(1, t - apiKeyIdleSeconds).run();
}

void KeyStore::saveKeyHistory(StorageConnection& c, const UserRecord& user)
{
    // Snapshots a user's credentials as they were read before a change; replaced takes the insert
    // time by default.
    StorageStatement s(c,
                       "INSERT INTO key_history(user_id, password_verifier, password_salt, password_iterations, salt, "
                       "seed, master_key, main_public_key) VALUES(?,?,?,?,?,?,?,?)");
    s.bind(1, user.id);
    bindCredentials(s, 2, user);
    s.run();
}

void KeyStore::applyKeyMaterial(StorageConnection& c, const UserRecord& before, const KeyMaterialUpdate& update)
{
    const long long userId = before.id;
    // coalesce keeps a column wherever its new value is NULL, so only the fields that are given
    // change.
    StorageStatement s(c,
                       "UPDATE users SET salt = coalesce(?, salt), seed = coalesce(?, seed), "
                       "master_key = coalesce(?, master_key), main_public_key = coalesce(?, main_public_key) "
                       "WHERE id = ?");
    s.bind(1, update.salt).bind(2, update.seed).bind(3, update.masterKey).bind(4, update.mainPublicKey).bind(5, userId);
    s.run();
    // Only a public key that is given and differs from the stored one triggers the rest. An
    // account's first key, where before had none, skips the contact reset and only connects
    // invitations.
    if (update.mainPublicKey && update.mainPublicKey != before.mainPublicKey) {
        if (before.mainPublicKey) {
            // Keys made for the old public key would re-encrypt to a key nobody holds any
            // more: drop them and ask every owner who shares with this user for new ones.
            StorageStatement owners(c, "SELECT owner_id FROM contacts WHERE recipient_id = ?");
            owners.bind(1, userId);
            // The owners are collected before their keys are cleared; each then gets a single open
            // request again through requestProxyKey.
            const std::vector<long long> ownerIds = integerColumn(owners);
            StorageStatement clear(c, "UPDATE contacts SET proxy_key = NULL WHERE recipient_id = ?");
            clear.bind(1, userId).run();
            for (long long owner : ownerIds)
                requestProxyKey(c, owner, userId);
        }
        if (before.verified)
            activateInvitations(c, userId);
    }
}

void KeyStore::updateKeyMaterial(long long userId, const KeyMaterialUpdate& update,
                                 const std::optional<Verifier>& verifier, const std::string& keptKeyHash)
{
    // An unknown userId changes nothing. Otherwise the old credentials always go to key_history
    // first, even when the update changes nothing. Every API key of the user except keptKeyHash is
    // deleted, so the other keys stop working.
    inTransaction([&](StorageConnection& c) {
        const auto before = readUser(c, "WHERE id = ?", nullptr, userId);
        if (!before)
            return;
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
        StorageStatement revoke(c, "DELETE FROM api_keys WHERE user_id = ? AND key_hash <> ?");
        revoke.bind(1, userId).bindBlob(2, keptKeyHash).run();
    });
}

std::vector<KeyHistoryRecord> KeyStore::keyHistory(long long userId)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // The newest entry comes first, by highest id.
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
        readCredentials(s, 3, h);
        out.push_back(std::move(h));
    }
    return out;
}

bool KeyStore::restoreKeyHistory(long long userId, long long historyId)
{
    // The entry is looked up only in userId's own history, so an id from another user's history
    // gives false. The restore goes through updateKeyMaterial, so the current credentials are
    // saved to history first and the restore can itself be undone. Fields the entry holds as NULL
    // leave the current values unchanged.
    std::optional<KeyHistoryRecord> entry;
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
    updateKeyMaterial(userId, update,
                      Verifier{entry->passwordVerifier, entry->passwordSalt, entry->passwordIterations});
    return true;
}

void KeyStore::addDeviceToken(long long userId, const std::string& tokenHash)
{
    const long long t = now();
    // The new token is inserted, then the user's tokens are trimmed to the devicesPerAccount most
    // recently used. The new one has the latest time, and the highest id on a tie, so it is never
    // the one trimmed.
    inTransaction([&](StorageConnection& c) {
        StorageStatement insert(c, "INSERT INTO device_tokens(user_id, token_hash, last_used) VALUES(?, ?, ?)");
        insert.bind(1, userId).bindBlob(2, tokenHash).bind(3, t).run();
        StorageStatement trim(c,
                              "DELETE FROM device_tokens WHERE user_id = ?1 AND id NOT IN "
                              "(SELECT id FROM device_tokens WHERE user_id = ?1 ORDER BY last_used DESC, id DESC "
                              "LIMIT ?2)");
        trim.bind(1, userId).bind(2, static_cast<long long>(devicesPerAccount)).run();
        return true;
    });
}

bool KeyStore::useDeviceToken(const std::string& email, const std::string& tokenHash, long long idleSeconds)
{
    auto lease = pool.acquire();
    // The check and the refresh are one UPDATE. It succeeds only for a token belonging to the
    // verified account with that address and used within idleSeconds, and it moves the token's
    // last use to now.
    StorageStatement s(*lease,
                       "UPDATE device_tokens SET last_used = ?1 WHERE token_hash = ?2 AND last_used >= ?3 "
                       "AND user_id IN (SELECT id FROM users WHERE email = ?4 AND verified = 1)");
    const long long t = now();
    return s.bind(1, t).bindBlob(2, tokenHash).bind(3, t - idleSeconds).bind(4, email).run() > 0;
}

void KeyStore::addApiKey(long long userId, const std::string& keyHash)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement insert(c, "INSERT INTO api_keys(user_id, key_hash, last_used) VALUES(?, ?, ?)");
    insert.bind(1, userId).bindBlob(2, keyHash).bind(3, now()).run();
}

std::optional<UserRecord> KeyStore::userByApiKeyHash(const std::string& keyHash, long long idleSeconds)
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
    // A key idle longer than idleSeconds is deleted when presented and finds nobody.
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
    return readUser(c, "WHERE id = ?", nullptr, userId);
}

bool KeyStore::removeApiKey(const std::string& keyHash)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement del(c, "DELETE FROM api_keys WHERE key_hash = ?");
    // True only when a key with this hash existed.
    return del.bindBlob(1, keyHash).run() > 0;
}

int KeyStore::removeApiKeys(long long userId)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement del(c, "DELETE FROM api_keys WHERE user_id = ?");
    // Returns how many keys were deleted.
    return static_cast<int>(del.bind(1, userId).run());
}

int KeyStore::apiKeyCount(long long userId)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "SELECT count(*) FROM api_keys WHERE user_id = ?");
    s.bind(1, userId).step();
    return static_cast<int>(s.integer(0));
}

void KeyStore::queueMail(const std::string& recipient, const std::string& subject, const std::string& body)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "INSERT INTO mail_outbox(recipient, subject, body, next_attempt) VALUES(?, ?, ?, ?)");
    // next_attempt is set to now, so the message is due at the next dueMail.
    s.bind(1, recipient).bind(2, subject).bind(3, body).bind(4, now()).run();
}

std::vector<MailRecord> KeyStore::dueMail(std::size_t limit)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // The messages are claimed in the same statement: a second server on the database skips
    // them until the claim runs out (a sender that died leaves them to the others).
    StorageStatement s(
        c,
        "UPDATE mail_outbox SET next_attempt = ?1 + ?3 "
        "WHERE state = 'waiting' AND next_attempt <= ?1 AND id IN "
        "(SELECT id FROM mail_outbox WHERE state = 'waiting' AND next_attempt <= ?1 ORDER BY id LIMIT ?2) "
        "RETURNING id, recipient, subject, body, attempts");
    // A message claimed at 1000 with a claim of 300 has next_attempt 1300, so it is not due again
    // before then unless mailSent or mailFailed settles it first. The attempts returned are the
    // count before this try.
    s.bind(1, now()).bind(2, static_cast<long long>(limit)).bind(3, mailClaimSeconds);
    std::vector<MailRecord> out;
    while (s.step())
        out.push_back({s.integer(0), s.text(1), s.text(2), s.text(3), static_cast<int>(s.integer(4))});
    // RETURNING gives the rows in no set order, so they are sorted by id to send the oldest first.
    std::sort(out.begin(), out.end(), [](const MailRecord& a, const MailRecord& b) { return a.id < b.id; });
    return out;
}

void KeyStore::mailSent(long long id)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // Counts the successful try in attempts and clears the last error; a sent message is no longer
    // returned by dueMail.
    StorageStatement s(
        c, "UPDATE mail_outbox SET state = 'sent', attempts = attempts + 1, last_error = NULL WHERE id = ?");
    s.bind(1, id).run();
}

void KeyStore::mailFailed(long long id, const std::string& error, long long retryAfterSeconds)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c,
                       "UPDATE mail_outbox SET attempts = attempts + 1, last_error = ?, next_attempt = ?, "
                       "state = CASE WHEN ? < 0 THEN 'given up' ELSE 'waiting' END WHERE id = ?");
    // A negative retryAfterSeconds gives the message up, with next_attempt left at now. Otherwise
    // it waits again: failed at 1000 with 60, it is due at 1060, and a delay of 0 makes it due at
    // once.
    s.bind(1, error).bind(2, now() + std::max(0LL, retryAfterSeconds)).bind(3, retryAfterSeconds).bind(4, id).run();
}

int KeyStore::unsentMailCount()
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // Only waiting messages count; those sent or given up do not.
    StorageStatement s(c, "SELECT count(*) FROM mail_outbox WHERE state = 'waiting'");
    s.step();
    return static_cast<int>(s.integer(0));
}

KeyStore::Registration KeyStore::registerFile(const FileRecord& file)
{
    // A new guid is Created. The same owner gets AlreadyOwned, and the proof mark is added when
    // this registration has one, but the name, path and hashes stay as first registered. Another
    // owner's file is OwnedByOther unless this registration is proved and the held one is not;
    // then the held row is deleted and the new one inserted, giving Replaced.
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
        if (held) {
            if (held->ownerId == file.ownerId) {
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

std::optional<FileRecord> KeyStore::fileByGuid(const std::string& guid)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(
        c, "SELECT id, guid, owner_id, name, path, key_hash, digest, created, proved FROM files WHERE guid = ?");
    s.bind(1, guid);
    return s.firstRow(fileFrom);
}

bool KeyStore::isPermitted(long long fileId, const std::string& email)
{
    return access(fileId, email) == Access::Granted;
}

KeyStore::Access KeyStore::access(long long fileId, const std::string& email)
{
    // No row gives None, and a revocation gives Revoked whatever the expiry. An expiry at or
    // before now() gives Expired (expires 1000 at now 1000 is already expired). Anything else,
    // including no expiry, gives Granted.
    auto lease = pool.acquire();
    StorageStatement s(*lease, "SELECT revoked IS NOT NULL, expires FROM permissions WHERE file_id = ? AND email = ?");
    s.bind(1, fileId).bind(2, email);
    if (!s.step())
        return Access::None;
    if (s.integer(0) != 0)
        return Access::Revoked;
    const auto expires = s.optionalInteger(1);
    return expires && *expires <= now() ? Access::Expired : Access::Granted;
}

std::optional<long long> KeyStore::lastDecision(StorageConnection& c, long long fileId, const std::string& email,
                                                bool& granted)
{
    // Returns nullopt when no row exists, leaving granted untouched. It also returns nullopt when
    // the row has no decided time, as rows from before version 5 do; granted is still set then,
    // and such a row never blocks a new decision.
    StorageStatement last(c, "SELECT decided, revoked IS NULL FROM permissions WHERE file_id = ? AND email = ?");
    if (!last.bind(1, fileId).bind(2, email).step())
        return std::nullopt;
    granted = last.integer(1) != 0;
    return last.isNull(0) ? std::nullopt : std::optional<long long>(last.integer(0));
}

std::vector<std::string> KeyStore::grant(const FileRecord& file, const std::vector<std::string>& emails,
                                         const std::string& notes, std::optional<long long> expires,
                                         std::optional<long long> decided, std::vector<std::string>* superseded)
{
    // Returns the addresses that had no active grant before (no row, or a revoked one), each
    // listed once. decided is the owner's time in milliseconds, and now is used when it is absent.
    const long long decidedAt = decided.value_or(nowMilliseconds());
    return inTransaction([&](StorageConnection& c) {
        std::vector<std::string> added;
        if (superseded)
            superseded->clear();
        for (const auto& email : emails) {
            bool granted = false;
            const auto last = lastDecision(c, file.id, email, granted);
            // A decision is skipped only when the stored one is strictly later. A stored 5000
            // against an incoming 4000 skips; equal times apply the incoming decision.
            if (last && *last > decidedAt) {
                // A later revocation stands; a later grant is in force already and keeps its
                // own message and expiry.
                if (!granted && superseded)
                    superseded->push_back(email);
                continue;
            }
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

            // Only a verified account counts as the recipient here; an address without one falls
            // through to an invitation.
            const auto recipient = readUser(c, "WHERE email = ? AND verified = 1", &email, 0);
            if (recipient && recipient->id == file.ownerId)
                continue; // the owner opens the file without the server
            // A verified recipient with a public key gets a re-encryption request sent to the
            // owner. Any other address gets an invitation row, which activateInvitations turns
            // into a request once that account is verified with a key.
            if (recipient && recipient->verified && recipient->mainPublicKey) {
                requestProxyKey(c, file.ownerId, recipient->id);
            } else {
                StorageStatement invite(c,
                                        "INSERT INTO invitations(owner_id, email) VALUES(?, ?) ON CONFLICT DO NOTHING");
                invite.bind(1, file.ownerId).bind(2, email).run();
            }
        }
        return added;
    });
}

KeyStore::Invitation KeyStore::claimInvitation(long long ownerId, const std::string& email, long long perDay)
{
    const long long t = now();
    // Returns AlreadyInvited while any owner's invitation to the address is still kept; those rows
    // go when the address verifies. Returns OverDailyLimit when ownerId sent perDay or more within
    // the past 24 hours, a rolling window. With perDay 20, a 21st invitation within a day is
    // refused, and perDay 0 refuses every one. Otherwise the invitation is recorded and Sent is
    // returned.
    return inTransaction([&](StorageConnection& c) {
        StorageStatement pending(c, "SELECT 1 FROM invitations_sent WHERE email = ?");
        if (pending.bind(1, email).step())
            return Invitation::AlreadyInvited;
        StorageStatement today(c, "SELECT count(*) FROM invitations_sent WHERE owner_id = ? AND sent > ?");
        today.bind(1, ownerId).bind(2, t - 24 * 3600).step();
        if (today.integer(0) >= perDay)
            return Invitation::OverDailyLimit;
        StorageStatement sent(c, "INSERT INTO invitations_sent(owner_id, email, sent) VALUES(?, ?, ?)");
        sent.bind(1, ownerId).bind(2, email).bind(3, t).run();
        return Invitation::Sent;
    });
}

void KeyStore::requestProxyKey(StorageConnection& c, long long ownerId, long long recipientId)
{
    // Repeated calls are harmless. The contact is made once, and a request is added only when the
    // contact has no key yet and no open request of this kind, so repeated grants leave a single
    // open notification.
    StorageStatement contact(c, "INSERT INTO contacts(owner_id, recipient_id) VALUES(?, ?) ON CONFLICT DO NOTHING");
    contact.bind(1, ownerId).bind(2, recipientId).run();
    StorageStatement find(c, "SELECT id, proxy_key IS NOT NULL FROM contacts WHERE owner_id = ? AND recipient_id = ?");
    find.bind(1, ownerId).bind(2, recipientId);
    if (!find.step())
        return;
    const long long contactId = find.integer(0);
    if (find.integer(1) != 0)
        return;
    StorageStatement open(
        c, "SELECT 1 FROM notifications WHERE user_id = ? AND contact_id = ? AND is_done = 0 AND action_type = ?");
    open.bind(1, ownerId).bind(2, contactId).bind(3, std::string(createProxyKeyAction));
    if (open.step())
        return;
    StorageStatement notify(c, "INSERT INTO notifications(user_id, action_type, contact_id) VALUES(?, ?, ?)");
    notify.bind(1, ownerId).bind(2, std::string(createProxyKeyAction)).bind(3, contactId).run();
}

void KeyStore::activateInvitations(StorageConnection& c, long long userId)
{
    // Both callers pass an account that is verified and has a public key. Every other owner who
    // invited the address is asked for a key, an owner's invitation to itself is skipped, and then
    // all invitations of the address are deleted.
    const auto user = readUser(c, "WHERE id = ?", nullptr, userId);
    if (!user)
        return;
    StorageStatement owners(c, "SELECT owner_id FROM invitations WHERE email = ?");
    owners.bind(1, user->email);
    for (long long owner : integerColumn(owners))
        if (owner != userId)
            requestProxyKey(c, owner, userId);
    StorageStatement del(c, "DELETE FROM invitations WHERE email = ?");
    del.bind(1, user->email).run();
}

std::vector<PermissionRecord> KeyStore::permissions(long long fileId)
{
    auto lease = pool.acquire();
    // Lists active grants in grant order, including expired ones. The fifth field is the latest
    // time the address opened the file according to the access log, or null if it never did.
    StorageStatement s(*lease,
                       "SELECT p.email, p.notes, p.created, p.expires, "
                       "(SELECT max(a.attempted) FROM access_log a WHERE a.file_id = p.file_id AND a.email = p.email "
                       "AND a.outcome = ?2) "
                       "FROM permissions p WHERE p.file_id = ?1 AND p.revoked IS NULL ORDER BY p.id");
    s.bind(1, fileId).bind(2, std::string(accessOpened));
    return s.rows([](const StorageStatement& row) {
        return PermissionRecord{row.text(0), row.text(1), row.text(2), row.optionalInteger(3), row.optionalInteger(4)};
    });
}

std::vector<std::string> KeyStore::revoke(long long fileId, const std::vector<std::string>& emails,
                                          std::optional<long long> decided, std::vector<std::string>* superseded)
{
    // revokedAt is the server's time in seconds and is stored in revoked; decidedAt is the owner's
    // decision time in milliseconds, used for ordering. Returns the addresses that had an active
    // grant. Invitations and contacts are left as they are.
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
            // Revoking an address that is already revoked keeps the first revocation time and only
            // moves decided forward.
            s.bind(1, fileId).bind(2, email).bind(3, revokedAt).bind(4, decidedAt).run();
            if (granted && std::find(revoked.begin(), revoked.end(), email) == revoked.end())
                revoked.push_back(email);
        }
        return revoked;
    });
}

int KeyStore::revokeContact(long long ownerId, const std::string& email)
{
    const long long revokedAt = now();
    // Revokes every active grant the owner gave the address on any of its files, and deletes the
    // owner's invitation of the address and the contact with its key. Returns how many grants were
    // revoked. The decisions take the current millisecond time, so an older queued grant cannot
    // restore them.
    return inTransaction([&](StorageConnection& c) {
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

// An attempt with the same outcome as the requester's latest one for the file is counted in
// that row (which takes the attempt's time): a requester repeating itself, a flood of refused
// requests say, adds one row to the owner's log, not one per request.
void KeyStore::recordAccess(long long fileId, const std::string& email, const std::string& outcome)
{
    // Only the latest row for the file and address can take the attempt. Outcomes A, A, B, A give
    // rows A (2 attempts), B (1) and A (1). The update and the insert are separate statements on
    // one connection.
    const long long t = now();
    auto lease = pool.acquire();
    StorageStatement repeat(*lease,
                            "UPDATE access_log SET attempts = attempts + 1, attempted = ?1 WHERE id = "
                            "(SELECT max(id) FROM access_log WHERE file_id = ?2 AND email = ?3) AND outcome = ?4");
    if (repeat.bind(1, t).bind(2, fileId).bind(3, email).bind(4, outcome).run() > 0)
        return;
    StorageStatement s(*lease,
                       "INSERT INTO access_log(file_id, email, attempted, first_attempted, outcome) "
                       "VALUES(?1, ?2, ?3, ?3, ?4)");
    s.bind(1, fileId).bind(2, email).bind(3, t).bind(4, outcome).run();
}

std::vector<AccessRecord> KeyStore::accessLog(long long fileId, long long offset, long long limit)
{
    auto lease = pool.acquire();
    // The newest attempt comes first; offset and limit page through rows, and each row may stand
    // for several attempts.
    StorageStatement s(*lease,
                       "SELECT email, attempted, outcome, first_attempted, attempts FROM access_log WHERE file_id = ? "
                       "ORDER BY attempted DESC, id DESC LIMIT ? OFFSET ?");
    s.bind(1, fileId).bind(2, limit).bind(3, offset);
    return s.rows([](const StorageStatement& row) {
        return AccessRecord{row.text(0), row.integer(1), row.text(2), row.integer(3), row.integer(4)};
    });
}

long long KeyStore::accessLogSize(long long fileId)
{
    auto lease = pool.acquire();
    // Counts rows, not attempts.
    StorageStatement s(*lease, "SELECT count(*) FROM access_log WHERE file_id = ?");
    s.bind(1, fileId).step();
    return s.integer(0);
}

std::vector<NotificationRecord> KeyStore::notifications(long long userId, std::optional<bool> done)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // done selects open or finished notifications, and without it all are returned. The CAST gives
    // the second parameter a type even when it is bound as NULL.
    StorageStatement s(c,
                       "SELECT n.id, n.action_type, n.is_done, n.created, c.id, r.email, r.first_name, "
                       "r.last_name, coalesce(r.main_public_key, '') "
                       "FROM notifications n JOIN contacts c ON c.id = n.contact_id "
                       "JOIN users r ON r.id = c.recipient_id "
                       "WHERE n.user_id = ?1 AND (CAST(?2 AS BIGINT) IS NULL OR n.is_done = ?2) ORDER BY n.id");
    s.bind(1, userId);
    if (done)
        s.bind(2, static_cast<long long>(*done));
    else
        s.bindNull(2);
    return s.rows(notificationFrom);
}

bool KeyStore::setNotificationDone(long long userId, long long notificationId, bool done)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // The user_id condition lets users change only their own notifications; returns false when
    // nothing matched.
    StorageStatement s(c, "UPDATE notifications SET is_done = ? WHERE id = ? AND user_id = ?");
    return s.bind(1, static_cast<long long>(done)).bind(2, notificationId).bind(3, userId).run() > 0;
}

bool KeyStore::setProxyKey(long long ownerId, long long contactId, const std::string& proxyKey)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // Only the contact's owner can set its key, so another owner or an unknown contact gives
    // false. The open notification is left as it is.
    StorageStatement s(c, "UPDATE contacts SET proxy_key = ? WHERE id = ? AND owner_id = ?");
    return s.bind(1, proxyKey).bind(2, contactId).bind(3, ownerId).run() > 0;
}

std::optional<std::string> KeyStore::proxyKey(long long ownerId, long long recipientId)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "SELECT proxy_key FROM contacts WHERE owner_id = ? AND recipient_id = ?");
    s.bind(1, ownerId).bind(2, recipientId);
    // Returns nullopt both when there is no contact and when the contact has no key yet.
    if (!s.step())
        return std::nullopt;
    return s.optionalText(0);
}
