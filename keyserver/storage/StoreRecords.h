#pragma once

#include <optional>
#include <string>

// The rows the key store reads and writes, as its callers see them.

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
