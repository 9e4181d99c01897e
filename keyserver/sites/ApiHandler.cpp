#include "keyserver/sites/ApiHandler.h"
#include "keyserver/publish/PublishedVersions.h"

#include "text/EmailAddress.h"
#include "keyserver/mail/MailTexts.h"
#include "keyserver/common/ProxyReEncryptor.h"
#include "keyserver/common/ServerCrypto.h"
#include "keyserver/common/UtcTime.h"
#include "pre/Capsule.h"
#include "pre/RegistrationProof.h"

#include <algorithm>
#include <stdexcept>

namespace json = web::json;

namespace {
constexpr std::size_t maxKeyText = 8192;
constexpr std::size_t maxNameText = 4096;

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
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

// A Base64 member holding key material; nullopt when absent or null.
std::optional<std::string> base64Member(const JsonRequest& body, const std::string& name, std::size_t exactBytes = 0)
{
    auto text = body.optionalString(name, maxKeyText);
    if (!text)
        return std::nullopt;
    const auto bytes = ServerCrypto::base64Decode(*text);
    if (!bytes)
        throw JsonRequest::Invalid("\"" + name + "\" is not valid Base64");
    if (exactBytes && bytes->size() != exactBytes)
        throw JsonRequest::Invalid("\"" + name + "\" must hold " + std::to_string(exactBytes) + " bytes");
    return text;
}

// A Base64 key member that must also be a valid key (a point of order r, not only of the size).
std::optional<std::string> keyMember(const JsonRequest& body, const std::string& name, std::size_t exactBytes,
                                     bool (*valid)(const std::string&))
{
    auto text = base64Member(body, name, exactBytes);
    if (text && !valid(*ServerCrypto::base64Decode(*text)))
        throw JsonRequest::Invalid("\"" + name + "\" is not a valid key");
    return text;
}

std::optional<std::string> queryValue(const std::string& query, const std::string& name)
{
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        start = end + 1;
    }
    return std::nullopt;
}

std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Addresses joined by commas, split and trimmed, empty pieces left out.
std::vector<std::string> splitAddresses(const std::string& joined)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const auto end = std::min(joined.find(',', start), joined.size());
        std::string email = trim(joined.substr(start, end - start));
        if (!email.empty())
            out.push_back(std::move(email));
        start = end + 1;
    }
    return out;
}

json::value timeOrNull(const std::optional<long long>& seconds)
{
    return seconds ? json::value::string(UtcTime::format(*seconds)) : json::value::null();
}

// The addresses joined for a message.
std::string joined(const std::vector<std::string>& items)
{
    std::string list;
    for (const auto& item : items)
        list += (list.empty() ? "" : ", ") + item;
    return list;
}

// When the owner made a grant or revocation ("decided_at", UTC with milliseconds), for
// requests that waited in a device's queue; a time ahead of the server's clock counts as now,
// so a device whose clock runs fast cannot make its changes outlast later ones.
std::optional<long long> decisionTime(const JsonRequest& body, long long now)
{
    const auto text = body.optionalString("decided_at", 64);
    if (!text)
        return std::nullopt;
    const auto decided = UtcTime::parseMilliseconds(*text);
    if (!decided)
        throw JsonRequest::Invalid("\"decided_at\" must be a UTC time such as 2030-12-31T23:59:59.250Z");
    return std::min(*decided, now);
}

