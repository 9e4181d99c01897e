#include "keyserver/KeyStore.h"

#include "keyserver/SqliteStatement.h"

#include <stdexcept>

namespace {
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

const char* const userColumns = "SELECT id, email, first_name, last_name, verified, password_verifier, password_salt, "
                                "password_iterations, salt, seed, master_key, main_public_key FROM users ";

const char* const createProxyKeyAction = "create proxy key";

// Commits on commit(), rolls back when left early (by an exception).
class Transaction {
public:
    explicit Transaction(SqliteDatabase& d)
        : db(d)
    {
        db.execute("BEGIN IMMEDIATE");
    }
    ~Transaction()
    {
        if (!done) {
            try {
                db.execute("ROLLBACK");
            } catch (...) {
            }
        }
    }
    void commit()
    {
        db.execute("COMMIT");
        done = true;
    }

private:
    SqliteDatabase& db;
    bool done = false;
};

// The first column of every row, as integers.
std::vector<long long> integerColumn(SqliteStatement& s)
{
    return s.rows([](const SqliteStatement& row) { return row.integer(0); });
}

// A row of userColumns.
UserRecord userFrom(const SqliteStatement& s)
{
    UserRecord u;
    u.id = s.integer(0);
    u.email = s.text(1);
    u.firstName = s.text(2);
    u.lastName = s.text(3);
    u.verified = s.integer(4) != 0;
    u.passwordVerifier = s.blob(5);
    u.passwordSalt = s.blob(6);
    u.passwordIterations = static_cast<int>(s.integer(7));
    u.salt = s.optionalText(8);
    u.seed = s.optionalText(9);
    u.masterKey = s.optionalText(10);
    u.mainPublicKey = s.optionalText(11);
    return u;
}

// id, guid, owner_id, name, path, key_hash, digest, created of files.
FileRecord fileFrom(const SqliteStatement& s)
{
    FileRecord f;
    f.id = s.integer(0);
    f.guid = s.text(1);
    f.ownerId = s.integer(2);
    f.name = s.text(3);
    f.path = s.text(4);
    f.keyHash = s.text(5);
    f.digest = s.text(6);
    f.created = s.text(7);
    return f;
}

// A notification with the contact and recipient it is about.
NotificationRecord notificationFrom(const SqliteStatement& s)
{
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

KeyStore::KeyStore(const std::string& path)
    : db(path)
{
    db.execute("PRAGMA foreign_keys = ON");
    if (path != ":memory:") {
        SqliteStatement mode(db, "PRAGMA journal_mode = WAL");
        mode.step();
        db.execute("PRAGMA synchronous = NORMAL");
    }
    migrate();
}

void KeyStore::migrate()
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement version(db, "PRAGMA user_version");
    version.step();
    const long long current = version.integer(0);
    if (current == schemaVersion)
        return;
    if (current > schemaVersion)
        throw std::runtime_error("the database was written by a newer key server (schema version " +
                                 std::to_string(current) + ")");
    Transaction t(db);
    if (current < 1)
        db.execute(schemaV1);
    db.execute("PRAGMA user_version = 1");
    t.commit();
}

std::optional<long long> KeyStore::createUser(const UserRecord& user)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction t(db);
    SqliteStatement exists(db, "SELECT 1 FROM users WHERE email = ?");
    exists.bind(1, user.email);
    if (exists.step())
        return std::nullopt;
    SqliteStatement insert(db,
                           "INSERT INTO users(email, first_name, last_name, verified, password_verifier, "
                           "password_salt, password_iterations, salt, seed, master_key, main_public_key) "
                           "VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    insert.bind(1, user.email)
        .bind(2, user.firstName)
        .bind(3, user.lastName)
        .bind(4, static_cast<long long>(user.verified))
        .bindBlob(5, user.passwordVerifier)
        .bindBlob(6, user.passwordSalt)
        .bind(7, static_cast<long long>(user.passwordIterations))
        .bind(8, user.salt)
        .bind(9, user.seed)
        .bind(10, user.masterKey)
        .bind(11, user.mainPublicKey);
    insert.run();
    const long long id = db.lastInsertRowId();
    if (user.verified && user.mainPublicKey)
        activateInvitations(id);
    t.commit();
    return id;
}

std::optional<UserRecord> KeyStore::readUser(const char* where, const std::string* text, long long number)
{
    SqliteStatement s(db, (std::string(userColumns) + where).c_str());
    if (text)
        s.bind(1, *text);
    else
        s.bind(1, number);
    return s.firstRow(userFrom);
}

std::optional<UserRecord> KeyStore::userByEmail(const std::string& email)
{
    std::lock_guard<std::mutex> lock(mutex);
    return readUser("WHERE email = ?", &email, 0);
}

std::optional<UserRecord> KeyStore::userById(long long id)
{
    std::lock_guard<std::mutex> lock(mutex);
    return readUser("WHERE id = ?", nullptr, id);
}

bool KeyStore::verifyUser(long long id)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction t(db);
    auto user = readUser("WHERE id = ?", nullptr, id);
    if (!user)
        return false;
    SqliteStatement s(db, "UPDATE users SET verified = 1 WHERE id = ?");
    s.bind(1, id).run();
    if (user->mainPublicKey)
        activateInvitations(id);
    t.commit();
    return true;
}

