// The storage engines under the key store: several stores (servers) on one database, the
// copy between engines, and the SQL both engines read.
#include "keyserver/storage/KeyStore.h"
#include "keyserver/storage/PostgresConnection.h"
#include "keyserver/storage/StorageCopy.h"
#include "keyserver/storage/StoragePool.h"
#include "keyserver/storage/StorageStatement.h"
#include "tests/support/TestStorage.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

namespace fs = boost::filesystem;

namespace {
UserRecord account(const std::string& email, bool verified = true)
{
    UserRecord u;
    u.email = email;
    u.firstName = "F " + email;
    u.lastName = "L";
    u.verified = verified;
    // Every byte value, so that blobs survive both engines' encodings.
    for (int b = 0; b < 256; ++b)
        u.passwordVerifier += static_cast<char>(b);
    u.passwordSalt = std::string("s\0alt", 5);
    u.passwordIterations = 200000;
    u.salt = "c2FsdA==";
    u.mainPublicKey = "cGs=";
    return u;
}

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Every row of a table, every column as bytes.
Rows tableRows(const std::string& url, const std::string& table)
{
    auto c = StoragePool::connect(url);
    StorageStatement s(*c, "SELECT * FROM " + table + " ORDER BY 1");
    Rows rows;
    while (s.step()) {
        std::vector<std::optional<std::string>> row;
        for (int i = 0; i < s.columnCount(); ++i)
            row.push_back(s.isNull(i) ? std::nullopt : std::optional<std::string>(s.blob(i)));
        rows.push_back(std::move(row));
    }
    return rows;
}
} // namespace

class StorageEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / fs::unique_path("velmora-engines-%%%%%%%%");
        fs::create_directories(dir);
        url = TestStorage::freshUrl("sqlite:" + (dir / "keyserver.db").string());
    }
    void TearDown() override { fs::remove_all(dir); }

    // A store with rows in every table.
    static void fill(KeyStore& store)
    {
        const long long ann = *store.createUser(account("ann@example.org"));
        const long long bob = *store.createUser(account("bob@example.org"));
        const long long carol = *store.createUser(account("carol@example.org", false));
        store.addVerificationToken(carol, std::string("tok\0en\xff", 7));
        store.addApiKey(ann, std::string("\x01key\0hash", 9));
        KeyMaterialUpdate update;
        update.seed = "bmV3IHNlZWQ=";
        store.updateKeyMaterial(ann, update, std::nullopt, std::string("\x01key\0hash", 9));
        FileRecord f;
        f.guid = "AAECAwQFBgcI";
        f.ownerId = ann;
        f.name = "report's \"final\".pdf";
        f.keyHash = "h";
        ASSERT_EQ(store.registerFile(f), KeyStore::Registration::Created);
        const auto file = *store.fileByGuid(f.guid);
        store.grant(file, {"bob@example.org", "dave@example.org"}, "für Bob", 4102444800LL);
        const auto notes = store.notifications(ann, false);
        ASSERT_EQ(notes.size(), 1u);
        ASSERT_TRUE(store.setProxyKey(ann, notes[0].contactId, "cmVr"));
        store.queueMail("bob@example.org", "Betreff", "Grüße\r\n.");
        store.recordAccess(file.id, "bob@example.org", KeyStore::accessOpened);
        store.recordAccess(file.id, "bob@example.org", KeyStore::accessOpened);
        EXPECT_EQ(store.claimInvitation(ann, "dave@example.org", 10), KeyStore::Invitation::Sent);
        store.addDeviceToken(ann,
                             std::string("\x02"
                                         "device\0hash",
                                         12));
        (void)bob;
    }

    fs::path dir;
    std::string url;
};

