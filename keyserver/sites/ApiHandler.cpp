/*
 * Routes the HTTP API. It splits the path into segments and matches them against a static table of
 * method, pattern, key requirement, password-check kind and handler. route then answers, in order,
 * unknown paths, a missing API key, bad ids, wrong methods and bad bodies before calling the
 * handler. passwordAccount reuses the same table lookup to name the bucket a password attempt is
 * counted in, which keeps the counting in step with what the handler will check. The handlers
 * cover authentication, sign-out, account and key changes, notifications, contacts, proxy
 * re-encryption and the version answer; file routes are passed on to the files member.
 */
#include "keyserver/sites/ApiHandler.h"

#include "keyserver/sites/RequestBody.h"

#include "keyserver/common/ProxyReEncryptor.h"
#include "keyserver/common/ServerCrypto.h"
#include "keyserver/publish/PublishedVersions.h"
#include "keyserver/sites/KeyMaterial.h"
#include "text/EmailAddress.h"

#include <stdexcept>

namespace json = web::json;

namespace {
// Empty segments are dropped, so "/users//5/" becomes {"users", "5"} and leading, trailing or
// doubled slashes do not affect matching.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/') {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

// A positive decimal id; -1 for anything else.
long long parseId(const std::string& text)
{
    // Accepts digits only. The cap of 18 digits keeps std::stoll from overflowing. For example,
    // "42" gives 42, while "-3", "0x1" and "" give -1.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

HttpResponse methodNotAllowed()
{
    return HttpResponse::error(405, "Method not allowed");
}
} // namespace

ApiHandler::ApiHandler(KeyStore& s, AccountService& a, Mailer& m, const SiteSettings& c)
    : store(s)
    , accounts(a)
    , mailer(m)
    , config(c)
    , files(s, m, c)
{
}

// Row order matters. Rows that share a pattern are found through the first row with that pattern,
// so "users/authenticate" must come before "users/{id}".
const std::vector<ApiHandler::Route>& ApiHandler::routes()
{
    // clang-format off
    static const std::vector<Route> table = {
        {"POST", {"users", "authenticate"}, false, PasswordCheck::Username,
         [](ApiHandler& api, const Call& c) { return api.authenticate(*c.body); }},
        // Sign-out checks the key itself: the path's first row needs none.
        {"DELETE", {"users", "authenticate"}, false, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.signOut(c.request); }},
        {"GET", {"app", "versions"}, false, PasswordCheck::None,
         [](ApiHandler& api, const Call&) { return api.versions(); }},
        {"PATCH", {"users", "{id}"}, true, PasswordCheck::CurrentPassword,
         [](ApiHandler& api, const Call& c) {
             return api.patchUser(*c.caller, AccountService::apiKeyHashOf(c.request.header("authorization")), c.ids[0],
                                  *c.body);
         }},
        {"GET", {"users", "{id}", "notifications"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.listNotifications(*c.caller, c.ids[0], c.request.query); }},
        {"PATCH", {"users", "{id}", "notifications", "{id}"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.patchNotification(*c.caller, c.ids[0], c.ids[1], *c.body); }},
        {"PATCH", {"users", "{id}", "contacts", "{id}"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.patchContact(*c.caller, c.ids[0], c.ids[1], *c.body); }},
        {"POST", {"files"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.files.registerFile(*c.caller, *c.body); }},
        {"GET", {"files", "{guid}"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.files.getFile(*c.caller, c.names[0]); }},
        {"POST", {"files", "{guid}", "permissions"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.files.grant(*c.caller, c.names[0], *c.body); }},
        {"GET", {"files", "{guid}", "permissions"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.files.listPermissions(*c.caller, c.names[0]); }},
        {"POST", {"files", "{guid}", "revocations"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.files.revoke(*c.caller, c.names[0], *c.body); }},
        {"GET", {"files", "{guid}", "access_log"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.files.accessLog(*c.caller, c.names[0], c.request.query); }},
        {"POST", {"users", "{id}", "revocations"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.files.revokeContact(*c.caller, c.ids[0], *c.body); }},
        {"POST", {"re_encrypt"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.reEncrypt(*c.caller, *c.body); }},
    };
    // clang-format on
    return table;
}

