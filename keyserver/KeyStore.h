#pragma once

#include "keyserver/SqliteDatabase.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A user account as stored. Key material is kept as the Base64 text the client sent.
struct UserRecord {
    long long id = 0;
    std::string email;
    std::string firstName;
    std::string lastName;
    bool verified = false;
    std::string passwordVerifier; // PBKDF2 of the client's password value, raw bytes
    std::string passwordSalt; // per-user random salt of the verifier, raw bytes
    int passwordIterations = 0;
    std::optional<std::string> salt;
    std::optional<std::string> seed;
    std::optional<std::string> masterKey;
    std::optional<std::string> mainPublicKey;
};

// Key material members of a PATCH of a user; absent members are left unchanged.
struct KeyMaterialUpdate {
    std::optional<std::string> salt;
    std::optional<std::string> seed;
    std::optional<std::string> masterKey;
    std::optional<std::string> mainPublicKey;
};

struct FileRecord {
    long long id = 0;
    std::string guid;
    long long ownerId = 0;
    std::string name;
    std::string path;
    std::string keyHash;
    std::string digest;
    std::string created;
};

struct PermissionRecord {
    std::string email;
    std::string notes;
    std::string created;
};

// One notification with the recipient details its memo carries.
struct NotificationRecord {
    long long id = 0;
    std::string actionType;
    bool done = false;
    std::string created;
    long long contactId = 0;
    std::string recipientEmail;
    std::string recipientFirstName;
    std::string recipientLastName;
    std::string recipientPublicKey;
};

// The key server's persistent state in one SQLite database (WAL mode, versioned schema).
// Every method is safe to call from any thread; all SQL with outside values is prepared.
class KeyStore {
public:
    static constexpr int schemaVersion = 1;
    static constexpr int apiKeysKeptPerUser = 20;

    explicit KeyStore(const std::string& path);

    // nullopt when the e-mail address already has an account.
    std::optional<long long> createUser(const UserRecord& user);
    std::optional<UserRecord> userByEmail(const std::string& email);
    std::optional<UserRecord> userById(long long id);
    // Marks the account verified; false when there is no such account.
    bool verifyUser(long long id);
    bool verifyUserByEmail(const std::string& email);
    void addVerificationToken(long long userId, const std::string& tokenHash);
    // Verifies the account the token belongs to and removes the token.
    std::optional<long long> useVerificationToken(const std::string& tokenHash);

    void updateKeyMaterial(long long userId, const KeyMaterialUpdate& update);
    void setPasswordVerifier(long long userId, const std::string& verifier, const std::string& salt, int iterations);

    // Stores the hash of a new API key; keeps only the newest apiKeysKeptPerUser per user.
    void addApiKey(long long userId, const std::string& keyHash);
    // The account an API key hash belongs to.
    std::optional<UserRecord> userByApiKeyHash(const std::string& keyHash);

    enum class Registration { Created, AlreadyOwned, OwnedByOther };
    Registration registerFile(const FileRecord& file);
    std::optional<FileRecord> fileByGuid(const std::string& guid);
    bool isPermitted(long long fileId, const std::string& email);
    // Records the grants of one file and asks the owner for the re-encryption keys it needs.
    void grant(const FileRecord& file, const std::vector<std::string>& emails, const std::string& notes);
    std::vector<PermissionRecord> permissions(long long fileId);

    // The user's notifications; all of them when `done` is not given.
    std::vector<NotificationRecord> notifications(long long userId, std::optional<bool> done);
    // False when the notification does not exist or belongs to someone else.
    bool setNotificationDone(long long userId, long long notificationId, bool done);

    // Stores a contact's re-encryption key; false when the contact is not the owner's.
    bool setProxyKey(long long ownerId, long long contactId, const std::string& proxyKey);
    std::optional<std::string> proxyKey(long long ownerId, long long recipientId);

private:
    void migrate();
    std::optional<UserRecord> readUser(const char* sql, const std::string* text, long long number);
    // Makes sure owner has a contact for recipient and, while it has no re-encryption key,
    // one open "create proxy key" notification for it. Called with the lock held.
    void requestProxyKey(long long ownerId, long long recipientId);
    // Turns the invitations of a verified account with a public key into requests to the
    // inviting owners. Called with the lock held.
    void activateInvitations(long long userId);

    std::mutex mutex;
    SqliteDatabase db;
};
