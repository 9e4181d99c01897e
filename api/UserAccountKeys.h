/*
 * Declares UserAccountKeys, which implements each AccountKeys operation by handing it to a
 * UserAccount it points to, so callers can work with the account through that interface.
 */
#pragma once

#include "api/AccountKeys.h"

class UserAccount;

// AccountKeys over the program's UserAccount (not owned).
class UserAccountKeys : public AccountKeys {
public:
    explicit UserAccountKeys(UserAccount* account);

    void openKeys(web::json::value& reply, const std::string& login, const std::string& password) override;
    void openKeptKeys(const web::json::value& kept, const std::string& login, const std::string& password) override;
    void createKeys(web::json::value& body, const std::string& email, const std::string& password) override;
    void rewrapForPassword(web::json::value& body, const std::string& newPassword) override;
    void restorePasswordBackup() override;
    std::string makeReEncryptionKey(const std::string& recipientPublicKey) const override;
    long long userId() const override;
    std::string login() const override;

private:
    // Every method dereferences this without a check, so it must be non-null and outlive this
    // object.
    UserAccount* account;
};