bool KeyStore::verifyUserByEmail(const std::string& email)
{
    const auto user = userByEmail(email);
    return user && verifyUser(user->id);
}

void KeyStore::addVerificationToken(long long userId, const std::string& tokenHash)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db, "INSERT INTO verification_tokens(token_hash, user_id) VALUES(?, ?)");
    s.bindBlob(1, tokenHash).bind(2, userId).run();
}

std::optional<long long> KeyStore::useVerificationToken(const std::string& tokenHash)
{
    long long userId = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        SqliteStatement s(db, "SELECT user_id FROM verification_tokens WHERE token_hash = ?");
        s.bindBlob(1, tokenHash);
        if (!s.step())
            return std::nullopt;
        userId = s.integer(0);
        SqliteStatement del(db, "DELETE FROM verification_tokens WHERE token_hash = ?");
        del.bindBlob(1, tokenHash).run();
    }
    if (!verifyUser(userId))
        return std::nullopt;
    return userId;
}

void KeyStore::updateKeyMaterial(long long userId, const KeyMaterialUpdate& update)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction t(db);
    const auto before = readUser("WHERE id = ?", nullptr, userId);
    if (!before)
        return;
    SqliteStatement s(db,
                      "UPDATE users SET salt = coalesce(?, salt), seed = coalesce(?, seed), "
                      "master_key = coalesce(?, master_key), main_public_key = coalesce(?, main_public_key) "
                      "WHERE id = ?");
    s.bind(1, update.salt).bind(2, update.seed).bind(3, update.masterKey).bind(4, update.mainPublicKey).bind(5, userId);
    s.run();
    if (update.mainPublicKey && update.mainPublicKey != before->mainPublicKey) {
        if (before->mainPublicKey) {
            // Keys made for the old public key would re-encrypt to a key nobody holds any
            // more: drop them and ask every owner who shares with this user for new ones.
            SqliteStatement owners(db, "SELECT owner_id FROM contacts WHERE recipient_id = ?");
            owners.bind(1, userId);
            const std::vector<long long> ownerIds = integerColumn(owners);
            SqliteStatement clear(db, "UPDATE contacts SET proxy_key = NULL WHERE recipient_id = ?");
            clear.bind(1, userId).run();
            for (long long owner : ownerIds)
                requestProxyKey(owner, userId);
        }
        if (before->verified)
            activateInvitations(userId);
    }
    t.commit();
}

void KeyStore::setPasswordVerifier(long long userId, const std::string& verifier, const std::string& salt,
                                   int iterations)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db,
                      "UPDATE users SET password_verifier = ?, password_salt = ?, password_iterations = ? "
                      "WHERE id = ?");
    s.bindBlob(1, verifier).bindBlob(2, salt).bind(3, static_cast<long long>(iterations)).bind(4, userId).run();
}

void KeyStore::addApiKey(long long userId, const std::string& keyHash)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction t(db);
    SqliteStatement insert(db, "INSERT INTO api_keys(user_id, key_hash) VALUES(?, ?)");
    insert.bind(1, userId).bindBlob(2, keyHash).run();
    SqliteStatement prune(db,
                          "DELETE FROM api_keys WHERE user_id = ?1 AND id NOT IN "
                          "(SELECT id FROM api_keys WHERE user_id = ?1 ORDER BY id DESC LIMIT ?2)");
    prune.bind(1, userId).bind(2, static_cast<long long>(apiKeysKeptPerUser)).run();
    t.commit();
}

std::optional<UserRecord> KeyStore::userByApiKeyHash(const std::string& keyHash)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db, "SELECT user_id FROM api_keys WHERE key_hash = ?");
    s.bindBlob(1, keyHash);
    if (!s.step())
        return std::nullopt;
    return readUser("WHERE id = ?", nullptr, s.integer(0));
}

KeyStore::Registration KeyStore::registerFile(const FileRecord& file)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction t(db);
    SqliteStatement existing(db, "SELECT owner_id FROM files WHERE guid = ?");
    existing.bind(1, file.guid);
    if (existing.step())
        return existing.integer(0) == file.ownerId ? Registration::AlreadyOwned : Registration::OwnedByOther;
    SqliteStatement insert(db, "INSERT INTO files(guid, owner_id, name, path, key_hash, digest) VALUES(?,?,?,?,?,?)");
    insert.bind(1, file.guid)
        .bind(2, file.ownerId)
        .bind(3, file.name)
        .bind(4, file.path)
        .bind(5, file.keyHash)
        .bind(6, file.digest);
    insert.run();
    t.commit();
    return Registration::Created;
}

std::optional<FileRecord> KeyStore::fileByGuid(const std::string& guid)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db, "SELECT id, guid, owner_id, name, path, key_hash, digest, created FROM files WHERE guid = ?");
    s.bind(1, guid);
    return s.firstRow(fileFrom);
}

