/*
 * Keeps a user's account secrets and key pair in step with the JSON exchanged with the server. A
 * random seed gives the key pair through SecretKey::fromSeed. The seed is stored encrypted under a
 * random master key, and the master key under a key derived from the password and salt. Creating
 * or unwrapping keys gathers the results in a Keys value, and commitKeys installs them only after
 * every step has succeeded, so a throw leaves the members as they were. A password change keeps a
 * backup that restorePasswordBackup puts back.
 */
#include "pre/UserAccount.h"

#include "pre/Aes.h"
#include "pre/Digest.h"
#include "pre/RandomBytes.h"
#include "pre/TextEncoding.h"

#include <cryptopp/misc.h>

#include <stdexcept>
#include <utility>

namespace {

const utility::string_t kPublicKeyRequired = U("public_key_required");
const utility::string_t kSalt = U("salt");
const utility::string_t kSeed = U("seed");
const utility::string_t kMasterKey = U("master_key");
const utility::string_t kMainPublicKey = U("main_public_key");
const utility::string_t kApiKey = U("api_key");
const utility::string_t kUserId = U("user_id");
const utility::string_t kPassword = U("password");

// A 32-byte salt and master key and a 64-byte seed; fromSeed receives the seed as 128 hex
// characters.
constexpr std::size_t kSaltBytes = 32;
constexpr std::size_t kSeedBytes = 64;
constexpr std::size_t kMasterKeyBytes = 32;

// A string field as bytes; a missing or non-string field throws web::json::json_exception.
std::string stringField(const web::json::value& json, const utility::string_t& name)
{
    return utility::conversions::to_utf8string(json.at(name).as_string());
}

void setString(web::json::value& json, const utility::string_t& name, const std::string& text)
{
    json[name] = web::json::value::string(utility::conversions::to_string_t(text));
}

bool masterKeyMissing(const web::json::value& json)
{
    // A master key counts as missing when json is not an object, or when the field is absent, null
    // or an empty string.
    if (!json.is_object() || !json.has_field(kMasterKey))
        return true;
    const web::json::value& field = json.at(kMasterKey);
    return field.is_null() || (field.is_string() && field.as_string().empty());
}

void wipe(std::string& secret)
{
    // An empty string is only cleared, since it has no bytes to wipe.
    if (!secret.empty())
        CryptoPP::SecureWipeBuffer(reinterpret_cast<unsigned char*>(&secret[0]), secret.size());
    secret.clear();
}

// Replaces a secret, wiping the old value.
void replaceSecret(std::string& target, std::string value)
{
    // Wiped first, because after the move the old bytes would be out of reach.
    wipe(target);
    target = std::move(value);
}

} // namespace

// Results of a key creation, committed to the record only when everything succeeded.
struct UserAccount::Keys {
    std::string salt;
    std::string passwordKey;
    std::string seed;
    std::string masterKey; // empty when the JSON already carried a master key
    std::shared_ptr<const SecretKey> secretKey;
    std::shared_ptr<const PublicKey> publicKey;
};

UserAccount::WrongPassword::WrongPassword()
    : std::runtime_error("Wrong password")
{
}

UserAccount::~UserAccount()
{
    // Wipes every secret copy, the backups included; the salt fields are not wiped.
    for (std::string* secret : {&passwordKeyValue, &masterKeyValue, &seedValue, &passwordKeyBackup, &masterKeyBackup})
        wipe(*secret);
}

std::string UserAccount::newMasterKey(web::json::value& json, const std::string& passwordKey) const
{
    // Decrypts the seed that json holds wrapped under passwordKey, rewraps it under a fresh master
    // key, and wraps that master key under passwordKey. The plaintext seed is wiped, and the
    // master key is returned raw for the caller to keep.
    std::string masterKey = randomBytes(kMasterKeyBytes);
    std::string seed = aesEcbDecrypt(passwordKey, base64Decode(stringField(json, kSeed)));
    const std::string wrappedSeed = base64Encode(aesEcbEncrypt(masterKey, seed));
    const std::string wrappedMasterKey = base64Encode(aesEcbEncrypt(passwordKey, masterKey));
    wipe(seed);
    setString(json, kSeed, wrappedSeed);
    setString(json, kMasterKey, wrappedMasterKey);
    return masterKey;
}