const ApiHandler::Route* ApiHandler::lookup(const std::vector<std::string>& parts, const std::string& method,
                                            const Route*& found)
{
    // A segment starting with "{" matches any value, and every other segment must match exactly.
    // The segment count must also agree, so "users/5" never matches "users/{id}/notifications".
    const auto matches = [&](const Route& r) {
        if (r.pattern.size() != parts.size())
            return false;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (r.pattern[i][0] != '{' && r.pattern[i] != parts[i])
                return false;
        }
        return true;
    };
    // The first row whose pattern fits names the path ("users/authenticate" before
    // "users/{id}"); the rows with that same pattern are its methods.
    const Route* path = nullptr;
    found = nullptr;
    // Example: "PATCH users/authenticate" matches the POST row first, so that row names the path.
    // No row with that pattern has PATCH, so found stays null and the request gets 405; it never
    // reaches patchUser through "users/{id}".
    for (const auto& r : routes()) {
        if (!path && matches(r))
            path = &r;
        if (path && r.pattern == path->pattern && r.method == method)
            found = &r;
    }
    return path;
}

// Unknown paths are answered before the API key is checked; then come the ids of the path,
// the method and last the body.
HttpResponse ApiHandler::route(const HttpRequest& request)
{
    const auto parts = splitPath(request.path);
    const Route* found = nullptr;
    const Route* path = lookup(parts, request.method, found);
    if (!path)
        return HttpResponse::error(404, "Not found");

    Call call{request, nullptr, {}, {}, nullptr};
    // The record lives in this function's scope, so call.caller stays valid until the handler
    // returns.
    std::optional<UserRecord> caller;
    if (path->needsKey) {
        caller = accounts.authorize(request.header("authorization"));
        if (!caller)
            return HttpResponse::error(401, "Missing or invalid API key");
        call.caller = &*caller;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Placeholder values are collected in path order, so c.ids[0] is the first "{id}" and
        // c.ids[1] the second. A non-numeric id is answered with 404, as if the path did not
        // exist.
        if (path->pattern[i] == "{id}") {
            const long long id = parseId(parts[i]);
            if (id < 0)
                return HttpResponse::error(404, "Not found");
            call.ids.push_back(id);
        } else if (path->pattern[i] == "{guid}") {
            call.names.push_back(parts[i]);
        }
    }
    if (!found)
        return methodNotAllowed();
    try {
        const std::string& method = request.method;
        // Only these methods get a parsed body, and the handlers that dereference c.body are all
        // on POST or PATCH rows. An Invalid thrown by parsing or by a handler becomes a 400
        // carrying its message.
        if (method == "POST" || method == "PATCH" || method == "PUT")
            call.body = &RequestBody::json(request);
        return found->handle(*this, call);
    } catch (const JsonRequest::Invalid& e) {
        return HttpResponse::error(400, e.what());
    }
}