bool KeyStore::isPermitted(long long fileId, const std::string& email)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db, "SELECT 1 FROM permissions WHERE file_id = ? AND email = ?");
    s.bind(1, fileId).bind(2, email);
    return s.step();
}

void KeyStore::grant(const FileRecord& file, const std::vector<std::string>& emails, const std::string& notes)
{
    std::lock_guard<std::mutex> lock(mutex);
    Transaction t(db);
    for (const auto& email : emails) {
        SqliteStatement permission(db,
                                   "INSERT INTO permissions(file_id, email, notes) VALUES(?, ?, ?) "
                                   "ON CONFLICT(file_id, email) DO UPDATE SET notes = excluded.notes");
        permission.bind(1, file.id).bind(2, email).bind(3, notes).run();

        const auto recipient = readUser("WHERE email = ?", &email, 0);
        if (recipient && recipient->id == file.ownerId)
            continue; // the owner opens the file without the server
        if (recipient && recipient->verified && recipient->mainPublicKey) {
            requestProxyKey(file.ownerId, recipient->id);
        } else {
            SqliteStatement invite(db, "INSERT OR IGNORE INTO invitations(owner_id, email) VALUES(?, ?)");
            invite.bind(1, file.ownerId).bind(2, email).run();
        }
    }
    t.commit();
}

void KeyStore::requestProxyKey(long long ownerId, long long recipientId)
{
    SqliteStatement contact(db, "INSERT OR IGNORE INTO contacts(owner_id, recipient_id) VALUES(?, ?)");
    contact.bind(1, ownerId).bind(2, recipientId).run();
    SqliteStatement find(db, "SELECT id, proxy_key IS NOT NULL FROM contacts WHERE owner_id = ? AND recipient_id = ?");
    find.bind(1, ownerId).bind(2, recipientId);
    if (!find.step())
        return;
    const long long contactId = find.integer(0);
    if (find.integer(1) != 0)
        return;
    SqliteStatement open(
        db, "SELECT 1 FROM notifications WHERE user_id = ? AND contact_id = ? AND is_done = 0 AND action_type = ?");
    open.bind(1, ownerId).bind(2, contactId).bind(3, std::string(createProxyKeyAction));
    if (open.step())
        return;
    SqliteStatement notify(db, "INSERT INTO notifications(user_id, action_type, contact_id) VALUES(?, ?, ?)");
    notify.bind(1, ownerId).bind(2, std::string(createProxyKeyAction)).bind(3, contactId).run();
}

void KeyStore::activateInvitations(long long userId)
{
    const auto user = readUser("WHERE id = ?", nullptr, userId);
    if (!user)
        return;
    SqliteStatement owners(db, "SELECT owner_id FROM invitations WHERE email = ?");
    owners.bind(1, user->email);
    for (long long owner : integerColumn(owners))
        if (owner != userId)
            requestProxyKey(owner, userId);
    SqliteStatement del(db, "DELETE FROM invitations WHERE email = ?");
    del.bind(1, user->email).run();
}

std::vector<PermissionRecord> KeyStore::permissions(long long fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db, "SELECT email, notes, created FROM permissions WHERE file_id = ? ORDER BY id");
    s.bind(1, fileId);
    return s.rows([](const SqliteStatement& row) { return PermissionRecord{row.text(0), row.text(1), row.text(2)}; });
}

std::vector<NotificationRecord> KeyStore::notifications(long long userId, std::optional<bool> done)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db,
                      "SELECT n.id, n.action_type, n.is_done, n.created, c.id, r.email, r.first_name, "
                      "r.last_name, coalesce(r.main_public_key, '') "
                      "FROM notifications n JOIN contacts c ON c.id = n.contact_id "
                      "JOIN users r ON r.id = c.recipient_id "
                      "WHERE n.user_id = ?1 AND (?2 IS NULL OR n.is_done = ?2) ORDER BY n.id");
    s.bind(1, userId);
    if (done)
        s.bind(2, static_cast<long long>(*done));
    else
        s.bindNull(2);
    return s.rows(notificationFrom);
}

bool KeyStore::setNotificationDone(long long userId, long long notificationId, bool done)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db, "UPDATE notifications SET is_done = ? WHERE id = ? AND user_id = ?");
    s.bind(1, static_cast<long long>(done)).bind(2, notificationId).bind(3, userId).run();
    return db.changes() > 0;
}

bool KeyStore::setProxyKey(long long ownerId, long long contactId, const std::string& proxyKey)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db, "UPDATE contacts SET proxy_key = ? WHERE id = ? AND owner_id = ?");
    s.bind(1, proxyKey).bind(2, contactId).bind(3, ownerId).run();
    return db.changes() > 0;
}

std::optional<std::string> KeyStore::proxyKey(long long ownerId, long long recipientId)
{
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement s(db, "SELECT proxy_key FROM contacts WHERE owner_id = ? AND recipient_id = ?");
    s.bind(1, ownerId).bind(2, recipientId);
    if (!s.step())
        return std::nullopt;
    return s.optionalText(0);
}
