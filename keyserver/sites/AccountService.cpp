/*
 * Implements accounts on top of KeyStore. Sign-up stores a PBKDF2 verifier of the client's
 * password value and, unless auto-verify is set, mails a link whose token is stored only as a
 * SHA-256 hash. Logins go through checkPassword, and API keys and device tokens are handed out
 * once in raw form with only their hashes stored. authorize parses an "ApiKey login:key" header,
 * looks up the key's hash, and accepts the result only if the login names that key's verified
 * account. The dummySalt member gives an unknown address the same PBKDF2 work as a wrong password.
 */
#include "keyserver/sites/AccountService.h"

#include "text/EmailAddress.h"

#include "keyserver/mail/MailTexts.h"
#include "keyserver/common/ServerCrypto.h"

#include <cctype>

namespace {
// The two halves of an ApiKey header, split at the last colon.
struct Credentials {
    std::string login;
    std::string key;
};

// "ApiKey login:key"; the key is Base64URL and has no colon, the login may.
std::optional<Credentials> parseAuthorization(const std::string& authorization)
{
    static const std::string scheme = "ApiKey ";
    if (authorization.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    const std::string credentials = authorization.substr(scheme.size());
    const auto colon = credentials.rfind(':');
    if (colon == std::string::npos || colon + 1 == credentials.size())
        return std::nullopt;
    return Credentials{credentials.substr(0, colon), credentials.substr(colon + 1)};
}
} // namespace

// dummySalt is drawn once per instance and used only for the dummy hash in checkPassword.
AccountService::AccountService(KeyStore& s, const SiteSettings& c, Mailer& m, std::string portal)
    : store(s)
    , config(c)
    , mailer(m)
    , portalUrl(std::move(portal))
    , dummySalt(ServerCrypto::randomBytes(16))
{
}

// A shape check, not full address parsing. It requires at most 254 bytes, exactly one "@" that is
// neither first nor last, and no space, control character, DEL or any of , : < > " \. For example,
// "a@b" passes and "a@b@c" fails.
bool AccountService::isValidEmail(const std::string& email)
{
    if (email.empty() || email.size() > 254)
        return false;
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == email.size() || email.find('@', at + 1) != std::string::npos)
        return false;
    for (unsigned char c : email)
        if (c <= 0x20 || c == 0x7f || c == ',' || c == ':' || c == '<' || c == '>' || c == '"' || c == '\\')
            return false;
    return true;
}

// Each verifier gets a fresh 16-byte salt. The iteration count is stored with it, and
// passwordMatches uses the stored count, so changing passwordIterations later still verifies older
// accounts.
KeyStore::Verifier AccountService::makeVerifier(const std::string& password) const
{
    KeyStore::Verifier v;
    v.salt = ServerCrypto::randomBytes(16);
    v.iterations = config.passwordIterations;
    v.hash = ServerCrypto::pbkdf2Sha256(password, v.salt, v.iterations);
    return v;
}

std::optional<UserRecord> AccountService::signUpOfVerificationToken(const std::string& token)
{
    // The length cap is checked before hashing. The cutoff passed to the store is now minus
    // unverifiedSeconds, which is how an older sign-up is excluded even if it has not been removed
    // yet.
    if (token.empty() || token.size() > 128)
        return std::nullopt;
    return store.userByVerificationToken(ServerCrypto::sha256(token), store.now() - config.unverifiedSeconds);
}

void AccountService::removeExpired()
{
    store.removeExpired(config.unverifiedSeconds, config.apiKeyIdleSeconds);
}

