#pragma once

#include <cpprest/json.h>

#include <string>

// What the server client needs from the signed-in user's key material. The program's
// implementation is UserAccountKeys, over the UserAccount; JSON objects are the log-in reply
// and request bodies, filled in place as the key hierarchy prescribes.
class AccountKeys {
public:
    virtual ~AccountKeys();

    // Unlocks (or creates) the keys from a log-in reply; may add "master_key", "seed", "salt"
    // and "main_public_key" to it. Throws on a reply it cannot use.
    virtual void openKeys(web::json::value& reply, const std::string& login, const std::string& password) = 0;
    // Unlocks the keys from the material kept on this computer after an earlier sign-in (see
    // KeptAccounts), proving the password by the kept public key. Throws when the password
    // does not give that key or the record is unusable, changing nothing.
    virtual void openKeptKeys(const web::json::value& kept, const std::string& login, const std::string& password) = 0;
    // Creates a new key hierarchy for a sign-up body: adds "salt", "seed", "master_key" and
    // "main_public_key".
    virtual void createKeys(web::json::value& body, const std::string& email, const std::string& password) = 0;
    // Fills `body` with the re-wrapped material for a password change ("salt", "master_key",
    // "password"), keeping a backup of the previous values.
    virtual void rewrapForPassword(web::json::value& body, const std::string& newPassword) = 0;
    // Puts the values saved by rewrapForPassword back.
    virtual void restorePasswordBackup() = 0;
    // Bytes of the re-encryption key from this user to the holder of `recipientPublicKey`
    // (public-key bytes). Throws when the key cannot be decoded or lies outside the group of
    // order r.
    virtual std::string makeReEncryptionKey(const std::string& recipientPublicKey) const = 0;

    virtual long long userId() const = 0;
    virtual std::string login() const = 0;
};
