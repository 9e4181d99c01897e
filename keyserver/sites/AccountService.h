#pragma once

#include "keyserver/sites/SiteSettings.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/mail/Mailer.h"

#include <optional>
#include <string>

// Accounts: sign-up and its verification, password checks and API keys. The password value
// a client sends is itself a password equivalent, so only a salted PBKDF2 verifier of it is
// stored, and API keys are stored as SHA-256 hashes. A key stays valid while it is used (it
// expires after api_key_idle_days without use) or until it is signed out.
class AccountService {
public:
    AccountService(KeyStore& store, const SiteSettings& config, Mailer& mailer, std::string portalUrl);

    struct SignUp {
        std::string firstName;
        std::string lastName;
        std::string email;
        std::string password; // the client's password value
        KeyMaterialUpdate keys;
    };
    struct Outcome {
        int status = 200; // HTTP status to answer with
        std::string error; // empty on success
        long long userId = 0;
        bool verificationSent = false; // a verification link went out by mail
    };

    // Creates an account; without auto_verify it waits for its verification link, which is
    // mailed to the address.
    Outcome signUp(const SignUp& request);
    // The verified account of the login's address (in its canonical form, EmailAddress), or
    // else the waiting sign-up, whose password value matches; nullopt otherwise. Unknown
    // addresses cost the same time as wrong passwords.
    std::optional<UserRecord> checkPassword(const std::string& login, const std::string& password);
    // True when `password` is the account's password value (compared in constant time).
    bool passwordMatches(const UserRecord& user, const std::string& password) const;
    KeyStore::Verifier makeVerifier(const std::string& password) const;
    // A fresh API key for the account; only its hash is stored.
    std::string issueApiKey(long long userId);
    // A fresh device token for the account (only its hash is stored); whether `token` is one
    // of the verified account of `email`, used within api_key_idle_days (then it counts as
    // used now).
    std::string issueDeviceToken(long long userId);
    bool knownDevice(const std::string& email, const std::string& token);
    // The key of a known device's own bucket in the password budget: its account's key and
    // the token's hash.
    static std::string deviceBudgetKey(const std::string& accountKey, const std::string& token);
    // The account of an "Authorization: ApiKey login:key" value, or nullopt.
    std::optional<UserRecord> authorize(const std::string& authorization);
    // The verified account a key (an API key or a portal session) belongs to, or nullopt.
    std::optional<UserRecord> authorizeKey(const std::string& key);
    // The stored hash of the key in an Authorization value ("" when it has none).
    static std::string apiKeyHashOf(const std::string& authorization);
    // The waiting sign-up a verification link's token belongs to; nullopt when the token is
    // unknown or malformed, or the sign-up is older than unverified_days (whether or not it
    // has been removed yet).
    std::optional<UserRecord> signUpOfVerificationToken(const std::string& token);
    // Removes expired sign-ups and idle API keys.
    void removeExpired();

    static bool isValidEmail(const std::string& email);

private:
    KeyStore& store;
    const SiteSettings& config;
    Mailer& mailer;
    std::string portalUrl;
    std::string dummySalt;
};
