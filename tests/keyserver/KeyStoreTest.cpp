#include "keyserver/KeyStore.h"

#include "keyserver/SqliteStatement.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;

class KeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / fs::unique_path("velmora-store-%%%%%%%%");
        fs::create_directories(dir);
        path = (dir / "keyserver.db").string();
    }
    void TearDown() override { fs::remove_all(dir); }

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
        KeyStore store(path);
        id = *store.createUser(user("ann@example.org"));
        store.addApiKey(id, "hash");
    }
    KeyStore store(path);
    ASSERT_TRUE(store.userByApiKeyHash("hash"));
    EXPECT_EQ(store.userByApiKeyHash("hash")->id, id);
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
    {
        SqliteDatabase raw(path);
        raw.execute("PRAGMA user_version = 99");
    }
    EXPECT_THROW(KeyStore store(path), std::runtime_error);
}

TEST_F(KeyStoreTest, OnlyTheNewestApiKeysStayValid)
{
    KeyStore store(path);
    const long long id = *store.createUser(user("ann@example.org"));
    for (int i = 0; i < KeyStore::apiKeysKeptPerUser + 5; ++i)
        store.addApiKey(id, "key" + std::to_string(i));
    EXPECT_FALSE(store.userByApiKeyHash("key0"));
    EXPECT_FALSE(store.userByApiKeyHash("key4"));
    EXPECT_TRUE(store.userByApiKeyHash("key5"));
    EXPECT_TRUE(store.userByApiKeyHash("key" + std::to_string(KeyStore::apiKeysKeptPerUser + 4)));
}

TEST_F(KeyStoreTest, TextWithQuotesIsStoredAsIs)
{
    KeyStore store(path);
    const long long owner = *store.createUser(user("ann@example.org"));
    FileRecord f;
    f.guid = "AAECAwQFBgcI";
    f.ownerId = owner;
    f.name = "it's'); DROP TABLE files;--";
    f.keyHash = "h";
    ASSERT_EQ(store.registerFile(f), KeyStore::Registration::Created);
    const auto file = store.fileByGuid("AAECAwQFBgcI");
    ASSERT_TRUE(file);
    store.grant(*file, {"o'brien@example.org"}, "don't");
    EXPECT_EQ(store.fileByGuid("AAECAwQFBgcI")->name, f.name);
    ASSERT_EQ(store.permissions(file->id).size(), 1u);
    EXPECT_EQ(store.permissions(file->id)[0].notes, "don't");
    EXPECT_TRUE(store.isPermitted(file->id, "O'Brien@example.org"));
}
