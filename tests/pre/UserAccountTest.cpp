/*
 * Tests how UserAccount turns the key server's JSON into a key pair and back. StoredAccount builds
 * sign-in responses the way an account is stored: a salt, the master key wrapped under a key
 * derived from the password and salt, and the seed wrapped under the master key. openKeys unwraps
 * these, derives the secret and public keys from the seed, and writes fields such as
 * main_public_key back into the response. createKeys fills a sign-up body, and rewrapForPassword
 * and restorePasswordBackup change and undo the password wrapping. openKeptKeys reopens a record
 * and checks it against its kept public key.
 */
#include <gtest/gtest.h> // before cpprest, whose U() macro breaks gtest templates

#include "pre/UserAccount.h"

#include "pre/Aes.h"
#include "pre/Digest.h"
#include "pre/TextEncoding.h"
#include "tests/support/PreVectors.h"

namespace {

using web::json::value;

const std::string kLogin = "alice@example.org";
const std::string kPassword = "correct horse battery staple";

// at() throws on a missing field and as_string() throws on a non-string, so a bad lookup fails the
// test.
std::string field(const value& json, const char* name)
{
    return json.at(name).as_string();
}

std::string bytesField(const value& json, const char* name)
{
    return base64Decode(field(json, name));
}

// What the key server stores for an account: salt, wrapped master key, wrapped seed.
struct StoredAccount {
    std::string salt;
    std::string masterKey;
    std::string seed;

    // Builds the response fresh on each call, so a test can vary the password or user id without
    // touching the stored values.
    value signInResponse(const std::string& password, std::int64_t userId = 42) const
    {
        const std::string passwordKey = deriveKeyText(password, salt, UserAccount::kPasswordIterations);
        value response = value::object();
        response["public_key_required"] = value::boolean(false);
        response["salt"] = value::string(base64Encode(salt));
        response["master_key"] = value::string(base64Encode(aesEcbEncrypt(passwordKey, masterKey)));
        // The seed sits under the master key, not the password key, so changing the password only
        // needs the master key rewrapped.
        response["seed"] = value::string(base64Encode(aesEcbEncrypt(masterKey, seed)));
        response["api_key"] = value::string("api-key-1");
        response["user_id"] = value::number(userId);
        return response;
    }
};

// Seed A of the reference vectors: its seed text is the hexadecimal form of these 64 bytes.
StoredAccount referenceAccount()
{
    // Salt is 32 bytes of 0x11 and the master key is the bytes 00 to 1f; the seed comes from the
    // vectors, so the derived keys can be checked.
    return {std::string(32, '\x11'), fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
            vectorBytes("seeds/0/seed_text")};
}

// No salt, master key or seed, which makes openKeys create them and store them into this response.
value keysRequiredResponse()
{
    value response = value::object();
    response["public_key_required"] = value::boolean(true);
    response["api_key"] = value::string("fresh-api-key");
    response["user_id"] = value::number(7);
    return response;
}

// The values a client uploads after creating keys, as the server would return them later.
value uploadedAsSignIn(const value& created, std::int64_t userId)
{
    value response = value::object();
    response["public_key_required"] = value::boolean(false);
    for (const char* name : {"salt", "master_key", "seed"})
        response[name] = created.at(name);
    response["api_key"] = value::string("api-key-2");
    response["user_id"] = value::number(userId);
    return response;
}

} // namespace

