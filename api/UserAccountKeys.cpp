/*
 * Adapts the program's UserAccount to the AccountKeys interface. Every method forwards to the
 * account given at construction. Only makeReEncryptionKey does work of its own: it builds a key
 * from the signed-in secret key and a peer's public key bytes.
 */
#include "api/UserAccountKeys.h"

#include "pre/PublicKey.h"
#include "pre/ReEncryptionKey.h"
#include "pre/UserAccount.h"

#include <stdexcept>

UserAccountKeys::UserAccountKeys(UserAccount* userAccount)
    : account(userAccount)
{
}

void UserAccountKeys::openKeys(web::json::value& reply, const std::string& login, const std::string& password)
{
    account->openKeys(reply, login, password);
}

void UserAccountKeys::openKeptKeys(const web::json::value& kept, const std::string& login, const std::string& password)
{
    // Unlike openKeys, the account gets a key derived from the password and the kept value, not
    // the password itself.
    account->openKeptKeys(kept, login, UserAccount::passwordKeyFor(password, kept));
}

void UserAccountKeys::createKeys(web::json::value& body, const std::string& email, const std::string& password)
{
    account->createKeys(body, email, password);
}

void UserAccountKeys::rewrapForPassword(web::json::value& body, const std::string& newPassword)
{
    account->rewrapForPassword(body, newPassword);
}

void UserAccountKeys::restorePasswordBackup()
{
    account->restorePasswordBackup();
}

std::string UserAccountKeys::makeReEncryptionKey(const std::string& recipientPublicKey) const
{
    const auto secretKey = account->secretKey();
    // Without a signed-in key pair there is no secret key to build from, so this throws
    // logic_error.
    if (!secretKey)
        throw std::logic_error("no signed-in key pair");
    // The leading :: selects the free function, because unqualified the name would find this
    // member. The recipient's bytes are parsed, the key is built, and the result is serialized
    // back to bytes.
    return ::makeReEncryptionKey(*secretKey, PublicKey::fromPeerBytes(recipientPublicKey)).toBytes();
}

long long UserAccountKeys::userId() const
{
    return account->userId();
}

std::string UserAccountKeys::login() const
{
    return account->login();
}