// The route's own row decides, on the body as the handler parses it: however a member's name
// is spelled in the text, the check is counted when the handler will see it.
std::optional<std::string> ApiHandler::passwordAccount(const HttpRequest& request) const
{
    const Route* found = nullptr;
    lookup(splitPath(request.path), request.method, found);
    if (!found || found->password == PasswordCheck::None)
        return std::nullopt;
    const JsonRequest* body = nullptr;
    try {
        body = &RequestBody::json(request);
    } catch (const JsonRequest::Invalid&) {
        return std::string(); // refused before any check; counted against the address alone
    }
    // Missing or null gives nullopt, and any other non-string value gives "". This way a wrongly
    // typed "username" is still counted, against the empty login.
    const auto member = [&](const char* name) -> std::optional<std::string> {
        const auto& v = body->value();
        if (!v.has_field(name) || v.at(name).is_null())
            return std::nullopt;
        return v.at(name).is_string() ? v.at(name).as_string() : std::string();
    };
    // Sign-in attempts are counted against the canonical username. A device token that the account
    // already knows moves them to that device's own bucket instead.
    if (found->password == PasswordCheck::Username) {
        const std::string login = EmailAddress::canonical(member("username").value_or(""));
        // A device that signed in before has a budget of its own: guesses from elsewhere
        // cannot lock the owner's known devices out.
        const std::string device = member("device_token").value_or("");
        if (!login.empty() && !device.empty() && accounts.knownDevice(login, device))
            return AccountService::deviceBudgetKey(login, device);
        return login;
    }
    // A PATCH with no "current_password" is refused by patchUser without checking a password, so
    // it is not counted.
    if (!member("current_password"))
        return std::nullopt;
    // The login of "ApiKey login:key": the account whose password the change proves.
    const std::string authorization = request.header("authorization");
    const auto colon = authorization.rfind(':');
    const auto blank = authorization.find(' ');
    if (colon == std::string::npos || blank == std::string::npos || colon < blank)
        return std::string();
    return EmailAddress::canonical(authorization.substr(blank + 1, colon - blank - 1));
}

HttpResponse ApiHandler::authenticate(const JsonRequest& body)
{
    // The length limits are enforced by requiredString and optionalString, and a violation reaches
    // route as a 400.
    const std::string username = body.requiredString("username", 254);
    const std::string password = body.requiredString("password", 1024);
    std::string device = body.optionalString("device_token", 128).value_or("");
    const auto user = accounts.checkPassword(username, password);
    if (!user)
        return HttpResponse::error(401, "Invalid e-mail address or password");
    // The password matched but the account is still a waiting sign-up, so it gets 403 instead of a
    // key.
    if (!user->verified)
        return HttpResponse::error(403, "This account has not been verified yet; please follow the verification link");

    const auto text = [](const std::optional<std::string>& v) {
        return v ? json::value::string(*v) : json::value::null();
    };
    // The device keeps its token (a new one when it brought none of this account).
    if (device.empty() || !accounts.knownDevice(user->email, device))
        device = accounts.issueDeviceToken(user->id);
    json::value reply = json::value::object();
    reply["api_key"] = json::value::string(accounts.issueApiKey(user->id));
    reply["device_token"] = json::value::string(device);
    reply["user_id"] = json::value::number(static_cast<int64_t>(user->id));
    // True when the account has no main public key, or has an empty one.
    reply["public_key_required"] = json::value::boolean(!user->mainPublicKey || user->mainPublicKey->empty());
    reply["salt"] = text(user->salt);
    reply["seed"] = text(user->seed);
    reply["master_key"] = text(user->masterKey);
    reply["first_name"] = json::value::string(user->firstName);
    reply["last_name"] = json::value::string(user->lastName);
    return HttpResponse::ok(200, reply);
}

HttpResponse ApiHandler::signOut(const HttpRequest& request)
{
    const auto caller = accounts.authorize(request.header("authorization"));
    if (!caller)
        return HttpResponse::error(401, "Missing or invalid API key");
    // Only "true", "True" or "1" remove every key of the account; any other value, or none,
    // removes just the key in this header.
    const auto all = HttpRequest::queryValue(request.query, "all");
    if (all && (*all == "true" || *all == "True" || *all == "1"))
        store.removeApiKeys(caller->id);
    else
        store.removeApiKey(AccountService::apiKeyHashOf(request.header("authorization")));
    return HttpResponse::ok();
}

