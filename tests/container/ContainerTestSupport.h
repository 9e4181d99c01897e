/*
 * Helpers shared by the container tests: accounts signed in with fresh keys, and an in-process
 * FileAccessService that re-encrypts capsules with registered keys and records each grant. They
 * also read and write whole files through QFile, produce repeatable byte patterns and list
 * directories exactly. A test registers re-encryption keys on InProcessKeyServer before the code
 * under test calls ReEncrypt, which serves only the account the server was built with.
 */
#pragma once

// GoogleTest before cpprestsdk: the latter defines a macro U that breaks gtest templates.
#include <gtest/gtest.h>

#include "container/FileAccessService.h"
#include "container/FileHeader.h"
#include "pre/PublicKey.h"
#include "pre/ReEncryption.h"
#include "pre/ReEncryptionKey.h"
#include "pre/SecretKey.h"
#include "pre/TextEncoding.h"
#include "pre/UserAccount.h"

#include <cpprest/json.h>

#include "tests/support/PreVectors.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A signed-in account with fresh keys, made the way a first sign-in makes them.
inline std::unique_ptr<UserAccount> makeSignedInAccount(std::int64_t userId)
{
    auto account = std::make_unique<UserAccount>();
    // The reply gives openKeys what a sign-in reply carries; email and password are derived from
    // userId, so every id gets its own credentials.
    web::json::value response = web::json::value::object();
    response[U("public_key_required")] = web::json::value::boolean(true);
    response[U("api_key")] = web::json::value::string(U("test-api-key"));
    response[U("user_id")] = web::json::value::number(static_cast<int64_t>(userId));
    account->openKeys(response, "user" + std::to_string(userId) + "@example.com", "password " + std::to_string(userId));
    return account;
}

// The key server's side of sharing, in process: owners register re-encryption keys towards
// recipients, and ReEncrypt runs the real re-encryption for the signed-in recipient.
class InProcessKeyServer : public FileAccessService {
public:
    // The account is held by reference and must outlive the server.
    explicit InProcessKeyServer(const UserAccount& account)
        : signedIn(account)
    {
    }

    // What the owner's client uploads as "proxy_key" for this recipient.
    void registerReEncryptionKey(const UserAccount& owner, const UserAccount& recipient)
    {
        // The key is made from the owner's secret key and the recipient's public key and stored as
        // bytes under (owner id, recipient id).
        registerReEncryptionKeyFor(owner.userId(), recipient.userId(),
                                   makeReEncryptionKey(*owner.secretKey(), *recipient.publicKey()).toBytes());
    }
    void registerReEncryptionKeyFor(std::int64_t ownerId, std::int64_t recipientId, const std::string& rk)
    {
        // Registering the same pair again replaces the earlier key.
        keys[{ownerId, recipientId}] = rk;
    }

    // The call counter goes up even when no key matches.
    std::string ReEncrypt(const FileHeader& header) override
    {
        ++reEncryptCalls;
        // The header's owner and the signed-in user form the lookup pair, so a key registered for
        // another recipient is never used.
        const auto found = keys.find({header.ownerId(), signedIn.userId()});
        if (found == keys.end())
            return std::string();
        return base64Encode(reEncryptCapsule(found->second, header.capsule()));
    }

    void GrantAccess(const std::string& guid, const std::vector<std::string>& emails,
                     const std::string& message) override
    {
        // Every call is kept in order, with repeats included.
        grants.push_back({guid, emails, message});
    }

    struct Grant {
        std::string guid;
        std::vector<std::string> emails;
        std::string message;
    };
    // Left public so that tests can assert how often ReEncrypt ran and what was granted.
    int reEncryptCalls = 0;
    std::vector<Grant> grants;

private:
    const UserAccount& signedIn;
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> keys;
};

inline std::string readWholeFile(const QString& path)
{
    QFile file(path);
    // An unopenable file reads as an empty string, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline bool writeWholeFile(const QString& path, const std::string& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Succeeds only if every byte was written; the file closes when it goes out of scope.
    return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// Deterministic non-trivial content.
inline std::string patternBytes(std::size_t size, unsigned seed = 1)
{
    std::string out(size, '\0');
    // The seed is mixed first so that nearby seeds start far apart; for example, seed 0 starts at
    // x = 1.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Each step is a linear congruential update, and its top 8 bits become the byte. The same
        // seed and size always give the same bytes, and a shorter output is a prefix of a longer
        // one.
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

inline QStringList directoryEntries(const QString& dir)
{
    // Hidden and system entries are included and "." and ".." are left out, sorted by name, so
    // tests can compare exact listings.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
