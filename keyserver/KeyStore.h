#pragma once

#include "keyserver/StoragePool.h"

#include <functional>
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

// Password verifier and key material of an account as they were before a change.
struct KeyHistoryRecord {
    long long id = 0;
    long long userId = 0;
    std::string replaced; // UTC time of the change
    std::string passwordVerifier;
    std::string passwordSalt;
    int passwordIterations = 0;
    std::optional<std::string> salt;
    std::optional<std::string> seed;
    std::optional<std::string> masterKey;
    std::optional<std::string> mainPublicKey;
};

// One e-mail message waiting in the outbox.
struct MailRecord {
    long long id = 0;
    std::string recipient;
    std::string subject;
    std::string body;
    int attempts = 0;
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
    // Registered with a proof that the owner made the file's capsule (RegistrationProof).
    bool proved = false;
};

// A grant in force or expired (revoked ones are not listed).
struct PermissionRecord {
    std::string email;
    std::string notes;
    std::string created;
    std::optional<long long> expires; // seconds since the epoch; none: never
    std::optional<long long> lastOpened; // the last re-encryption answered for this recipient
};

// One re-encryption asked for a file, answered or refused.
// Repeats of the same outcome by the same requester, one after the other, share a row.
struct AccessRecord {
    std::string email;
    long long attempted = 0; // seconds since the epoch; the latest attempt of the row
    std::string outcome; // accessOpened or the reason of the refusal
    long long firstAttempted = 0; // the row's first attempt
    long long count = 1; // attempts counted in the row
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

// The key server's persistent state in SQLite (WAL mode) or PostgreSQL, with a versioned
// schema. Every method is safe to call from any thread and takes a connection of its own from
// the pool (no lock around the database); all SQL with outside values is prepared. Nothing a
// later request relies on is kept in memory, so several servers can share one PostgreSQL
// database.
//
// An address has at most one verified account; sign-ups that are not verified yet never
// block it: several may wait side by side (at most pendingSignUpsPerAddress, the oldest give
// way), the first one verified wins and the others are removed.
class KeyStore {
public:
    static constexpr int schemaVersion = 6;
    // The outcome of an answered re-encryption in the access log.
    static constexpr const char* accessOpened = "opened";
    static constexpr int pendingSignUpsPerAddress = 5;
    static constexpr long long mailClaimSeconds = 120;
    // Every table, parents before the tables that reference them (copying between engines).
    static constexpr const char* tables[] = {"users",        "verification_tokens", "api_keys",   "key_history",
                                             "files",        "permissions",         "contacts",   "notifications",
                                             "invitations",  "mail_outbox",         "access_log", "invitations_sent",
                                             "device_tokens"};

    // A password verifier as stored.
    struct Verifier {
        std::string hash;
        std::string salt;
        int iterations = 0;
    };

    // Opens the store at a storage URL (see StoragePool: "sqlite:PATH", a plain SQLite path,
    // "postgresql://...") and brings its schema up to date. `connections` 0: the engine's
    // default pool size.
    explicit KeyStore(const std::string& url, std::size_t connections = 0);

    // Whether the database answers a query (health checks).
    bool healthy();
    StorageConnection::Engine engine() const;
    // A consistent copy of the database in `destination` while the server keeps serving.
    void backup(const std::string& destination);

    // The time the store works with, in seconds since the epoch; the system clock unless a
    // test sets another.
    void setClock(std::function<long long()> clock);
    long long now() const;
    // The same in milliseconds (the system clock's own, or now() * 1000 under a test's clock).
    long long nowMilliseconds() const;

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

    // The mail outbox: messages wait until sent, attempts are counted.
    void queueMail(const std::string& recipient, const std::string& subject, const std::string& body);
    // Messages due for an attempt, oldest first, each claimed for mailClaimSeconds: until
    // mailSent or mailFailed, no other call (of this server or another) returns it.
    std::vector<MailRecord> dueMail(std::size_t limit);
    void mailSent(long long id);
    // Records a failed attempt; the message is tried again after `retryAfterSeconds`, or kept
    // as given up when that is negative.
    void mailFailed(long long id, const std::string& error, long long retryAfterSeconds);
    // Messages neither sent nor given up.
    int unsentMailCount();

    // Whether an invitation mail may go from an owner to an address without an account: one
    // per address until it signs up (later grants only add to what it will find), and at most
    // `perDay` from one owner in a day. Sent: recorded as sent, the caller mails it.
    enum class Invitation { Sent, AlreadyInvited, OverDailyLimit };
    Invitation claimInvitation(long long ownerId, const std::string& email, long long perDay);