HttpResponse ApiHandler::patchUser(const UserRecord& caller, const std::string& callerKeyHash, long long userId,
                                   const JsonRequest& body)
{
    if (userId != caller.id)
        return HttpResponse::error(403, "You can only change your own account");
    const KeyMaterialUpdate update = KeyMaterial::fromBody(body);
    const auto password = body.optionalString("password", 1024);
    // An empty new password is a malformed request (400), not a no-op.
    if (password && password->empty())
        throw JsonRequest::Invalid("\"password\" must not be empty");
    // A body that changes nothing succeeds without needing the current password.
    if (!password && !update.salt && !update.seed && !update.masterKey && !update.mainPublicKey)
        return HttpResponse::ok();
    // An API key alone never replaces what protects the account's files: the caller proves
    // the password too. Every other session of the account ends with the change.
    const auto current = body.optionalString("current_password", 1024);
    if (!current)
        return HttpResponse::error(403,
                                   "Changing the password or keys needs the current password "
                                   "(\"current_password\")");
    if (!accounts.passwordMatches(caller, *current))
        return HttpResponse::error(403, "The current password is not correct");
    std::optional<KeyStore::Verifier> verifier;
    // A new verifier, with a fresh salt, is made only when the password changes. Otherwise null is
    // passed, and updateKeyMaterial receives only the key fields.
    if (password)
        verifier = accounts.makeVerifier(*password);
    store.updateKeyMaterial(caller.id, update, verifier, callerKeyHash);
    return HttpResponse::ok();
}

HttpResponse ApiHandler::listNotifications(const UserRecord& caller, long long userId, const std::string& query)
{
    if (userId != caller.id)
        return HttpResponse::error(403, "You can only read your own notifications");
    std::optional<bool> done;
    // An absent is_done lists every notification. Any value other than the six accepted spellings
    // is answered with 400.
    if (const auto value = HttpRequest::queryValue(query, "is_done")) {
        if (*value == "False" || *value == "false" || *value == "0")
            done = false;
        else if (*value == "True" || *value == "true" || *value == "1")
            done = true;
        else
            return HttpResponse::error(400, "is_done must be True or False");
    }
    const auto list = store.notifications(caller.id, done);
    // The array is sized to the list up front and then filled by index.
    json::value objects = json::value::array(list.size());
    std::size_t i = 0;
    for (const auto& n : list) {
        json::value o = json::value::object();
        o["id"] = json::value::number(static_cast<int64_t>(n.id));
        o["action_type"] = json::value::string(n.actionType);
        o["is_done"] = json::value::boolean(n.done);
        o["created"] = json::value::string(n.created);
        // Example: caller 7 and notification 3 give "users/7/notifications/3".
        o["resource_uri"] =
            json::value::string("users/" + std::to_string(caller.id) + "/notifications/" + std::to_string(n.id));
        json::value memo = json::value::object();
        memo["public_key"] = json::value::string(n.recipientPublicKey);
        memo["contact_id"] = json::value::number(static_cast<int64_t>(n.contactId));
        memo["first_name"] = json::value::string(n.recipientFirstName);
        memo["last_name"] = json::value::string(n.recipientLastName);
        memo["email"] = json::value::string(n.recipientEmail);
        o["memo"] = memo;
        objects[i++] = o;
    }
    json::value reply = json::value::object();
    reply["objects"] = objects;
    reply["meta"] = json::value::object();
    reply["meta"]["total_count"] = json::value::number(static_cast<int64_t>(list.size()));
    return HttpResponse::ok(200, reply);
}

HttpResponse ApiHandler::patchNotification(const UserRecord& caller, long long userId, long long notificationId,
                                           const JsonRequest& body)
{
    if (userId != caller.id)
        return HttpResponse::error(403, "You can only change your own notifications");
    const auto done = body.optionalBool("is_done");
    // This throw is caught in route and answered with 400. A notification that is not the caller's
    // answers 404, the same as a missing one.
    if (!done)
        throw JsonRequest::Invalid("\"is_done\" is missing");
    if (!store.setNotificationDone(caller.id, notificationId, *done))
        return HttpResponse::error(404, "No such notification");
    return HttpResponse::ok();
}

