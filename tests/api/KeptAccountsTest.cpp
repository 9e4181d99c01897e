/*
 * Checks that KeptAccounts keeps key material, the session key and the device token per login and
 * server. Each test then reads the file back through fresh instances. The tests also check that
 * the file has mode 0600 and holds none of the distinctive values in the clear, and that
 * incomplete replies and a damaged file are rejected.
 */
#include <gtest/gtest.h> // before cpprest, whose U() macro breaks gtest templates

#include "api/KeptAccounts.h"

#include "platform/Files.h"
#include "tests/support/PrivateUserEnvironment.h"

#include <sys/stat.h>

namespace {

using web::json::value;

const std::string kServer = "https://keys.example.org/";

// Each of the four members is set to "<member>-<tag>", for example "seed-two" for tag "two", so
// every stored value can be traced to the reply it came from.
value signInReply(int userId, const std::string& tag)
{
    value reply = value::object();
    reply["user_id"] = value::number(userId);
    for (const char* member : {"salt", "seed", "master_key", "main_public_key"})
        reply[member] = value::string(std::string(member) + "-" + tag);
    reply["api_key"] = value::string("never-kept-from-the-reply");
    return reply;
}

std::string text(const value& record, const char* member)
{
    return record.at(member).as_string();
}

class KeptAccountsTest : public testing::Test {
protected:
    PrivateUserEnvironment user;
    std::string path = user.dir().file("accounts.dat");
};

TEST_F(KeptAccountsTest, MaterialAndSessionAreKeptPerLoginAndServerInAPrivateProtectedFile)
{
    KeptAccounts kept(path);
    EXPECT_FALSE(kept.find("a@example.org", kServer));
    ASSERT_TRUE(kept.keepKeyMaterial("a@example.org", kServer, signInReply(7, "one")));
    ASSERT_TRUE(kept.keepSession("a@example.org", kServer, "api-key-1"));
    // A later sign-in's material replaces the earlier one and leaves the session.
    ASSERT_TRUE(kept.keepKeyMaterial("a@example.org", kServer, signInReply(7, "two")));

    // A fresh instance reads only what was written to the file.
    KeptAccounts again(path);
    const auto record = again.find("a@example.org", kServer);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("user_id").as_number().to_int64(), 7);
    EXPECT_EQ(text(*record, "seed"), "seed-two");
    EXPECT_EQ(again.session("a@example.org", kServer), "api-key-1");
    EXPECT_FALSE(again.find("a@example.org", "https://other.example.org/"));
    EXPECT_FALSE(again.find("b@example.org", kServer));

    struct stat st { };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 0777 keeps the permission bits only, so the file must be readable and writable
    // by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto bytes = platform::readFile(path);
    ASSERT_TRUE(bytes);
    // Searching the raw bytes for the distinctive values shows they were not written as plain
    // text.
    EXPECT_EQ(bytes->find("seed-two"), std::string::npos) << "kept in the clear";
    EXPECT_EQ(bytes->find("api-key-1"), std::string::npos) << "kept in the clear";

    // Keeping an empty session clears the session but leaves the account record in place.
    ASSERT_TRUE(again.keepSession("a@example.org", kServer, ""));
    EXPECT_EQ(KeptAccounts(path).session("a@example.org", kServer), "");
    EXPECT_TRUE(KeptAccounts(path).find("a@example.org", kServer));
}

// The device token a sign-in reply carries is kept with the account and survives later
// replies without one; it is never kept in the clear.
TEST_F(KeptAccountsTest, TheDeviceTokenOfASignInIsKeptUntilAnotherReplacesIt)
{
    KeptAccounts kept(path);
    EXPECT_EQ(kept.deviceToken("a@example.org", kServer), "");
    value reply = signInReply(7, "one");
    reply["device_token"] = value::string("device-token-1");
    ASSERT_TRUE(kept.keepKeyMaterial("a@example.org", kServer, reply));
    // A reply without device_token keeps the token stored earlier.
    ASSERT_TRUE(kept.keepKeyMaterial("a@example.org", kServer, signInReply(7, "two")));
    EXPECT_EQ(KeptAccounts(path).deviceToken("a@example.org", kServer), "device-token-1");
    EXPECT_EQ(KeptAccounts(path).deviceToken("a@example.org", "https://other.example.org/"), "");
    EXPECT_EQ(platform::readFile(path)->find("device-token-1"), std::string::npos) << "kept in the clear";
    reply["device_token"] = value::string("device-token-2");
    ASSERT_TRUE(kept.keepKeyMaterial("a@example.org", kServer, reply));
    EXPECT_EQ(KeptAccounts(path).deviceToken("a@example.org", kServer), "device-token-2");
}

TEST_F(KeptAccountsTest, ADamagedTamperedOrIncompleteRecordIsNotUsed)
{
    KeptAccounts kept(path);
    value incomplete = signInReply(7, "x");
    incomplete.erase("main_public_key");
    EXPECT_FALSE(kept.keepKeyMaterial("a@example.org", kServer, incomplete));
    value textId = signInReply(7, "x");
    textId["user_id"] = value::string("7");
    // user_id given as text rather than a number is rejected, just like a missing member.
    EXPECT_FALSE(kept.keepKeyMaterial("a@example.org", kServer, textId));
    EXPECT_FALSE(kept.find("a@example.org", kServer));

    ASSERT_TRUE(kept.keepKeyMaterial("a@example.org", kServer, signInReply(7, "x")));
    auto bytes = *platform::readFile(path);
    // Flips the low bit of the middle byte of the stored file.
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(platform::writeFileAtomically(path, bytes, true));
    // The same instance that wrote the record now fails to find it. find therefore rereads the
    // file rather than relying on anything held in memory.
    EXPECT_FALSE(kept.find("a@example.org", kServer));
    EXPECT_EQ(kept.session("a@example.org", kServer), "");
    // The next sign-in writes a fresh file.
    EXPECT_TRUE(kept.keepKeyMaterial("a@example.org", kServer, signInReply(7, "y")));
    EXPECT_TRUE(kept.find("a@example.org", kServer));
}

} // namespace
