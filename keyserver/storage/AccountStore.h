#pragma once

#include "keyserver/storage/StoreArea.h"
#include "keyserver/storage/StoreRecords.h"

#include <optional>
#include <string>
#include <vector>

// Accounts and their keys in the key store: sign-ups and their verification, key material and
// its history, devices that signed in, and API keys.
//
// An address has at most one verified account; sign-ups that are not verified yet never
// block it: several may wait side by side (at most pendingSignUpsPerAddress, the oldest give
// way), the first one verified wins and the others are removed.
class AccountStore : protected StoreArea {
public:
    static constexpr int pendingSignUpsPerAddress = 5;

    // A password verifier as stored.
    struct Verifier {
        std::string hash;
        std::string salt;
        int iterations = 0;
    };

    explicit AccountStore(StoreCore& core);

    // nullopt when the address already has a verified account.
    std::optional<long long> createUser(const UserRecord& user);
    // The verified account of the address, or else its newest unverified sign-up.
    std::optional<UserRecord> userByEmail(const std::string& email);
    std::optional<UserRecord> verifiedUserByEmail(const std::string& email);
    // Unverified sign-ups of the address, newest first.
    std::vector<UserRecord> pendingUsersByEmail(const std::string& email);
    std::optional<UserRecord> userById(long long id);
    // Marks the account verified and removes the other sign-ups for its address; false when
    // there is no such account or another account already holds the address verified.
    bool verifyUser(long long id);
    // Verifies the address's only waiting sign-up (operators); false when there is none or
    // several.
    bool verifyUserByEmail(const std::string& email);
    void addVerificationToken(long long userId, const std::string& tokenHash);
    // The account a verification token belongs to when it signed up at `signedUpSince` or
    // later (the token is not used up).
    std::optional<UserRecord> userByVerificationToken(const std::string& tokenHash, long long signedUpSince);
    // Removes the token and verifies its account, when that account is `userId`.
    bool useVerificationToken(const std::string& tokenHash, long long userId);
    // Removes unverified accounts signed up more than `maxAgeSeconds` ago and API keys and
    // device tokens unused for more than `idleSeconds`.
    void removeExpired(long long unverifiedMaxAgeSeconds, long long apiKeyIdleSeconds);

    // Applies a change of key material and, when given, of the password verifier: the values
    // before it go to the key history, and every API key of the account except `keptKeyHash`
    // is revoked.
    void updateKeyMaterial(long long userId, const KeyMaterialUpdate& update,
                           const std::optional<Verifier>& verifier = std::nullopt,
                           const std::string& keptKeyHash = std::string());
    // Earlier verifiers and key material of the account, newest first.
    std::vector<KeyHistoryRecord> keyHistory(long long userId);
    // Puts an entry of the account's history back (the current values go to the history in
    // turn) and revokes every API key; false when the entry is not the account's.
    bool restoreKeyHistory(long long userId, long long historyId);

    // A device that signed in to the account keeps a token (stored as its hash) and with it a
    // password budget of its own; the newest devicesPerAccount of an account are kept.
    static constexpr int devicesPerAccount = 20;
    void addDeviceToken(long long userId, const std::string& tokenHash);
    // Whether the token belongs to the verified account of `email` and was used within
    // `idleSeconds`; marks it used.
    bool useDeviceToken(const std::string& email, const std::string& tokenHash, long long idleSeconds);

    // Stores the hash of a new API key, used now.
    void addApiKey(long long userId, const std::string& keyHash);
    // The account an API key hash belongs to, when the key was used within `idleSeconds`;
    // marks it used. An idle key is removed.
    std::optional<UserRecord> userByApiKeyHash(const std::string& keyHash, long long idleSeconds);
    // Revokes one key; false when it does not exist.
    bool removeApiKey(const std::string& keyHash);
    // Revokes every key of the account; the number removed.
    int removeApiKeys(long long userId);
    int apiKeyCount(long long userId);

private:
    // Records the account's current verifier and key material in the history.
    static void saveKeyHistory(StorageConnection& c, const UserRecord& user);
    // Applies a key-material change, re-requesting re-encryption keys when the public key
    // changes. Runs inside the caller's transaction.
    static void applyKeyMaterial(StorageConnection& c, const UserRecord& before, const KeyMaterialUpdate& update);
};
