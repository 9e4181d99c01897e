#pragma once

#include "pre/PublicKey.h"
#include "pre/SecretKey.h"

#include <cpprest/json.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// The signed-in user's record and key hierarchy.
//
//   password key = deriveKeyText(password, salt, 50000)       (its first 32 characters key AES)
//   master key   = 32 random bytes, stored as "master_key" = Base64(AES-ECB(password key, master key))
//   seed         = 64 random bytes, stored as "seed"       = Base64(AES-ECB(master key, seed))
//   key pair     = SecretKey::fromSeed(hexEncode(seed)), public half stored as "main_public_key"
//
// The key server only ever sees wrapped values. Operations work on the server's JSON objects
// in place. Each operation either completes or, when it throws (JSON type errors, malformed
// wrapped keys, a failed key derivation), leaves the record as it was.
//
// There is no lock: the record is written during sign-in and password change only; the file
// and notification threads read it afterwards.
class UserAccount {
public:
    static constexpr int kPasswordIterations = 50000;

    // The password does not unwrap the kept key material into its public key.
    class WrongPassword : public std::runtime_error {
    public:
        WrongPassword();
    };

    UserAccount() = default;
    ~UserAccount();
    UserAccount(const UserAccount&) = delete;
    UserAccount& operator=(const UserAccount&) = delete;

    // Handles a successful sign-in response: creates keys when "public_key_required" is true,
    // otherwise unwraps the master key and the seed (creating a master key when "master_key" is
    // missing, null or empty) and derives the key pair. Takes "api_key" and "user_id", and
    // writes "main_public_key" into `response`.
    void openKeys(web::json::value& response, const std::string& login, const std::string& password);

    // Signs in from key material kept on this computer ("user_id", "salt", "seed",
    // "master_key", "main_public_key" as the server last returned them; "api_key" when kept):
    // unwraps the master key and the seed with `passwordKey` and derives the key pair, which
    // must give the kept public key. Throws WrongPassword otherwise, and the JSON library's
    // exception for a malformed record; the record stays as it was in both cases.
    void openKeptKeys(const web::json::value& kept, const std::string& login, const std::string& passwordKey);
    // The key that unwraps the master key: deriveKeyText(password, salt, kPasswordIterations)
    // with the Base64 salt of a kept record or a log-in reply.
    static std::string passwordKeyFor(const std::string& password, const web::json::value& kept);

    // Makes a new salt, seed and key pair and writes "salt", "seed", "master_key" (unless a
    // non-empty one is present) and "main_public_key" into `json`. `login` is not used.
    void createKeys(web::json::value& json, const std::string& login, const std::string& password);

    // Makes a new master key, re-wraps json "seed" (currently under the password key) under it,
    // and writes "master_key".
    void createMasterKey(web::json::value& json);

    // For a password change: keeps backups, then replaces `json` with an object holding the new
    // "salt", the master key wrapped under the new password key as "master_key", and the new
    // server password value as "password". The master key, seed and key pair stay the same.
    void rewrapForPassword(web::json::value& json, const std::string& newPassword);

    // Puts salt, password key and master key back from the backups of the last password change.
    // Does nothing when there is no backup to restore (no change started, or it was already
    // restored, or the last change failed before changing anything).
    void restorePasswordBackup();

    std::shared_ptr<const SecretKey> secretKey() const { return secretKeyValue; }
    std::shared_ptr<const PublicKey> publicKey() const { return publicKeyValue; }
    std::int64_t userId() const { return userIdValue; }
    const std::string& passwordKey() const { return passwordKeyValue; }
    const std::string& masterKey() const { return masterKeyValue; }
    const std::string& apiKey() const { return apiKeyValue; }
    const std::string& login() const { return loginValue; }
    const std::string& seed() const { return seedValue; }
    const std::string& salt() const { return saltValue; }
    // True once a sign-in has derived a key pair.
    bool hasKeys() const { return secretKeyValue != nullptr; }

private:
    struct Keys;
    Keys makeKeys(web::json::value& json, const std::string& password) const;
    // Unwraps the seed under `masterKey` and derives the key pair; commits nothing.
    Keys unwrapKeys(std::string salt, std::string passwordKey, std::string masterKey,
                    const std::string& wrappedSeed) const;
    // Takes the keys into the record (the master key only when `keys` has one).
    void commitKeys(Keys keys);
    std::string newMasterKey(web::json::value& json, const std::string& passwordKey) const;

    std::shared_ptr<const SecretKey> secretKeyValue;
    std::shared_ptr<const PublicKey> publicKeyValue;
    std::int64_t userIdValue = 0;
    std::string passwordKeyValue;
    std::string masterKeyValue;
    std::string apiKeyValue;
    std::string loginValue;
    std::string seedValue;
    std::string saltValue;
    std::string saltBackup;
    std::string passwordKeyBackup;
    std::string masterKeyBackup;
    bool hasBackup = false;
};
