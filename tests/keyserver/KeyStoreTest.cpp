#include "keyserver/storage/KeyStore.h"

#include "sqlite/SqliteDatabase.h"
#include "sqlite/SqliteStatement.h"
#include "keyserver/storage/StoragePool.h"
#include "keyserver/storage/StorageStatement.h"
#include "tests/support/TestStorage.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;

class KeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A unique directory per test keeps the SQLite file and its -wal and -shm files apart from
        // every other test.
        dir = fs::temp_directory_path() / fs::unique_path("velmora-store-%%%%%%%%");
        fs::create_directories(dir);
        // Whatever freshUrl returns is passed unchanged to KeyStore and to StoragePool::connect.
        path = TestStorage::freshUrl((dir / "keyserver.db").string());
    }
    // Runs after every test, passed or failed, deleting the database with its side files.
    void TearDown() override { fs::remove_all(dir); }

    // Fills each field with a placeholder: a 32-byte zero verifier, one iteration and verified
    // true unless the caller says otherwise.
    static UserRecord user(const std::string& email, bool verified = true)
    {
        UserRecord u;
        u.email = email;
        u.firstName = "F";
        u.lastName = "L";
        u.verified = verified;
        u.passwordVerifier = std::string(32, '\0');
        u.passwordSalt = "salt";
        u.passwordIterations = 1;
        u.mainPublicKey = "cGs=";
        return u;
    }
    fs::path dir;
    std::string path;
};

