/*
 * Handles accounts on top of KeyStore. signUp checks the address and password, stores a PBKDF2
 * verifier with a fresh 16-byte salt and the iteration count used, and, unless accounts are
 * auto-verified, logs a verification link whose token is stored only as a SHA-256 hash.
 * checkPassword recomputes the verifier with the record's own salt and iterations and compares it
 * in constant time. API keys are random tokens stored as SHA-256 hashes, and authorize finds the
 * account by that hash.
 */
#include "keyserver/AccountService.h"

#include "keyserver/ServerCrypto.h"

#include <cctype>

// dummySalt is drawn once per service, so every unknown-address check for the service's lifetime
// hashes against the same salt.
AccountService::AccountService(KeyStore& s, const KeyServerConfig& c, RequestLog& l, std::string portal)
    : store(s)
    , config(c)
    , log(l)
    , portalUrl(std::move(portal))
    , dummySalt(ServerCrypto::randomBytes(16))
{
}

bool AccountService::isValidEmail(const std::string& email)
{
    // Empty addresses and addresses over 254 bytes are refused before any scan.
    if (email.empty() || email.size() > 254)
        return false;
    const auto at = email.find('@');
    // Exactly one '@', neither first nor last: "a@b" passes, while "@b", "a@" and "a@b@c" fail.
    if (at == std::string::npos || at == 0 || at + 1 == email.size() || email.find('@', at + 1) != std::string::npos)
        return false;
    for (unsigned char c : email)
        if (c <= 0x20 || c == 0x7f || c == ',' || c == ':' || c == '<' || c == '>' || c == '"' || c == '\\')
            return false;
    return true;
}

AccountService::Verifier AccountService::makeVerifier(const std::string& password) const
{
    Verifier v;
    v.salt = ServerCrypto::randomBytes(16);
    // The iteration count comes from the current config, and callers store it with the record so
    // later checks use the count the verifier was made with.
    v.hash = ServerCrypto::pbkdf2Sha256(password, v.salt, config.passwordIterations);
    return v;
}

AccountService::Outcome AccountService::signUp(const SignUp& request)
{
    Outcome out;
    if (!isValidEmail(request.email)) {
        out.status = 400;
        out.error = "Please enter a valid e-mail address";
        return out;
    }
    if (request.password.empty()) {
        out.status = 400;
        out.error = "Please enter a password";
        return out;
    }
    UserRecord user;
    user.email = request.email;
    user.firstName = request.firstName;
    user.lastName = request.lastName;
    user.verified = config.autoVerify;
    const Verifier v = makeVerifier(request.password);
    user.passwordVerifier = v.hash;
    user.passwordSalt = v.salt;
    user.passwordIterations = config.passwordIterations;
    user.salt = request.keys.salt;
    user.seed = request.keys.seed;
    user.masterKey = request.keys.masterKey;
    user.mainPublicKey = request.keys.mainPublicKey;
    // An empty id from createUser is answered as a duplicate address (409).
    const auto id = store.createUser(user);
    if (!id) {
        out.status = 409;
        out.error = "An account with this e-mail address already exists";
        return out;
    }
    out.userId = *id;
    if (!config.autoVerify) {
        // The raw token appears only in the logged link; the store keeps its SHA-256, so a store
        // lookup must hash the presented token first.
        const std::string token = ServerCrypto::randomToken();
        store.addVerificationToken(*id, ServerCrypto::sha256(token));
        log.event("verification link for account " + std::to_string(*id) + ": " + portalUrl +
                  "client/verify?token=" + token);
    }
    return out;
}

std::optional<UserRecord> AccountService::checkPassword(const std::string& email, const std::string& password)
{
    const auto user = store.userByEmail(email);
    if (!user) {
        // The result is discarded; the PBKDF2 run only makes an unknown address take as long as a
        // wrong password.
        ServerCrypto::pbkdf2Sha256(password, dummySalt, config.passwordIterations);
        return std::nullopt;
    }
    // The record's own iterations are used, so verifiers made under an older config still check.
    const std::string hash = ServerCrypto::pbkdf2Sha256(password, user->passwordSalt, user->passwordIterations);
    if (!ServerCrypto::constantTimeEquals(hash, user->passwordVerifier))
        return std::nullopt;
    // Unverified accounts are returned too; callers decide what an unverified account may do.
    return user;
}

void AccountService::changePassword(long long userId, const std::string& password)
{
    const Verifier v = makeVerifier(password);
    // Each change draws a new salt and records the current iteration count.
    store.setPasswordVerifier(userId, v.hash, v.salt, config.passwordIterations);
}

std::string AccountService::issueApiKey(long long userId)
{
    // The plain key is returned only here; afterwards only its hash exists in the store.
    const std::string key = ServerCrypto::randomToken(32);
    store.addApiKey(userId, ServerCrypto::sha256(key));
    return key;
}

std::optional<UserRecord> AccountService::authorize(const std::string& authorization)
{
    static const std::string scheme = "ApiKey ";
    // compare() is non-zero for any value that does not start with "ApiKey ", including shorter
    // ones.
    if (authorization.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    const std::string credentials = authorization.substr(scheme.size());
    // The key is Base64URL and has no colon; the login may.
    const auto colon = credentials.rfind(':');
    // rfind splits at the last colon, so a colon in the login stays in the login; an empty key is
    // refused.
    if (colon == std::string::npos || colon + 1 == credentials.size())
        return std::nullopt;
    const std::string login = credentials.substr(0, colon);
    const std::string key = credentials.substr(colon + 1);
    auto user = store.userByApiKeyHash(ServerCrypto::sha256(key));
    // Unverified accounts cannot authenticate with an API key.
    if (!user || !user->verified)
        return std::nullopt;
    if (login.size() != user->email.size())
        return std::nullopt;
    for (std::size_t i = 0; i < login.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(login[i])) !=
            std::tolower(static_cast<unsigned char>(user->email[i])))
            return std::nullopt;
    return user;
}