UserAccount::Keys UserAccount::makeKeys(web::json::value& json, const std::string& password) const
{
    Keys keys;
    keys.salt = randomBytes(kSaltBytes);
    keys.passwordKey = deriveKeyText(password, keys.salt, kPasswordIterations);
    keys.seed = randomBytes(kSeedBytes);
    // The public key is built from *secretKey before the pointer is moved into keys.
    auto secretKey = std::make_shared<const SecretKey>(SecretKey::fromSeed(hexEncode(keys.seed)));
    keys.publicKey = std::make_shared<const PublicKey>(PublicKey::fromSecret(*secretKey));
    keys.secretKey = std::move(secretKey);

    // Until a master key exists the seed is wrapped under the password key.
    setString(json, kSalt, base64Encode(keys.salt));
    // Must come before newMasterKey, which reads this field back and rewraps the seed under the
    // new master key.
    setString(json, kSeed, base64Encode(aesEcbEncrypt(keys.passwordKey, keys.seed)));
    // When json already carries a master key, keys.masterKey stays empty and commitKeys keeps the
    // one in memory.
    if (masterKeyMissing(json))
        keys.masterKey = newMasterKey(json, keys.passwordKey);
    setString(json, kMainPublicKey, base64Encode(keys.publicKey->toBytes()));
    return keys;
}

void UserAccount::createKeys(web::json::value& json, const std::string& /*login*/, const std::string& password)
{
    commitKeys(makeKeys(json, password));
}

UserAccount::Keys UserAccount::unwrapKeys(std::string salt, std::string passwordKey, std::string masterKey,
                                          const std::string& wrappedSeed) const
{
    Keys keys;
    keys.salt = std::move(salt);
    keys.passwordKey = std::move(passwordKey);
    keys.masterKey = std::move(masterKey);
    // Nothing here checks the unwrapped seed; openKeptKeys compares the resulting public key
    // against the kept one.
    keys.seed = aesEcbDecrypt(keys.masterKey, base64Decode(wrappedSeed));
    auto secretKey = std::make_shared<const SecretKey>(SecretKey::fromSeed(hexEncode(keys.seed)));
    keys.publicKey = std::make_shared<const PublicKey>(PublicKey::fromSecret(*secretKey));
    keys.secretKey = std::move(secretKey);
    return keys;
}

void UserAccount::commitKeys(Keys keys)
{
    saltValue = std::move(keys.salt);
    replaceSecret(passwordKeyValue, std::move(keys.passwordKey));
    replaceSecret(seedValue, std::move(keys.seed));
    // An empty master key means none was made in this run, so the current one stays.
    if (!keys.masterKey.empty())
        replaceSecret(masterKeyValue, std::move(keys.masterKey));
    secretKeyValue = std::move(keys.secretKey);
    publicKeyValue = std::move(keys.publicKey);
}

void UserAccount::createMasterKey(web::json::value& json)
{
    // Uses the signed-in password key, so the seed in json must be wrapped under that key.
    replaceSecret(masterKeyValue, newMasterKey(json, passwordKeyValue));
}

void UserAccount::openKeys(web::json::value& response, const std::string& login, const std::string& password)
{
    // Read and check everything the server must send before changing the record.
    const bool keysRequired = response.at(kPublicKeyRequired).as_bool();
    const std::string apiKey = stringField(response, kApiKey);
    const web::json::value& userIdField = response.at(kUserId);
    // A non-integer id is refused rather than truncated.
    if (!userIdField.is_integer())
        throw web::json::json_exception("user_id is not an integer");
    const std::int64_t userId = userIdField.as_number().to_int64();

    // The server asks for new keys; they are created and committed, and the login is not used.
    if (keysRequired) {
        createKeys(response, login, password);
    } else {
        std::string salt = base64Decode(stringField(response, kSalt));
        std::string passwordKey = deriveKeyText(password, salt, kPasswordIterations);
        std::string masterKey;
        // A record without a master key gets one now, which rewraps the seed held under the
        // password key.
        if (masterKeyMissing(response))
            masterKey = newMasterKey(response, passwordKey);
        else
            masterKey = aesEcbDecrypt(passwordKey, base64Decode(stringField(response, kMasterKey)));
        commitKeys(
            unwrapKeys(std::move(salt), std::move(passwordKey), std::move(masterKey), stringField(response, kSeed)));
    }
    loginValue = login;
    apiKeyValue = apiKey;
    userIdValue = userId;
    // Writes the committed public key into the response as main_public_key.
    setString(response, kMainPublicKey, base64Encode(publicKeyValue->toBytes()));
}