TEST(UserAccountOpenKeys, StoredAccountGivesTheReferenceKeyPair)
{
    const StoredAccount stored = referenceAccount();
    value response = stored.signInResponse(kPassword, -5);
    UserAccount account;
    account.openKeys(response, kLogin, kPassword);

    ASSERT_TRUE(account.hasKeys());
    EXPECT_EQ(account.masterKey(), stored.masterKey);
    EXPECT_EQ(account.seed(), stored.seed);
    EXPECT_EQ(account.salt(), stored.salt);
    // The literal 50000 must match the kPasswordIterations that signInResponse used, or the keys
    // differ.
    EXPECT_EQ(account.passwordKey(), deriveKeyText(kPassword, stored.salt, 50000));
    EXPECT_EQ(account.secretKey()->a1().toHex(), vectorHex("seeds/0/a1"));
    // openKeys writes the derived public key into the response as Base64.
    EXPECT_EQ(toHex(bytesField(response, "main_public_key")), vectorHex("seeds/0/public_key"));
    EXPECT_EQ(account.publicKey()->toBytes(), vectorBytes("seeds/0/public_key"));
    EXPECT_EQ(account.apiKey(), "api-key-1");
    EXPECT_EQ(account.userId(), -5);
    EXPECT_EQ(account.login(), kLogin);
}

TEST(UserAccountOpenKeys, SamePasswordSameKeysAndWrongPasswordOtherKeys)
{
    const StoredAccount stored = referenceAccount();
    value first = stored.signInResponse(kPassword);
    // 0x7fffffffffff is 2^47 - 1, which is beyond 32 bits, so the user id must be read as a 64-bit
    // number.
    value second = stored.signInResponse(kPassword, 0x7fffffffffffLL);
    UserAccount a;
    UserAccount b;
    a.openKeys(first, kLogin, kPassword);
    b.openKeys(second, kLogin, kPassword);
    EXPECT_EQ(field(first, "main_public_key"), field(second, "main_public_key"));
    EXPECT_EQ(b.userId(), 0x7fffffffffffLL);

    // A wrong password unwraps garbage without an error: nothing in the wrapping can tell.
    value wrong = stored.signInResponse(kPassword);
    UserAccount c;
    // The wrong key unwraps another master key, which decrypts the seed into other bytes and so
    // gives another key pair.
    c.openKeys(wrong, kLogin, "wrong password");
    EXPECT_NE(c.masterKey(), stored.masterKey);
    EXPECT_NE(field(wrong, "main_public_key"), field(first, "main_public_key"));
}

TEST(UserAccountOpenKeys, NewUserGetsKeysThatTheNextSignInReproduces)
{
    value response = keysRequiredResponse();
    UserAccount account;
    account.openKeys(response, kLogin, kPassword);

    // 44 characters hold 31 to 33 bytes and 88 hold 64 to 66; a padded 64-byte seed would be 80
    // bytes and 108 characters, so the seed wrap adds no padding block.
    EXPECT_EQ(field(response, "salt").size(), 44u);
    EXPECT_EQ(field(response, "seed").size(), 88u);
    EXPECT_EQ(field(response, "master_key").size(), 44u);
    // 3416 characters hold 2560 to 2562 bytes.
    EXPECT_EQ(field(response, "main_public_key").size(), 3416u);
    EXPECT_EQ(account.userId(), 7);
    EXPECT_EQ(account.apiKey(), "fresh-api-key");
    EXPECT_EQ(account.masterKey().size(), 32u);

    value next = uploadedAsSignIn(response, 7);
    UserAccount later;
    later.openKeys(next, kLogin, kPassword);
    EXPECT_EQ(later.masterKey(), account.masterKey());
    EXPECT_EQ(later.seed(), account.seed());
    EXPECT_EQ(field(next, "main_public_key"), field(response, "main_public_key"));
}