json::value stringArray(const std::vector<std::string>& items)
{
    json::value list = json::value::array(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        list[i] = json::value::string(items[i]);
    return list;
}

// A non-negative whole number from the query, or `fallback` when absent; -1 when malformed.
long long queryNumber(const std::string& query, const std::string& name, long long fallback)
{
    const auto value = queryValue(query, name);
    if (!value)
        return fallback;
    if (value->empty() || value->size() > 9 || value->find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(*value);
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
{
}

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
         [](ApiHandler& api, const Call& c) { return api.registerFile(*c.caller, *c.body); }},
        {"GET", {"files", "{guid}"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.getFile(*c.caller, c.names[0]); }},
        {"POST", {"files", "{guid}", "permissions"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.grant(*c.caller, c.names[0], *c.body); }},
        {"GET", {"files", "{guid}", "permissions"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.listPermissions(*c.caller, c.names[0]); }},
        {"POST", {"files", "{guid}", "revocations"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.revoke(*c.caller, c.names[0], *c.body); }},
        {"GET", {"files", "{guid}", "access_log"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.accessLog(*c.caller, c.names[0], c.request.query); }},
        {"POST", {"users", "{id}", "revocations"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.revokeContact(*c.caller, c.ids[0], *c.body); }},
        {"POST", {"re_encrypt"}, true, PasswordCheck::None,
         [](ApiHandler& api, const Call& c) { return api.reEncrypt(*c.caller, *c.body); }},
    };
    // clang-format on
    return table;
}