HttpResponse ApiHandler::patchContact(const UserRecord& caller, long long userId, long long contactId,
                                      const JsonRequest& body)
{
    if (userId != caller.id)
        return HttpResponse::error(403, "You can only change your own contacts");
    // keyMember checks the value against the re-encryption key size and validity test. A
    // successful store is answered with 202.
    const auto key = KeyMaterial::keyMember(body, "proxy_key", ProxyReEncryptor::reEncryptionKeySize,
                                            &ProxyReEncryptor::isValidReEncryptionKey);
    if (!key)
        throw JsonRequest::Invalid("\"proxy_key\" is missing");
    if (!store.setProxyKey(caller.id, contactId, *key))
        return HttpResponse::error(404, "No such contact");
    return HttpResponse::ok(202);
}

HttpResponse ApiHandler::reEncrypt(const UserRecord& caller, const JsonRequest& body)
{
    const std::string guid = body.requiredString("GUID", 64);
    const std::string header = body.requiredString("header", 8192);
    const auto capsule = ServerCrypto::base64Decode(header);
    if (!capsule)
        throw JsonRequest::Invalid("\"header\" is not valid Base64");

    const auto file = store.fileByGuid(guid);
    // An unknown GUID gets the same status, text and outcome as a file with no grant, but no
    // access-log entry, since there is no file to log against.
    if (!file)
        return HttpResponse::error(403, "You have not been granted access to this file", "not granted");
    // Every answer about an existing file goes to its access log, refusals with their reason
    // (also in the answer, so the client can explain it).
    const auto refuse = [&](const char* outcome, int status, const std::string& text) {
        store.recordAccess(file->id, caller.email, outcome);
        return HttpResponse::error(status, text, outcome);
    };
    switch (store.access(file->id, caller.email)) {
    case KeyStore::Access::None:
        return refuse("not granted", 403, "You have not been granted access to this file");
    case KeyStore::Access::Revoked:
        return refuse("revoked", 403, revokedText);
    case KeyStore::Access::Expired:
        return refuse("expired", 403, "Your access to this file has expired");
    case KeyStore::Access::Granted:
        break;
    }
    // The capsule must be the one registered with the file: otherwise a grant for one file
    // would let its recipient re-encrypt any other capsule of the same owner.
    const std::string hash = ServerCrypto::base64Encode(ServerCrypto::sha256(ServerCrypto::base64Encode(*capsule)));
    if (!ServerCrypto::constantTimeEquals(hash, file->keyHash))
        return refuse("wrong capsule", 403, "This capsule does not belong to the file");
    // The key comes from the file's owner to this caller, so a grant alone is not enough until the
    // owner has stored a proxy key for the contact.
    const auto proxyKey = store.proxyKey(file->ownerId, caller.id);
    if (!proxyKey)
        return refuse("key not authorized yet", 403,
                      "The owner of this file has not yet authorized your key; try again later");
    const auto keyBytes = ServerCrypto::base64Decode(*proxyKey);
    if (!keyBytes)
        return refuse("failed", 500, "The stored re-encryption key is damaged");

    std::string reEncrypted;
    try {
        reEncrypted = reEncryptor.reEncrypt(*keyBytes, *capsule);
    } catch (const std::invalid_argument& e) {
        return refuse("failed", 400, std::string("The capsule cannot be re-encrypted: ") + e.what());
    }
    // A successful re-encryption is logged too, so the access log shows the openings alongside the
    // refusals.
    store.recordAccess(file->id, caller.email, KeyStore::accessOpened);
    json::value reply = json::value::object();
    reply["header"] = json::value::string(ServerCrypto::base64Encode(reEncrypted));
    return HttpResponse::ok(200, reply);
}

HttpResponse ApiHandler::versions() const
{
    // Reads the record file on every call, so a new publication is answered at once.
    return HttpResponse::ok(200, PublishedVersions::answer(config));
}