TEST(UserAccountOpenKeys, MissingMasterKeyIsCreatedAndTheSeedRewrapped)
{
    // Accounts from before master keys: the seed is wrapped under the password key.
    const StoredAccount stored = referenceAccount();
    const std::string passwordKey = deriveKeyText(kPassword, stored.salt, 50000);
    const std::string legacySeed = base64Encode(aesEcbEncrypt(passwordKey, stored.seed));

    struct Case {
        const char* name;
        bool present;
        value masterKey;
    };
    // A null, an empty string and an absent master_key must each count as no master key.
    const Case cases[] = {
        {"null", true, value::null()}, {"empty", true, value::string("")}, {"absent", false, value()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        value response = stored.signInResponse(kPassword);
        response["seed"] = value::string(legacySeed);
        if (c.present)
            response["master_key"] = c.masterKey;
        else
            response.erase("master_key");

        UserAccount account;
        account.openKeys(response, kLogin, kPassword);
        EXPECT_EQ(account.seed(), stored.seed);
        EXPECT_EQ(account.masterKey().size(), 32u);
        // openKeys writes the new master key, wrapped under the password key, back into the
        // response and rewraps the seed under it; these two decryptions check both layers.
        EXPECT_EQ(aesEcbDecrypt(passwordKey, bytesField(response, "master_key")), account.masterKey());
        EXPECT_EQ(aesEcbDecrypt(account.masterKey(), bytesField(response, "seed")), stored.seed);
        EXPECT_EQ(toHex(bytesField(response, "main_public_key")), vectorHex("seeds/0/public_key"));

        // The next sign-in with the uploaded master key and seed derives the same pair.
        value next = uploadedAsSignIn(response, 42);
        UserAccount later;
        later.openKeys(next, kLogin, kPassword);
        EXPECT_EQ(later.masterKey(), account.masterKey());
        EXPECT_EQ(field(next, "main_public_key"), field(response, "main_public_key"));
    }
}

TEST(UserAccountOpenKeys, MalformedResponseThrowsAndLeavesTheRecordAlone)
{
    const StoredAccount stored = referenceAccount();
    UserAccount account;
    value good = stored.signInResponse(kPassword);
    // The account first holds a good record, and every failing call below must leave it intact.
    account.openKeys(good, kLogin, kPassword);
    const std::string publicKey = account.publicKey()->toBytes();

    struct Case {
        const char* name;
        const char* field;
        value replacement;
        bool remove;
    };
    // Each case breaks one field: it is removed, given the wrong JSON type, made a fractional user
    // id, or made a 40-byte seed, which is not a whole number of 16-byte AES blocks.
    const Case cases[] = {
        {"flag missing", "public_key_required", value(), true},
        {"flag not boolean", "public_key_required", value::string("false"), false},
        {"salt missing", "salt", value(), true},
        {"salt a number", "salt", value::number(3), false},
        {"seed missing", "seed", value(), true},
        {"api_key missing", "api_key", value(), true},
        {"user_id text", "user_id", value::string("42"), false},
        {"user_id fractional", "user_id", value::number(4.5), false},
        {"seed not whole blocks", "seed", value::string(base64Encode(std::string(40, 'x'))), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // User id 99 and the login passed below differ from the stored ones, so a partial update
        // of either would show in the checks after the call.
        value response = stored.signInResponse("another password", 99);
        if (c.remove)
            response.erase(c.field);
        else
            response[c.field] = c.replacement;
        EXPECT_ANY_THROW(account.openKeys(response, "someone else", "another password"));
        EXPECT_EQ(account.masterKey(), stored.masterKey);
        EXPECT_EQ(account.salt(), stored.salt);
        EXPECT_EQ(account.userId(), 42);
        EXPECT_EQ(account.login(), kLogin);
        EXPECT_EQ(account.publicKey()->toBytes(), publicKey);
    }
}

TEST(UserAccountCreateKeys, SignUpBodyGetsEveryWrappedValue)
{
    value body = value::object();
    body["email"] = value::string(kLogin);
    UserAccount account;
    // createKeys adds salt, master_key, seed and main_public_key to the body and keeps the email
    // already in it.
    account.createKeys(body, kLogin, kPassword);

    const std::string salt = bytesField(body, "salt");
    const std::string passwordKey = deriveKeyText(kPassword, salt, 50000);
    EXPECT_EQ(salt.size(), 32u);
    EXPECT_EQ(account.salt(), salt);
    EXPECT_EQ(account.passwordKey(), passwordKey);
    EXPECT_EQ(aesEcbDecrypt(passwordKey, bytesField(body, "master_key")), account.masterKey());
    // The seed is wrapped under the new master key, which is wrapped under the password key.
    const std::string seed = aesEcbDecrypt(account.masterKey(), bytesField(body, "seed"));
    EXPECT_EQ(seed.size(), 64u);
    // The public key comes from passing the seed's hex text to SecretKey::fromSeed.
    EXPECT_EQ(bytesField(body, "main_public_key"),
              PublicKey::fromSecret(SecretKey::fromSeed(hexEncode(seed))).toBytes());
    EXPECT_EQ(field(body, "email"), kLogin);

    // Two sign-ups never share salt, seed or master key.
    value other = value::object();
    UserAccount second;
    second.createKeys(other, kLogin, kPassword);
    EXPECT_NE(field(other, "salt"), field(body, "salt"));
    EXPECT_NE(second.masterKey(), account.masterKey());
    EXPECT_NE(field(other, "main_public_key"), field(body, "main_public_key"));
}

TEST(UserAccountCreateKeys, PresentMasterKeyIsKeptAndTheSeedStaysUnderThePasswordKey)
{
    value json = value::object();
    // An existing master_key is left as it is, and the seed is wrapped under the password key
    // instead.
    json["master_key"] = value::string("AAAA");
    UserAccount account;
    account.createKeys(json, kLogin, kPassword);
    EXPECT_EQ(field(json, "master_key"), "AAAA");
    const std::string seed = aesEcbDecrypt(account.passwordKey(), bytesField(json, "seed"));
    EXPECT_EQ(seed, account.seed());
}

TEST(UserAccountPasswordChange, RewrapKeepsKeysAndRestoreUndoesIt)
{
    const StoredAccount stored = referenceAccount();
    value response = stored.signInResponse(kPassword);
    UserAccount account;
    account.openKeys(response, kLogin, kPassword);
    const std::string oldSalt = account.salt();
    const std::string oldPasswordKey = account.passwordKey();
    const std::string oldMasterKey = account.masterKey();

    const std::string newPassword = "a much better password";
    // Starts as a string; rewrapForPassword replaces it with an object of exactly three fields.
    value change = value::string("replaced");
    account.rewrapForPassword(change, newPassword);

    ASSERT_TRUE(change.is_object());
    EXPECT_EQ(change.size(), 3u);
    const std::string newSalt = bytesField(change, "salt");
    EXPECT_EQ(newSalt.size(), 32u);
    EXPECT_NE(newSalt, oldSalt);
    // The password field is derived with the login as salt, while the account's new password key
    // uses the new salt.
    EXPECT_EQ(field(change, "password"), deriveKeyText(newPassword, kLogin, 50000));
    EXPECT_EQ(account.salt(), newSalt);
    EXPECT_EQ(account.passwordKey(), deriveKeyText(newPassword, newSalt, 50000));
    EXPECT_EQ(account.masterKey(), oldMasterKey);

    // Signing in with the new password and the new wrapping gives the same secrets.
    value next = stored.signInResponse(kPassword);
    // Only salt and master_key change; the old seed wrapping still opens, because the master key
    // under it is unchanged.
    next["salt"] = change.at("salt");
    next["master_key"] = change.at("master_key");
    UserAccount later;
    later.openKeys(next, kLogin, newPassword);
    EXPECT_EQ(later.masterKey(), oldMasterKey);
    EXPECT_EQ(later.seed(), stored.seed);
    EXPECT_EQ(field(next, "main_public_key"), field(response, "main_public_key"));

    // Returns salt and password key to their values before rewrapForPassword.
    account.restorePasswordBackup();
    EXPECT_EQ(account.salt(), oldSalt);
    EXPECT_EQ(account.passwordKey(), oldPasswordKey);
    EXPECT_EQ(account.masterKey(), oldMasterKey);
}

TEST(UserAccountPasswordChange, RefusedBeforeSignIn)
{
    // There is no master key to re-wrap; an empty one must never reach the server.
    UserAccount account;
    value change = value::object();
    // Throws before writing anything, so the change object stays empty and no salt is set.
    EXPECT_THROW(account.rewrapForPassword(change, "new"), std::logic_error);
    EXPECT_TRUE(change.size() == 0);
    EXPECT_TRUE(account.salt().empty());
}

TEST(UserAccountPasswordChange, RestoreWithoutAPendingChangeKeepsTheKeys)
{
    const StoredAccount stored = referenceAccount();
    value response = stored.signInResponse(kPassword);
    UserAccount account;
    account.openKeys(response, kLogin, kPassword);

    // Nothing to restore yet.
    account.restorePasswordBackup();
    EXPECT_EQ(account.masterKey(), stored.masterKey);
    EXPECT_EQ(account.salt(), stored.salt);

    // A change that did not go through is undone once; a second restore changes nothing.
    value change = value::object();
    account.rewrapForPassword(change, "second password");
    const std::string changedSalt = account.salt();
    account.restorePasswordBackup();
    EXPECT_EQ(account.salt(), stored.salt);
    account.restorePasswordBackup(); // the backup is used once
    EXPECT_EQ(account.salt(), stored.salt);
    EXPECT_EQ(account.masterKey(), stored.masterKey);
    EXPECT_NE(changedSalt, stored.salt);
}

// The material kept on this computer opens with the password that made it; any other
// password is refused by the kept public key, never turned into other keys, and leaves the
// record as it was.
TEST(UserAccountKeptKeys, OnlyThePasswordThatGivesTheKeptPublicKeyOpensThem)
{
    const StoredAccount stored = referenceAccount();
    value kept = stored.signInResponse(kPassword, 42);
    // A kept record stores the public key beside the wrapped values and carries no api_key.
    kept["main_public_key"] = value::string(base64Encode(vectorBytes("seeds/0/public_key")));
    kept.erase("api_key");

    UserAccount account;
    // passwordKeyFor derives the key from the password and the kept record, and openKeptKeys opens
    // the keys with it.
    account.openKeptKeys(kept, kLogin, UserAccount::passwordKeyFor(kPassword, kept));
    ASSERT_TRUE(account.hasKeys());
    EXPECT_EQ(account.publicKey()->toBytes(), vectorBytes("seeds/0/public_key"));
    EXPECT_EQ(account.masterKey(), stored.masterKey);
    EXPECT_EQ(account.userId(), 42);
    EXPECT_EQ(account.login(), kLogin);
    EXPECT_EQ(account.apiKey(), "");

    // An empty password and one with a trailing space must be refused like any other wrong one.
    for (const std::string& wrong : std::vector<std::string>{"wrong password", "", kPassword + " "}) {
        UserAccount other;
        EXPECT_THROW(other.openKeptKeys(kept, kLogin, UserAccount::passwordKeyFor(wrong, kept)),
                     UserAccount::WrongPassword)
            << wrong;
        // A refused open leaves a fresh account: no keys, an empty login and user id 0.
        EXPECT_FALSE(other.hasKeys());
        EXPECT_EQ(other.login(), "");
        EXPECT_EQ(other.userId(), 0);
    }

    // Another public key in the record: the right password is refused too.
    value swapped = kept;
    // The second seed vector's public key in seed A's record no longer matches the keys that the
    // right password derives, so the open is refused.
    swapped["main_public_key"] = value::string(base64Encode(vectorBytes("seeds/1/public_key")));
    UserAccount fooled;
    EXPECT_THROW(fooled.openKeptKeys(swapped, kLogin, UserAccount::passwordKeyFor(kPassword, swapped)),
                 UserAccount::WrongPassword);
    EXPECT_FALSE(fooled.hasKeys());
}