const ApiHandler::Route* ApiHandler::lookup(const std::vector<std::string>& parts, const std::string& method,
                                            const Route*& found)
{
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

    Call call{request, nullptr, {}, {}, std::nullopt};
    std::optional<UserRecord> caller;
    if (path->needsKey) {
        caller = accounts.authorize(request.header("authorization"));
        if (!caller)
            return HttpResponse::error(401, "Missing or invalid API key");
        call.caller = &*caller;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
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
        if (method == "POST" || method == "PATCH" || method == "PUT")
            call.body = JsonRequest::parse(request.body);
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
    std::optional<JsonRequest> body;
    try {
        body = JsonRequest::parse(request.body);
    } catch (const JsonRequest::Invalid&) {
        return std::string(); // refused before any check; counted against the address alone
    }
    const auto member = [&](const char* name) -> std::optional<std::string> {
        const auto& v = body->value();
        if (!v.has_field(name) || v.at(name).is_null())
            return std::nullopt;
        return v.at(name).is_string() ? v.at(name).as_string() : std::string();
    };
    if (found->password == PasswordCheck::Username) {
        const std::string login = EmailAddress::canonical(member("username").value_or(""));
        // A device that signed in before has a budget of its own: guesses from elsewhere
        // cannot lock the owner's known devices out.
        const std::string device = member("device_token").value_or("");
        if (!login.empty() && !device.empty() && accounts.knownDevice(login, device))
            return AccountService::deviceBudgetKey(login, device);
        return login;
    }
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
    const std::string username = body.requiredString("username", 254);
    const std::string password = body.requiredString("password", 1024);
    std::string device = body.optionalString("device_token", 128).value_or("");
    const auto user = accounts.checkPassword(username, password);
    if (!user)
        return HttpResponse::error(401, "Invalid e-mail address or password");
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
    const auto all = queryValue(request.query, "all");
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
    KeyMaterialUpdate update;
    update.salt = base64Member(body, "salt");
    update.seed = base64Member(body, "seed");
    update.masterKey = base64Member(body, "master_key");
    update.mainPublicKey =
        keyMember(body, "main_public_key", ProxyReEncryptor::publicKeySize, &ProxyReEncryptor::isValidPublicKey);
    const auto password = body.optionalString("password", 1024);
    if (password && password->empty())
        throw JsonRequest::Invalid("\"password\" must not be empty");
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
    if (const auto value = queryValue(query, "is_done")) {
        if (*value == "False" || *value == "false" || *value == "0")
            done = false;
        else if (*value == "True" || *value == "true" || *value == "1")
            done = true;
        else
            return HttpResponse::error(400, "is_done must be True or False");
    }
    const auto list = store.notifications(caller.id, done);
    json::value objects = json::value::array(list.size());
    std::size_t i = 0;
    for (const auto& n : list) {
        json::value o = json::value::object();
        o["id"] = json::value::number(static_cast<int64_t>(n.id));
        o["action_type"] = json::value::string(n.actionType);
        o["is_done"] = json::value::boolean(n.done);
        o["created"] = json::value::string(n.created);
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
    const auto key =
        keyMember(body, "proxy_key", ProxyReEncryptor::reEncryptionKeySize, &ProxyReEncryptor::isValidReEncryptionKey);
    if (!key)
        throw JsonRequest::Invalid("\"proxy_key\" is missing");
    if (!store.setProxyKey(caller.id, contactId, *key))
        return HttpResponse::error(404, "No such contact");
    return HttpResponse::ok(202);
}

HttpResponse ApiHandler::registerFile(const UserRecord& caller, const JsonRequest& body)
{
    FileRecord file;
    file.guid = body.requiredString("GUID", 64);
    if (!ServerCrypto::isFileGuid(file.guid))
        throw JsonRequest::Invalid("\"GUID\" must be 12 Base64URL characters");
    file.keyHash = body.requiredString("encrypted_file_key_hash", 64);
    const auto hash = ServerCrypto::base64Decode(file.keyHash);
    if (!hash || hash->size() != 32)
        throw JsonRequest::Invalid("\"encrypted_file_key_hash\" must be the Base64 of a SHA-256 digest");
    file.name = body.requiredString("name", maxNameText);
    file.path = body.optionalString("path", maxNameText).value_or("");
    file.digest = body.optionalString("digest", 1024).value_or("");
    file.ownerId = caller.id;
    const CapsuleProof proof = capsuleProof(caller, body, file);
    if (proof == CapsuleProof::Refuted)
        return HttpResponse::error(403,
                                   "The registration's proof does not show that this account made the file's "
                                   "capsule; the file was not registered");
    file.proved = proof == CapsuleProof::Valid;
    const auto existing = store.fileByGuid(file.guid);
    if (existing && existing->ownerId == caller.id && existing->keyHash != file.keyHash)
        return HttpResponse::error(409, "This file is already registered with another key");
    switch (store.registerFile(file)) {
    case KeyStore::Registration::Created:
        return HttpResponse::ok(201);
    case KeyStore::Registration::Replaced: {
        json::value extra = json::value::object();
        extra["replaced_unproved_registration"] = json::value::boolean(true);
        return HttpResponse::ok(201, extra);
    }
    case KeyStore::Registration::AlreadyOwned:
        return HttpResponse::ok(200);
    case KeyStore::Registration::OwnedByOther:
        break;
    }
    return HttpResponse::error(409, "A file with this GUID is already registered by another user");
}

ApiHandler::CapsuleProof ApiHandler::capsuleProof(const UserRecord& caller, const JsonRequest& body,
                                                  const FileRecord& file)
{
    const auto capsuleText = base64Member(body, "capsule", Capsule::kEncodedSize);
    const auto proofText = base64Member(body, "capsule_proof", RegistrationProof::kEncodedSize);
    if (capsuleText.has_value() != proofText.has_value())
        throw JsonRequest::Invalid("\"capsule\" and \"capsule_proof\" go together: send both or neither");
    if (!proofText)
        return CapsuleProof::Absent;
    const auto capsule = *ServerCrypto::base64Decode(*capsuleText);
    const std::string hash = ServerCrypto::base64Encode(ServerCrypto::sha256(ServerCrypto::base64Encode(capsule)));
    if (!ServerCrypto::constantTimeEquals(hash, file.keyHash))
        throw JsonRequest::Invalid("\"capsule\" is not the capsule whose hash is \"encrypted_file_key_hash\"");
    const auto proof = RegistrationProof::fromBytes(*ServerCrypto::base64Decode(*proofText));
    return proof.verifies(capsule, file.guid, caller.id) ? CapsuleProof::Valid : CapsuleProof::Refuted;
}

HttpResponse ApiHandler::getFile(const UserRecord& caller, const std::string& guid)
{
    const auto file = store.fileByGuid(guid);
    if (!file || (file->ownerId != caller.id && !store.isPermitted(file->id, caller.email)))
        return HttpResponse::error(404, "File not found");
    json::value reply = json::value::object();
    reply["GUID"] = json::value::string(file->guid);
    reply["name"] = json::value::string(file->name);
    reply["is_owner"] = json::value::boolean(file->ownerId == caller.id);
    if (file->ownerId == caller.id) {
        reply["path"] = json::value::string(file->path);
        reply["encrypted_file_key_hash"] = json::value::string(file->keyHash);
        reply["digest"] = json::value::string(file->digest);
    }
    reply["created"] = json::value::string(file->created);
    return HttpResponse::ok(200, reply);
}

HttpResponse ApiHandler::grant(const UserRecord& caller, const std::string& guid, const JsonRequest& body)
{
    std::optional<HttpResponse> refusal;
    const auto file = ownedFile(caller, guid, refusal, "Only the owner of a file can grant access to it");
    if (!file)
        return *refusal;

    std::vector<std::string> emails;
    std::vector<std::string> refused;
    for (auto& email : splitAddresses(body.requiredString("invitee_emails", 64 * 1024))) {
        const std::string address = EmailAddress::canonical(email);
        if (AccountService::isValidEmail(address))
            emails.push_back(address);
        else
            refused.push_back(std::move(email));
    }
    // Addresses that cannot be granted are answered as refused; the others are granted.
    if (emails.empty()) {
        if (refused.empty())
            throw JsonRequest::Invalid("\"invitee_emails\" names no recipient");
        throw JsonRequest::Invalid("No valid e-mail address to grant access to: " + joined(refused));
    }

    std::string notes;
    if (body.has("memo") && !body.value().at("memo").is_null()) {
        const auto& memo = body.value().at("memo");
        if (!memo.is_object())
            throw JsonRequest::Invalid("\"memo\" must be an object");
        if (memo.has_field("notes") && !memo.at("notes").is_null()) {
            if (!memo.at("notes").is_string())
                throw JsonRequest::Invalid("\"memo\".\"notes\" must be a string");
            notes = memo.at("notes").as_string();
            if (notes.size() > 64 * 1024)
                throw JsonRequest::Invalid("\"memo\".\"notes\" is too long");
        }
    }
    std::optional<long long> expires;
    if (const auto text = body.optionalString("expires", 64)) {
        expires = UtcTime::parse(*text);
        if (!expires)
            throw JsonRequest::Invalid("\"expires\" must be a UTC time such as 2030-12-31T23:59:59Z");
        if (*expires <= store.now())
            throw JsonRequest::Invalid("\"expires\" lies in the past");
    }
    std::vector<std::string> superseded;
    const auto added =
        store.grant(*file, emails, notes, expires, decisionTime(body, store.nowMilliseconds()), &superseded);
    if (!superseded.empty() && superseded.size() == emails.size())
        return HttpResponse::error(409,
                                   "Superseded: the access of " + joined(superseded) +
                                       " to this file was revoked after this grant was made; the grant was not "
                                       "applied");
    const auto withheld = mailGrantees(caller, *file, added, notes);
    json::value extra = json::value::object();
    extra["refused"] = stringArray(refused);
    extra["superseded"] = stringArray(superseded);
    extra["recipients"] = recipientStates(caller, emails, superseded);
    extra["invitations_withheld"] = stringArray(withheld);
    return HttpResponse::ok(200, extra);
}

// What each granted address waits for before it can open the file: "ready" (its re-encryption
// key is there), "key pending" (the owner's program makes the key the next time it runs) or
// "sign-up pending" (no account yet: then the key, after the sign-up).
json::value ApiHandler::recipientStates(const UserRecord& owner, const std::vector<std::string>& emails,
                                        const std::vector<std::string>& superseded)
{
    json::value states = json::value::array();
    std::size_t n = 0;
    for (const auto& email : emails) {
        if (std::find(superseded.begin(), superseded.end(), email) != superseded.end())
            continue;
        const auto recipient = store.verifiedUserByEmail(email);
        const char* state = !recipient || !recipient->mainPublicKey                ? "sign-up pending"
            : recipient->id == owner.id || store.proxyKey(owner.id, recipient->id) ? "ready"
                                                                                   : "key pending";
        json::value entry = json::value::object();
        entry["email"] = json::value::string(email);
        entry["state"] = json::value::string(state);
        states[n++] = entry;
    }
    return states;
}

std::vector<std::string> ApiHandler::mailGrantees(const UserRecord& owner, const FileRecord& file,
                                                  const std::vector<std::string>& emails, const std::string& notes)
{
    std::vector<std::string> withheld;
    MailTexts::Grant grant;
    grant.ownerName = owner.firstName + " " + owner.lastName;
    grant.ownerEmail = owner.email;
    grant.fileName = file.name;
    grant.notes = notes;
    for (const auto& email : emails) {
        const auto recipient = store.verifiedUserByEmail(email);
        if (recipient && recipient->id == owner.id)
            continue;
        if (recipient) {
            const auto text = MailTexts::grantNotice(grant);
            mailer.send(email, text.subject, text.body);
            continue;
        }
        // An address without an account is invited once; what is granted to it later waits
        // for its sign-up without a mail of its own.
        switch (store.claimInvitation(owner.id, email, config.invitationsPerDay)) {
        case KeyStore::Invitation::Sent: {
            const auto text = MailTexts::invitation(grant, config.portalUrl() + "client/signup");
            mailer.send(email, text.subject, text.body);
            break;
        }
        case KeyStore::Invitation::AlreadyInvited:
            break;
        case KeyStore::Invitation::OverDailyLimit:
            withheld.push_back(email);
            break;
        }
    }
    return withheld;
}

HttpResponse ApiHandler::listPermissions(const UserRecord& caller, const std::string& guid)
{
    std::optional<HttpResponse> refusal;
    const auto file = ownedFile(caller, guid, refusal, "Only the owner of a file can list its permissions");
    if (!file)
        return *refusal;
    const auto list = store.permissions(file->id);
    const long long now = store.now();
    json::value objects = json::value::array(list.size());
    std::size_t i = 0;
    for (const auto& p : list) {
        json::value o = json::value::object();
        o["email"] = json::value::string(p.email);
        o["notes"] = json::value::string(p.notes);
        o["created"] = json::value::string(p.created);
        o["expires"] = timeOrNull(p.expires);
        o["expired"] = json::value::boolean(p.expires && *p.expires <= now);
        o["last_opened"] = timeOrNull(p.lastOpened);
        objects[i++] = o;
    }
    json::value reply = json::value::object();
    reply["GUID"] = json::value::string(file->guid);
    reply["objects"] = objects;
    return HttpResponse::ok(200, reply);
}

std::optional<FileRecord> ApiHandler::ownedFile(const UserRecord& caller, const std::string& guid,
                                                std::optional<HttpResponse>& refusal, const char* recipientText)
{
    auto file = store.fileByGuid(guid);
    if (!file || (file->ownerId != caller.id && !store.isPermitted(file->id, caller.email))) {
        refusal = HttpResponse::error(404, "File not found");
        return std::nullopt;
    }
    if (file->ownerId != caller.id) {
        refusal = HttpResponse::error(403, recipientText);
        return std::nullopt;
    }
    return file;
}

HttpResponse ApiHandler::revoke(const UserRecord& caller, const std::string& guid, const JsonRequest& body)
{
    std::optional<HttpResponse> refusal;
    const auto file = ownedFile(caller, guid, refusal, "Only the owner of a file can revoke access to it");
    if (!file)
        return *refusal;
    const auto given = splitAddresses(body.requiredString("emails", 64 * 1024));
    if (given.empty())
        throw JsonRequest::Invalid("\"emails\" names no recipient");
    std::vector<std::string> emails;
    for (const auto& email : given)
        emails.push_back(EmailAddress::canonical(email));
    std::vector<std::string> superseded;
    const auto revoked = store.revoke(file->id, emails, decisionTime(body, store.nowMilliseconds()), &superseded);
    if (!superseded.empty() && superseded.size() == emails.size())
        return HttpResponse::error(409,
                                   "Superseded: " + joined(superseded) +
                                       " was granted access to this file again after this revocation was "
                                       "made; the revocation was not applied");
    // Named as the caller wrote them. Addresses without a grant in force are named, not
    // refused: the revocation holds for them too.
    std::vector<std::string> done;
    std::vector<std::string> without;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const auto has = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), emails[i]) != list.end();
        };
        (has(revoked) ? done : has(superseded) ? kept : without).push_back(given[i]);
    }
    json::value extra = json::value::object();
    extra["revoked"] = stringArray(done);
    extra["not_granted"] = stringArray(without);
    extra["superseded"] = stringArray(kept);
    return HttpResponse::ok(200, extra);
}