// Two servers on one database: a file registered by both at once has one owner entry, a
// grant made twice at once is one grant, and each message of the outbox goes to one sender.
TEST_F(StorageEngineTest, TwoServersOnOneDatabaseSeeOneState)
{
    KeyStore first(url), second(url);
    const long long owner = *first.createUser(account("owner@example.org"));
    ASSERT_TRUE(second.createUser(account("reader@example.org")));
    for (int i = 0; i < 24; ++i)
        first.queueMail("reader@example.org", "m" + std::to_string(i), "body");

    std::vector<std::future<std::vector<long long>>> workers;
    for (int w = 0; w < 4; ++w) {
        KeyStore& store = w % 2 ? second : first;
        workers.push_back(std::async(std::launch::async, [&store, owner, w] {
            std::vector<long long> claimed;
            for (int i = 0; i < 12; ++i) {
                FileRecord f;
                f.guid = "AAECAwQFBg" + std::string(1, static_cast<char>('A' + i)) + "x";
                f.ownerId = owner;
                f.name = "f";
                f.keyHash = "h";
                store.registerFile(f);
                store.grant(*store.fileByGuid(f.guid), {"reader@example.org", "Reader@Example.org"},
                            "w" + std::to_string(w));
                for (const auto& mail : store.dueMail(2))
                    claimed.push_back(mail.id);
            }
            return claimed;
        }));
    }
    std::multiset<long long> claimed;
    for (auto& w : workers)
        for (long long id : w.get())
            claimed.insert(id);
    for (const auto& mail : second.dueMail(100))
        claimed.insert(mail.id);

    EXPECT_EQ(claimed.size(), 24u) << "every message claimed once";
    EXPECT_EQ(std::set<long long>(claimed.begin(), claimed.end()).size(), claimed.size());
    for (int i = 0; i < 12; ++i) {
        const auto file = second.fileByGuid("AAECAwQFBg" + std::string(1, static_cast<char>('A' + i)) + "x");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->ownerId, owner);
        EXPECT_EQ(first.permissions(file->id).size(), 1u) << "addresses compare without case on both engines";
    }
    // One contact and one open request for a key, however many grants raced.
    EXPECT_EQ(first.notifications(owner, false).size(), 1u);
}

namespace {
using Schema = std::map<std::string, std::set<std::string>>;

// Every table of the database at `url` with the names of its columns (the engine's own
// bookkeeping left out: SQLite's internal tables, PostgreSQL's schema_version record).
Schema schemaOf(const std::string& url)
{
    auto c = StoragePool::connect(url);
    const bool postgres = c->engine() == StorageConnection::Engine::Postgres;
    StorageStatement s(*c,
                       postgres ? "SELECT table_name, column_name FROM information_schema.columns "
                                  "WHERE table_schema = current_schema() AND table_name <> 'schema_version'"
                                : "SELECT t.name, c.name FROM sqlite_master t, pragma_table_info(t.name) c "
                                  "WHERE t.type = 'table' AND t.name NOT LIKE 'sqlite_%'");
    Schema schema;
    while (s.step())
        schema[s.text(0)].insert(s.text(1));
    return schema;
}
} // namespace

// A new database has the same tables, each with the same columns, on both engines: a column
// added to one engine's schema only would be lost by a copy between them.
TEST_F(StorageEngineTest, BothEnginesCreateTheSameTablesAndColumns)
{
    if (!TestStorage::postgres())
        GTEST_SKIP() << "needs the PostgreSQL test cluster (the .postgresql run)";
    const std::string sqlite = "sqlite:" + (dir / "schema.db").string();
    KeyStore onSqliteStore(sqlite);
    KeyStore onPostgresStore(url);
    const Schema onSqlite = schemaOf(sqlite);
    const Schema onPostgres = schemaOf(url);
    const std::set<std::string> tables(std::begin(KeyStore::tables), std::end(KeyStore::tables));
    const auto tablesOf = [](const Schema& schema) {
        std::set<std::string> names;
        for (const auto& entry : schema)
            names.insert(entry.first);
        return names;
    };
    EXPECT_EQ(tablesOf(onSqlite), tables);
    EXPECT_EQ(tablesOf(onPostgres), tables);
    for (const auto& table : tables) {
        EXPECT_EQ(onSqlite.count(table) ? onSqlite.at(table) : std::set<std::string>(),
                  onPostgres.count(table) ? onPostgres.at(table) : std::set<std::string>())
            << table;
    }
}