TEST_F(KeyStoreTest, StateSurvivesReopeningInWalMode)
{
    long long id = 0;
    {
        // This store is destroyed at the end of its block, so the one below opens the data anew
        // and must find the user and key that were written.
        KeyStore store(path);
        id = *store.createUser(user("ann@example.org"));
        store.addApiKey(id, "hash");
    }
    KeyStore store(path);
    ASSERT_TRUE(store.userByApiKeyHash("hash", 3600));
    EXPECT_EQ(store.userByApiKeyHash("hash", 3600)->id, id);
    if (TestStorage::postgres()) {
        auto c = StoragePool::connect(path);
        StorageStatement version(*c, "SELECT version FROM schema_version");
        ASSERT_TRUE(version.step());
        EXPECT_EQ(version.integer(0), KeyStore::schemaVersion);
        EXPECT_FALSE(version.step());
        return;
    }
    // journal_mode is read through a separate raw connection, so "wal" shows that WAL mode stays
    // set on the file itself, not only on the store's connection.
    EXPECT_TRUE(fs::exists(path + "-wal") || fs::exists(path));
    SqliteDatabase raw(path);
    SqliteStatement mode(raw, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
    SqliteStatement version(raw, "PRAGMA user_version");
    ASSERT_TRUE(version.step());
    EXPECT_EQ(version.integer(0), KeyStore::schemaVersion);
}

TEST_F(KeyStoreTest, RefusesADatabaseFromANewerServer)
{
    // A version of 99, above KeyStore::schemaVersion, must make the constructor throw. PostgreSQL
    // has no schema_version table until a store creates it, so one is opened and closed first.
    if (TestStorage::postgres()) {
        {
            KeyStore current(path);
        }
        auto c = StoragePool::connect(path);
        c->execute("UPDATE schema_version SET version = 99");
    } else {
        SqliteDatabase raw(path);
        raw.execute("PRAGMA user_version = 99");
    }
    EXPECT_THROW(KeyStore store(path), std::runtime_error);
}

TEST_F(KeyStoreTest, ApiKeysLastWhileTheyAreUsed)
{
    KeyStore store(path);
    long long now = 1000000;
    // Time moves only when the test adds to now, starting at 1,000,000.
    store.setClock([&now] { return now; });
    // Thirty days in seconds: 2,592,000.
    constexpr long long idle = 30LL * 24 * 3600;
    const long long id = *store.createUser(user("ann@example.org"));
    // Any number of log-ins: no key pushes out another.
    for (int i = 0; i < 50; ++i)
        store.addApiKey(id, "key" + std::to_string(i));
    // All 50 keys of one account remain side by side.
    EXPECT_TRUE(store.userByApiKeyHash("key0", idle));
    EXPECT_EQ(store.apiKeyCount(id), 50);

    // A key in use stays valid past the idle period; one left unused expires.
    for (int day = 0; day < 40; ++day) {
        // After 40 days now is 4,456,000. key0 was last used a day earlier, while key1 has been
        // idle since 1,000,000, so 3,456,000 seconds, over the 2,592,000 limit.
        now += 24 * 3600;
        ASSERT_TRUE(store.userByApiKeyHash("key0", idle)) << day;
    }
    EXPECT_FALSE(store.userByApiKeyHash("key1", idle));
    // With the same idle limit, the 49 keys unused for 40 days are deleted and key0 alone is left.
    store.removeExpired(7 * 24 * 3600, idle);
    EXPECT_EQ(store.apiKeyCount(id), 1);

    // Returns whether a key was there: true the first time, false on a repeat.
    EXPECT_TRUE(store.removeApiKey("key0"));
    EXPECT_FALSE(store.userByApiKeyHash("key0", idle));
    EXPECT_FALSE(store.removeApiKey("key0"));
}

// The first schema, as the first server version left it, with accounts, a key, a file, its
// grants (one address not in canonical form) and a contact.
const char* const kFirstSchemaWithRows = R"SQL(
CREATE TABLE users(id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, first_name TEXT NOT NULL,
  last_name TEXT NOT NULL, verified INTEGER NOT NULL DEFAULT 0, password_verifier BLOB NOT NULL,
  password_salt BLOB NOT NULL, password_iterations INTEGER NOT NULL, salt TEXT, seed TEXT, master_key TEXT,
  main_public_key TEXT, created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE TABLE verification_tokens(token_hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE);
CREATE TABLE api_keys(id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key_hash BLOB NOT NULL UNIQUE, created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX api_keys_user ON api_keys(user_id);
CREATE TABLE files(id INTEGER PRIMARY KEY, guid TEXT NOT NULL UNIQUE, owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL, path TEXT NOT NULL, key_hash TEXT NOT NULL, digest TEXT NOT NULL,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE TABLE permissions(id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE, notes TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), UNIQUE(file_id, email));
CREATE TABLE contacts(id INTEGER PRIMARY KEY, owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  recipient_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, proxy_key TEXT,
  created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), UNIQUE(owner_id, recipient_id));
CREATE TABLE notifications(id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  action_type TEXT NOT NULL, contact_id INTEGER NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
  is_done INTEGER NOT NULL DEFAULT 0, created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE TABLE invitations(id INTEGER PRIMARY KEY, owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE, created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  UNIQUE(owner_id, email));
INSERT INTO users(id, email, first_name, last_name, verified, password_verifier, password_salt, password_iterations,
  main_public_key) VALUES(1, 'ann@example.org', 'Ann', 'A', 1, X'01', X'02', 1, 'cGs='),
  (2, 'bob@example.org', 'Bob', 'B', 1, X'01', X'02', 1, 'cGs='),
  (3, 'JÖRG@Example.org', 'Jörg', 'J', 1, X'01', X'02', 1, 'cGs=');
INSERT INTO api_keys(user_id, key_hash) VALUES(1, CAST('annkey' AS BLOB));
INSERT INTO files(id, guid, owner_id, name, path, key_hash, digest) VALUES(1, 'AAECAwQFBgcI', 1, 'f.velm', '', 'h', '');
INSERT INTO permissions(file_id, email) VALUES(1, 'bob@example.org'), (1, 'JÖRG@example.org');
INSERT INTO contacts(id, owner_id, recipient_id, proxy_key) VALUES(1, 1, 2, 'cmVr');
PRAGMA user_version = 1;
)SQL";

TEST_F(KeyStoreTest, AnOlderDatabaseIsUpgradedWithItsAccountsKeysAndGrants)
{
    if (TestStorage::postgres())
        GTEST_SKIP() << "PostgreSQL databases start at the current schema; no older one exists";
    {
        SqliteDatabase raw(path);
        // Runs the whole first-schema script, which ends at user_version 1, so opening the store
        // below has to upgrade the file in place.
        raw.execute(kFirstSchemaWithRows);
    }
    KeyStore store(path);
    EXPECT_EQ(store.verifiedUserByEmail("ann@example.org")->firstName, "Ann");
    EXPECT_TRUE(store.userByApiKeyHash("annkey", 30LL * 24 * 3600)) << "a key from before stays valid";
    const long long fileId = store.fileByGuid("AAECAwQFBgcI")->id;
    // Rows from before the upgrade come out with proved false.
    EXPECT_FALSE(store.fileByGuid("AAECAwQFBgcI")->proved) << "a file registered before has no proof";
    EXPECT_TRUE(store.isPermitted(fileId, "bob@example.org"));
    ASSERT_EQ(store.permissions(fileId).size(), 2u);
    EXPECT_FALSE(store.permissions(fileId)[0].expires) << "a grant from before never expires";
    // Owner 1 towards recipient 2 returns the proxy_key of the old contacts row.
    EXPECT_EQ(store.proxyKey(1, 2), std::optional<std::string>("cmVr"));
    // Stored addresses take the canonical form requests are looked up by (SQLite compares
    // only ASCII letters without case).
    const auto jorg = store.verifiedUserByEmail("j\xc3\xb6rg@example.org");
    ASSERT_TRUE(jorg);
    EXPECT_EQ(jorg->email, "j\xc3\xb6rg@example.org");
    EXPECT_TRUE(store.isPermitted(fileId, "j\xc3\xb6rg@example.org"));
    // The tables added since work on the upgraded file.
    store.recordAccess(fileId, "bob@example.org", KeyStore::accessOpened);
    // accessLogSize counts one row for this file after the single recordAccess.
    EXPECT_EQ(store.accessLogSize(fileId), 1);
    // revoke returns the addresses it revoked, and access then reports Revoked for bob instead of
    // None.
    EXPECT_EQ(store.revoke(fileId, {"bob@example.org"}), std::vector<std::string>{"bob@example.org"});
    EXPECT_EQ(store.access(fileId, "bob@example.org"), KeyStore::Access::Revoked);
    // The references still work after the table was rebuilt: a verified address stays taken,
    // and removing an account removes what hangs on it.
    EXPECT_FALSE(store.createUser(user("bob@example.org")));
    // SQLite enforces foreign keys only on a connection that turns them on, so this raw connection
    // enables them before deleting user 2; the cascade removes the contact, and proxyKey(1, 2)
    // then returns nothing.
    SqliteDatabase raw(path);
    raw.execute("PRAGMA foreign_keys = ON; DELETE FROM users WHERE id = 2");
    EXPECT_FALSE(store.proxyKey(1, 2));
}

// Who keeps a file when a second registration meets the first: a proved registration takes it
// from an unproved one of another account, and nothing else changes hands.
TEST_F(KeyStoreTest, AProvedRegistrationTakesTheFileOnlyFromAnUnprovedOne)
{
    using R = KeyStore::Registration;
    // Each case gives who registers first and whether proved, the same for the second, the
    // expected Registration, and afterwards whether the owner holds the file and whether it is
    // proved. Example: a stranger's unproved row met by the owner's proved one is Replaced, held
    // by the owner, proved.
    const struct {
        const char* what;
        bool firstByOwner, firstProved;
        bool secondByOwner, secondProved;
        R outcome;
        bool ownerHolds, provedAfter;
    } cases[] = {
        {"stranger unproved, then owner proved", false, false, true, true, R::Replaced, true, true},
        {"stranger unproved, then owner unproved", false, false, true, false, R::OwnedByOther, false, false},
        {"stranger proved, then owner proved", false, true, true, true, R::OwnedByOther, false, true},
        {"owner proved, then stranger unproved", true, true, false, false, R::OwnedByOther, true, true},
        {"owner proved, then stranger proved", true, true, false, true, R::OwnedByOther, true, true},
        {"owner unproved, then owner proved", true, false, true, true, R::AlreadyOwned, true, true},
        {"owner proved, then owner unproved", true, true, true, false, R::AlreadyOwned, true, true},
        {"owner unproved, then owner unproved", true, false, true, false, R::AlreadyOwned, true, false},
    };
    KeyStore store(path);
    const long long owner = *store.createUser(user("owner@example.org"));
    const long long stranger = *store.createUser(user("stranger@example.org"));
    int n = 0;
    for (const auto& c : cases) {
        FileRecord f;
        // n gives each case its own guid, "AAECAwQFBg10" through "AAECAwQFBg17", so one case never
        // meets another case's file.
        f.guid = "AAECAwQFBg" + std::to_string(10 + n++);
        f.name = "first.velm";
        f.keyHash = "h";
        f.ownerId = c.firstByOwner ? owner : stranger;
        f.proved = c.firstProved;
        ASSERT_EQ(store.registerFile(f), R::Created) << c.what;
        const long long firstId = store.fileByGuid(f.guid)->id;
        // A grant and an access-log entry hang on the first registration, so the checks can see
        // whether they survive the second.
        store.grant(*store.fileByGuid(f.guid), {"carl@example.org"}, "");
        store.recordAccess(firstId, "carl@example.org", "not granted");

        f.name = "second.velm";
        f.ownerId = c.secondByOwner ? owner : stranger;
        f.proved = c.secondProved;
        EXPECT_EQ(store.registerFile(f), c.outcome) << c.what;
        const auto held = store.fileByGuid(f.guid);
        ASSERT_TRUE(held) << c.what;
        EXPECT_EQ(held->ownerId == owner, c.ownerHolds) << c.what;
        // In "owner unproved, then owner proved" the outcome is AlreadyOwned and the first row is
        // kept, yet provedAfter is true, so the proof is recorded on it.
        EXPECT_EQ(held->proved, c.provedAfter) << c.what;
        if (c.outcome == R::Replaced) {
            // A registration of its own (SQLite may give it the same id): the first one's grants
            // and access log are gone with it.
            EXPECT_EQ(held->name, "second.velm") << c.what;
            EXPECT_EQ(store.access(held->id, "carl@example.org"), KeyStore::Access::None) << c.what;
            EXPECT_TRUE(store.permissions(held->id).empty()) << c.what;
            EXPECT_EQ(store.accessLogSize(held->id), 0) << c.what;
            // The first registration's id is checked as well, since the replacement may reuse it.
            EXPECT_EQ(store.accessLogSize(firstId), 0) << c.what;
        } else {
            // Every outcome other than Replaced leaves the first row as it was: same id and name,
            // carl still granted, one log entry.
            EXPECT_EQ(held->id, firstId) << c.what;
            EXPECT_EQ(held->name, "first.velm") << c.what;
            EXPECT_EQ(store.access(held->id, "carl@example.org"), KeyStore::Access::Granted) << c.what;
            EXPECT_EQ(store.accessLogSize(held->id), 1) << c.what;
        }
    }
}

TEST_F(KeyStoreTest, TextWithQuotesIsStoredAsIs)
{
    KeyStore store(path);
    const long long owner = *store.createUser(user("ann@example.org"));
    FileRecord f;
    f.guid = "AAECAwQFBgcI";
    f.ownerId = owner;
    // Quotes and SQL text in the name must round-trip unchanged.
    f.name = "it's'); DROP TABLE files;--";
    f.keyHash = "h";
    ASSERT_EQ(store.registerFile(f), KeyStore::Registration::Created);
    const auto file = store.fileByGuid("AAECAwQFBgcI");
    ASSERT_TRUE(file);
    store.grant(*file, {"o'brien@example.org"}, "don't");
    EXPECT_EQ(store.fileByGuid("AAECAwQFBgcI")->name, f.name);
    ASSERT_EQ(store.permissions(file->id).size(), 1u);
    EXPECT_EQ(store.permissions(file->id)[0].notes, "don't");
    // The grant was given to 'o'brien' and is found under 'O'Brien', a differently cased address.
    EXPECT_TRUE(store.isPermitted(file->id, "O'Brien@example.org"));
}