AccountService::Outcome AccountService::signUp(const SignUp& request)
{
    Outcome out;
    // Stored in its canonical form; an invisible character would make a look-alike of
    // another address, so an address with one is refused.
    const std::string email = EmailAddress::canonical(request.email);
    if (!isValidEmail(email)) {
        out.status = 400;
        out.error = "Please enter a valid e-mail address";
        return out;
    }
    // This checks the address as typed, while isValidEmail above checks the canonical form that is
    // stored.
    if (EmailAddress::hasInvisibleCharacters(request.email)) {
        out.status = 400;
        out.error = "The e-mail address holds invisible characters; please type it again";
        return out;
    }
    if (request.password.empty()) {
        out.status = 400;
        out.error = "Please enter a password";
        return out;
    }
    // Expired sign-ups and idle keys are purged before createUser. A null id from createUser is
    // taken as an existing account and answered with 409.
    removeExpired();
    UserRecord user;
    user.email = email;
    user.firstName = request.firstName;
    user.lastName = request.lastName;
    user.verified = config.autoVerify;
    const KeyStore::Verifier v = makeVerifier(request.password);
    user.passwordVerifier = v.hash;
    user.passwordSalt = v.salt;
    user.passwordIterations = v.iterations;
    user.salt = request.keys.salt;
    user.seed = request.keys.seed;
    user.masterKey = request.keys.masterKey;
    user.mainPublicKey = request.keys.mainPublicKey;
    const auto id = store.createUser(user);
    if (!id) {
        out.status = 409;
        out.error = "An account with this e-mail address already exists";
        return out;
    }
    out.userId = *id;
    out.verificationSent = !config.autoVerify;
    if (!config.autoVerify) {
        // Only the token's hash is stored; the raw token exists only in the mailed link. The link
        // is portalUrl followed directly by "client/verify", so portalUrl must end in "/". The day
        // count is truncated: for example, 259200 seconds gives 3.
        const std::string token = ServerCrypto::randomToken();
        store.addVerificationToken(*id, ServerCrypto::sha256(token));
        const auto text = MailTexts::verification(request.firstName, portalUrl + "client/verify?token=" + token,
                                                  static_cast<int>(config.unverifiedSeconds / (24 * 3600)));
        mailer.send(email, text.subject, text.body);
    }
    return out;
}

std::optional<UserRecord> AccountService::checkPassword(const std::string& login, const std::string& password)
{
    const std::string email = EmailAddress::canonical(login);
    std::vector<UserRecord> candidates;
    // A verified account takes precedence. Only when there is none is every waiting sign-up for
    // the address tried, and the first whose password value matches is returned.
    if (auto verified = store.verifiedUserByEmail(email))
        candidates.push_back(std::move(*verified));
    else
        candidates = store.pendingUsersByEmail(email);
    if (candidates.empty()) {
        // The result is discarded. The call only spends the same configured PBKDF2 work that a
        // real account would cost.
        ServerCrypto::pbkdf2Sha256(password, dummySalt, config.passwordIterations);
        return std::nullopt;
    }
    for (auto& user : candidates)
        if (passwordMatches(user, password))
            return std::move(user);
    return std::nullopt;
}

bool AccountService::passwordMatches(const UserRecord& user, const std::string& password) const
{
    const std::string hash = ServerCrypto::pbkdf2Sha256(password, user.passwordSalt, user.passwordIterations);
    return ServerCrypto::constantTimeEquals(hash, user.passwordVerifier);
}

std::string AccountService::issueApiKey(long long userId)
{
    // The raw key is returned to the caller once; only its SHA-256 reaches the store.
    const std::string key = ServerCrypto::randomToken(32);
    store.addApiKey(userId, ServerCrypto::sha256(key));
    return key;
}

std::string AccountService::issueDeviceToken(long long userId)
{
    const std::string token = ServerCrypto::randomToken(32);
    store.addDeviceToken(userId, ServerCrypto::sha256(token));
    return token;
}

// Tokens are length-capped before hashing. useDeviceToken receives the canonical address and the
// idle limit, which is the lookup that also counts the token as used now.
bool AccountService::knownDevice(const std::string& email, const std::string& token)
{
    if (token.empty() || token.size() > 128)
        return false;
    return store.useDeviceToken(EmailAddress::canonical(email), ServerCrypto::sha256(token), config.apiKeyIdleSeconds);
}

std::string AccountService::deviceBudgetKey(const std::string& accountKey, const std::string& token)
{
    return accountKey + " device " + ServerCrypto::base64Encode(ServerCrypto::sha256(token));
}

std::string AccountService::apiKeyHashOf(const std::string& authorization)
{
    const auto credentials = parseAuthorization(authorization);
    return credentials ? ServerCrypto::sha256(credentials->key) : std::string();
}

// A valid key of an account that is not yet verified is still refused.
std::optional<UserRecord> AccountService::authorizeKey(const std::string& key)
{
    auto user = store.userByApiKeyHash(ServerCrypto::sha256(key), config.apiKeyIdleSeconds);
    if (!user || !user->verified)
        return std::nullopt;
    return user;
}

std::optional<UserRecord> AccountService::authorize(const std::string& authorization)
{
    const auto credentials = parseAuthorization(authorization);
    if (!credentials)
        return std::nullopt;
    const std::string& login = credentials->login;
    auto user = authorizeKey(credentials->key);
    if (!user)
        return std::nullopt;
    // The login in the header must name the key's own account, compared in canonical form. A key
    // is therefore not accepted under another address.
    if (EmailAddress::canonical(login) != EmailAddress::canonical(user->email))
        return std::nullopt;
    return user;
}