// SQLite to PostgreSQL and back: every row of every table, byte for byte, and the copy
// goes on working (new ids follow the copied ones).
TEST_F(StorageEngineTest, MigrationToPostgresAndBackKeepsEveryRow)
{
    if (!TestStorage::postgres())
        GTEST_SKIP() << "needs the PostgreSQL test cluster (the .postgresql run)";
    const std::string original = "sqlite:" + (dir / "original.db").string();
    const std::string back = "sqlite:" + (dir / "back.db").string();
    {
        KeyStore store(original);
        fill(store);
    }
    const auto there = StorageCopy::copy(original, url);
    ASSERT_EQ(there.size(), std::size(KeyStore::tables));
    for (const auto& t : there)
        EXPECT_GT(t.rows, 0) << t.name << " has rows to copy";
    StorageCopy::copy(url, back);
    for (const char* table : KeyStore::tables) {
        const auto rows = tableRows(original, table);
        EXPECT_EQ(rows, tableRows(back, table)) << table;
        EXPECT_EQ(rows.size(), tableRows(url, table).size()) << table;
    }

    KeyStore moved(url);
    const auto ann = moved.verifiedUserByEmail("ANN@example.org");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->passwordVerifier, account("x").passwordVerifier);
    EXPECT_TRUE(moved.userByApiKeyHash(std::string("\x01key\0hash", 9), 3600 * 24 * 365 * 100LL));
    EXPECT_EQ(moved.keyHistory(ann->id).size(), 1u);
    EXPECT_EQ(moved.proxyKey(ann->id, moved.verifiedUserByEmail("bob@example.org")->id),
              std::optional<std::string>("cmVr"));
    const long long newId = *moved.createUser(account("erin@example.org"));
    EXPECT_GT(newId, moved.verifiedUserByEmail("bob@example.org")->id);
    EXPECT_EQ(moved.unsentMailCount(), 1);

    // Into a database that holds data: refused, and nothing is added to it.
    EXPECT_THROW(StorageCopy::copy(original, url), std::runtime_error);
    EXPECT_EQ(tableRows(url, "users").size(), 4u);
}

namespace {
long long backendPid(StorageConnection& c)
{
    StorageStatement s(c, "SELECT pg_backend_pid()");
    return s.step() ? s.integer(0) : -1;
}

// Ends a session from outside, as a restart of the database does, and waits until it is gone.
void terminate(const std::string& url, long long pid)
{
    auto admin = StoragePool::connect(url);
    StorageStatement end(*admin, "SELECT pg_terminate_backend(CAST(? AS INTEGER), 10000)");
    end.bind(1, pid);
    ASSERT_TRUE(end.step());
}
} // namespace

// A session the database ended: idle in the pool, it is replaced before it is lent out; on
// loan, the request fails with StorageUnavailable and the pool drops it. A database that
// cannot be reached is StorageUnavailable as well.
TEST_F(StorageEngineTest, ConnectionsTheDatabaseEndedAreReplaced)
{
    if (!TestStorage::postgres())
        GTEST_SKIP() << "needs the PostgreSQL test cluster (the .postgresql run)";
    StoragePool pool(url, 2);
    long long idle = 0;
    {
        auto lease = pool.acquire();
        idle = backendPid(*lease);
    }
    terminate(url, idle);
    {
        auto lease = pool.acquire();
        const long long fresh = backendPid(*lease);
        EXPECT_GT(fresh, 0);
        EXPECT_NE(fresh, idle);
        terminate(url, fresh);
        EXPECT_THROW(backendPid(*lease), StorageUnavailable);
    }
    auto lease = pool.acquire();
    EXPECT_GT(backendPid(*lease), 0);

    EXPECT_THROW(StoragePool("postgresql://postgres@127.0.0.1:1/velmora"), StorageUnavailable);
}

// A URL of another scheme is refused with a message that names the scheme but not the rest,
// which may hold a password; no file of that name is created.
TEST(StorageUrlTest, AnUnknownSchemeIsRefused)
{
    try {
        StoragePool::connect("mysql://velmora:hunter2@127.0.0.1/velmora");
        FAIL() << "a mysql:// URL was accepted";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("\"mysql\" is not supported"), std::string::npos) << message;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists("mysql:"));
}

TEST(PostgresPlaceholderTest, PositionalParametersBecomeNumbered)
{
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT 1", "SELECT 1"},
        {"WHERE a = ? AND b = ?", "WHERE a = $1 AND b = $2"},
        {"WHERE a = ?1 AND (?2 IS NULL OR b = ?2)", "WHERE a = $1 AND ($2 IS NULL OR b = $2)"},
        {"VALUES(?2, ?, ?1)", "VALUES($2, $3, $1)"},
        {"WHERE a = '?' AND b = ?", "WHERE a = '?' AND b = $1"},
        {"WHERE a = 'it''s ?' AND b = ?", "WHERE a = 'it''s ?' AND b = $1"},
    };
    for (const auto& [sql, expected] : cases)
        EXPECT_EQ(PostgresConnection::numberedPlaceholders(sql), expected) << sql;
}