HttpResponse ApiHandler::revokeContact(const UserRecord& caller, long long userId, const JsonRequest& body)
{
    if (userId != caller.id)
        return HttpResponse::error(403, "You can only change your own contacts");
    const std::string email = EmailAddress::canonical(trim(body.requiredString("email", 254)));
    if (!AccountService::isValidEmail(email))
        throw JsonRequest::Invalid("\"email\" is not a valid e-mail address");
    json::value extra = json::value::object();
    extra["revoked_grants"] = json::value::number(static_cast<int64_t>(store.revokeContact(caller.id, email)));
    return HttpResponse::ok(200, extra);
}

HttpResponse ApiHandler::accessLog(const UserRecord& caller, const std::string& guid, const std::string& query)
{
    std::optional<HttpResponse> refusal;
    const auto file = ownedFile(caller, guid, refusal, "Only the owner of a file can read its access log");
    if (!file)
        return *refusal;
    const long long offset = queryNumber(query, "offset", 0);
    const long long limit = queryNumber(query, "limit", defaultAccessLogPage);
    if (offset < 0 || limit < 1 || limit > maxAccessLogPage)
        return HttpResponse::error(
            400, "offset must be 0 or more and limit between 1 and " + std::to_string(maxAccessLogPage));
    const auto list = store.accessLog(file->id, offset, limit);
    json::value objects = json::value::array(list.size());
    std::size_t i = 0;
    for (const auto& a : list) {
        json::value o = json::value::object();
        o["email"] = json::value::string(a.email);
        o["time"] = json::value::string(UtcTime::format(a.attempted));
        o["outcome"] = json::value::string(a.outcome);
        o["count"] = json::value::number(static_cast<int64_t>(a.count));
        o["first_time"] = json::value::string(UtcTime::format(a.firstAttempted));
        objects[i++] = o;
    }
    json::value reply = json::value::object();
    reply["GUID"] = json::value::string(file->guid);
    reply["objects"] = objects;
    reply["meta"] = json::value::object();
    reply["meta"]["total_count"] = json::value::number(static_cast<int64_t>(store.accessLogSize(file->id)));
    reply["meta"]["offset"] = json::value::number(static_cast<int64_t>(offset));
    reply["meta"]["limit"] = json::value::number(static_cast<int64_t>(limit));
    return HttpResponse::ok(200, reply);
}

HttpResponse ApiHandler::reEncrypt(const UserRecord& caller, const JsonRequest& body)
{
    const std::string guid = body.requiredString("GUID", 64);
    const std::string header = body.requiredString("header", 8192);
    const auto capsule = ServerCrypto::base64Decode(header);
    if (!capsule)
        throw JsonRequest::Invalid("\"header\" is not valid Base64");

    const auto file = store.fileByGuid(guid);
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
    store.recordAccess(file->id, caller.email, KeyStore::accessOpened);
    json::value reply = json::value::object();
    reply["header"] = json::value::string(ServerCrypto::base64Encode(reEncrypted));
    return HttpResponse::ok(200, reply);
}

HttpResponse ApiHandler::versions() const
{
    return HttpResponse::ok(200, PublishedVersions::answer(config));
}