std::string UserAccount::passwordKeyFor(const std::string& password, const web::json::value& kept)
{
    // Uses the salt stored in kept, so the same password gives the same key that openKeys derived.
    return deriveKeyText(password, base64Decode(stringField(kept, kSalt)), kPasswordIterations);
}

void UserAccount::openKeptKeys(const web::json::value& kept, const std::string& login, const std::string& passwordKey)
{
    const web::json::value& userIdField = kept.at(kUserId);
    if (!userIdField.is_integer())
        throw web::json::json_exception("user_id is not an integer");
    const std::int64_t userId = userIdField.as_number().to_int64();
    // A kept record without api_key signs in with an empty one.
    const std::string apiKey = kept.has_field(kApiKey) ? stringField(kept, kApiKey) : std::string();
    const std::string keptPublicKey = base64Decode(stringField(kept, kMainPublicKey));
    Keys keys =
        unwrapKeys(base64Decode(stringField(kept, kSalt)), passwordKey,
                   aesEcbDecrypt(passwordKey, base64Decode(stringField(kept, kMasterKey))), stringField(kept, kSeed));
    // A wrong password unwraps into other bytes, which give another key pair: only the kept
    // public key proves the password.
    if (keys.publicKey->toBytes() != keptPublicKey) {
        // The unwrapped secrets are wiped before the throw, and the members keep their previous
        // values.
        wipe(keys.passwordKey);
        wipe(keys.masterKey);
        wipe(keys.seed);
        throw WrongPassword();
    }
    commitKeys(std::move(keys));
    loginValue = login;
    apiKeyValue = apiKey;
    userIdValue = userId;
}

void UserAccount::rewrapForPassword(web::json::value& json, const std::string& newPassword)
{
    // A backup from an earlier change must not be restored if this one fails before it starts.
    hasBackup = false;
    // Without a master key this would send the server an empty wrapped master key in place of
    // the real one, losing access to every file.
    if (masterKeyValue.empty())
        throw std::logic_error("Cannot change the password before signing in");
    // Everything that can throw is derived before the backup is taken, so a failure here leaves
    // hasBackup false.
    std::string salt = randomBytes(kSaltBytes);
    std::string passwordKey = deriveKeyText(newPassword, salt, kPasswordIterations);
    // The server password is derived from the new password with the login as salt, separately from
    // the wrapping key.
    const std::string serverPassword = deriveKeyText(newPassword, loginValue, kPasswordIterations);
    const std::string wrappedMasterKey = base64Encode(aesEcbEncrypt(passwordKey, masterKeyValue));

    // The backups hold the salt, password key and master key that were in use before this change.
    hasBackup = true;
    saltBackup = saltValue;
    replaceSecret(passwordKeyBackup, passwordKeyValue);
    replaceSecret(masterKeyBackup, masterKeyValue);

    // json is replaced by just the new salt, the wrapped master key and the server password; the
    // master key and seed stay the same, and only their wrapping changes.
    json = web::json::value::object();
    setString(json, kSalt, base64Encode(salt));
    setString(json, kMasterKey, wrappedMasterKey);
    setString(json, kPassword, serverPassword);
    // The new values are in use from here on; restorePasswordBackup puts the previous ones back.
    saltValue = std::move(salt);
    replaceSecret(passwordKeyValue, std::move(passwordKey));
}

void UserAccount::restorePasswordBackup()
{
    // Restoring without a backup would wipe the signed-in user's master key.
    if (!hasBackup)
        return;
    // Cleared first so that a second call does nothing; the backup strings stay in memory until
    // they are overwritten or destroyed.
    hasBackup = false;
    saltValue = saltBackup;
    replaceSecret(passwordKeyValue, passwordKeyBackup);
    replaceSecret(masterKeyValue, masterKeyBackup);
}