    // A registration with a proof (file.proved) takes the file from an unproved registration
    // of another account (Replaced): that registration goes, with its grants and its access
    // log, and the file is registered anew. Otherwise the first registration keeps the file;
    // its own owner registering again with a proof makes it proved.
    enum class Registration { Created, AlreadyOwned, OwnedByOther, Replaced };
    Registration registerFile(const FileRecord& file);
    std::optional<FileRecord> fileByGuid(const std::string& guid);
    // Whether the address may open the file now (a grant neither revoked nor expired).
    bool isPermitted(long long fileId, const std::string& email);
    enum class Access { None, Granted, Expired, Revoked };
    Access access(long long fileId, const std::string& email);
    // Records the grants of one file and asks the owner for the re-encryption keys it needs;
    // the addresses that had no grant in force for the file before. `expires` (seconds since
    // the epoch) ends the grants; a grant again replaces the expiry and lifts a revocation.
    // `decided` is when the owner made the grant (milliseconds since the epoch; now when
    // absent): an address whose latest grant or revocation is later is left as it is, and one
    // whose later revocation stands is listed in `superseded`.
    std::vector<std::string> grant(const FileRecord& file, const std::vector<std::string>& emails,
                                   const std::string& notes, std::optional<long long> expires = std::nullopt,
                                   std::optional<long long> decided = std::nullopt,
                                   std::vector<std::string>* superseded = nullptr);
    // Grants not revoked, in the order they were made, with the recipient's last opening.
    std::vector<PermissionRecord> permissions(long long fileId);
    // Revokes the file's grants to these addresses; the addresses that had one. `decided` as
    // for grant(): an address granted again later keeps its grant and is listed in
    // `superseded`.
    std::vector<std::string> revoke(long long fileId, const std::vector<std::string>& emails,
                                    std::optional<long long> decided = std::nullopt,
                                    std::vector<std::string>* superseded = nullptr);
    // Revokes every grant of the owner's files to the address and removes the owner's contact
    // for it with its re-encryption key, and any invitation; the number of grants revoked.
    int revokeContact(long long ownerId, const std::string& email);

    // The access log of a file: every re-encryption asked for it, with its outcome (a
    // requester's repeats of its latest outcome counted in that row).
    void recordAccess(long long fileId, const std::string& email, const std::string& outcome);
    // Latest attempt first.
    std::vector<AccessRecord> accessLog(long long fileId, long long offset, long long limit);
    long long accessLogSize(long long fileId);

    // The user's notifications; all of them when `done` is not given.
    std::vector<NotificationRecord> notifications(long long userId, std::optional<bool> done);
    // False when the notification does not exist or belongs to someone else.
    bool setNotificationDone(long long userId, long long notificationId, bool done);

    // Stores a contact's re-encryption key; false when the contact is not the owner's.
    bool setProxyKey(long long ownerId, long long contactId, const std::string& proxyKey);
    std::optional<std::string> proxyKey(long long ownerId, long long recipientId);

private:
    void migrateSqlite(StorageConnection& c);
    void migratePostgres(StorageConnection& c);
    void canonicalizeAddresses(StorageConnection& c);
    // Runs `work(connection)` in one transaction, and again when it lost against a concurrent
    // one (PostgreSQL); commits what it returns normally, rolls back on an exception.
    template <class Work> auto inTransaction(Work work);
    std::optional<UserRecord> readUser(StorageConnection& c, const char* sql, const std::string* text,
                                       long long number);
    std::vector<UserRecord> readUsers(StorageConnection& c, const char* where, const std::string& text);
    // Records the account's current verifier and key material in the history.
    void saveKeyHistory(StorageConnection& c, const UserRecord& user);
    // Applies a key-material change, re-requesting re-encryption keys when the public key
    // changes. Runs inside the caller's transaction.
    void applyKeyMaterial(StorageConnection& c, const UserRecord& before, const KeyMaterialUpdate& update);
    // Makes sure owner has a contact for recipient and, while it has no re-encryption key,
    // one open "create proxy key" notification for it. Runs inside the caller's transaction.
    void requestProxyKey(StorageConnection& c, long long ownerId, long long recipientId);
    // The time of the latest grant or revocation applied for the file and address (nullopt
    // for none, or one recorded before times were kept); `granted`: whether a grant is in force.
    static std::optional<long long> lastDecision(StorageConnection& c, long long fileId, const std::string& email,
                                                 bool& granted);
    // Turns the invitations of a verified account with a public key into requests to the
    // inviting owners. Runs inside the caller's transaction.
    void activateInvitations(StorageConnection& c, long long userId);

    StoragePool pool;
    mutable std::mutex clockMutex;
    std::function<long long()> clock;
    bool clockSet = false;
};
