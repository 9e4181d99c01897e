#pragma once

#include "keyserver/KeyServerConfig.h"
#include "keyserver/KeyStore.h"
#include "keyserver/RequestLog.h"

#include <optional>
#include <string>

// Accounts: sign-up, password checks and API keys. The password value a client sends is
// itself a password equivalent, so only a salted PBKDF2 verifier of it is stored, and API
// keys are stored as SHA-256 hashes.
class AccountService {
public:
    AccountService(KeyStore& store, const KeyServerConfig& config, RequestLog& log, std::string portalUrl);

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
    };

    Outcome signUp(const SignUp& request);
    // The verified or unverified account when the password value matches, else nullopt.
    // Unknown addresses cost the same time as wrong passwords.
    std::optional<UserRecord> checkPassword(const std::string& email, const std::string& password);
    void changePassword(long long userId, const std::string& password);
    // A fresh API key for the account; only its hash is stored.
    std::string issueApiKey(long long userId);
    // The account of an "Authorization: ApiKey login:key" value, or nullopt.
    std::optional<UserRecord> authorize(const std::string& authorization);

    static bool isValidEmail(const std::string& email);

private:
    struct Verifier {
        std::string hash;
        std::string salt;
    };
    Verifier makeVerifier(const std::string& password) const;

    KeyStore& store;
    const KeyServerConfig& config;
    RequestLog& log;
    std::string portalUrl;
    std::string dummySalt;
};
