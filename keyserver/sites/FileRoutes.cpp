/*
 * Handles the file routes of the API: registering a file under a GUID with an optional capsule
 * proof, reading its record, granting and revoking access by e-mail address, listing grants,
 * dropping a contact's grants and paging the access log. Files are found by GUID through KeyStore.
 * Routes that change or list access go through ownedFile, so a recipient gets 403 and anyone else
 * 404. Grants mail each granted address through Mailer, and requests from a device's queue carry a
 * decision time that KeyStore weighs against later grants and revocations.
 */
#include "keyserver/sites/FileRoutes.h"

#include "keyserver/common/ServerCrypto.h"
#include "keyserver/common/UtcTime.h"
#include "keyserver/http/HttpRequest.h"
#include "keyserver/mail/MailTexts.h"
#include "keyserver/sites/AccountService.h"
#include "keyserver/sites/KeyMaterial.h"
#include "pre/Capsule.h"
#include "pre/RegistrationProof.h"
#include "text/EmailAddress.h"

#include <algorithm>

namespace json = web::json;

namespace {
// Length limit passed to the readers of "name" and "path" in registerFile.
constexpr std::size_t maxNameText = 4096;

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
    // The loop runs while start <= size so the piece after the last comma is read; with no further
    // comma, find gives npos and min clamps it to the end. Example "a@x, ,b@y,": pieces "a@x", "
    // ", "b@y" and "" at start 10, of which two are kept; then start is 11 and the loop stops.
    while (start <= joined.size()) {
        const auto end = std::min(joined.find(',', start), joined.size());
        std::string email = trim(joined.substr(start, end - start));
        if (!email.empty())
            out.push_back(std::move(email));
        start = end + 1;
    }
    return out;
}

// An absent time becomes JSON null, otherwise its UTC text.
json::value timeOrNull(const std::optional<long long>& seconds)
{
    return seconds ? json::value::string(UtcTime::format(*seconds)) : json::value::null();
}

// The addresses joined for a message.
std::string joined(const std::vector<std::string>& items)
{
    // Example: {"a", "b"} gives "a, b"; an empty list gives "".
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
    // No "decided_at" means no decision time is passed to the store.
    const auto text = body.optionalString("decided_at", 64);
    if (!text)
        return std::nullopt;
    // Read in milliseconds, the unit of store.nowMilliseconds() that callers pass as now; a
    // malformed time fails the request instead of being ignored.
    const auto decided = UtcTime::parseMilliseconds(*text);
    if (!decided)
        throw JsonRequest::Invalid("\"decided_at\" must be a UTC time such as 2030-12-31T23:59:59.250Z");
    return std::min(*decided, now);
}

json::value stringArray(const std::vector<std::string>& items)
{
    // The array is sized first and filled by index.
    json::value list = json::value::array(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        list[i] = json::value::string(items[i]);
    return list;
}

// A non-negative whole number from the query, or `fallback` when absent; -1 when malformed.
long long queryNumber(const std::string& query, const std::string& name, long long fallback)
{
    // A name missing from the query gives the fallback; a name present with an empty value does
    // not.
    const auto value = HttpRequest::queryValue(query, name);
    if (!value)
        return fallback;
    // At most nine digits keeps stoll from overflowing and the value below one billion; a sign, a
    // space or any other character gives -1. Example: "limit=25" gives 25, "limit=-5" and "limit="
    // give -1.
    if (value->empty() || value->size() > 9 || value->find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(*value);
}
} // namespace

FileRoutes::FileRoutes(KeyStore& s, Mailer& m, const SiteSettings& c)
    : store(s)
    , mailer(m)
    , config(c)
{
}

HttpResponse FileRoutes::registerFile(const UserRecord& caller, const JsonRequest& body)
{
    FileRecord file;
    // Checked by ServerCrypto::isFileGuid before anything else is read.
    file.guid = body.requiredString("GUID", 64);
    if (!ServerCrypto::isFileGuid(file.guid))
        throw JsonRequest::Invalid("\"GUID\" must be 12 Base64URL characters");
    // The Base64 text is what is stored and what capsuleProof compares against; it must decode to
    // exactly 32 bytes.
    file.keyHash = body.requiredString("encrypted_file_key_hash", 64);
    const auto hash = ServerCrypto::base64Decode(file.keyHash);
    if (!hash || hash->size() != 32)
        throw JsonRequest::Invalid("\"encrypted_file_key_hash\" must be the Base64 of a SHA-256 digest");
    file.name = body.requiredString("name", maxNameText);
    // Path and digest are optional and stored as "" when absent.
    file.path = body.optionalString("path", maxNameText).value_or("");
    file.digest = body.optionalString("digest", 1024).value_or("");
    file.ownerId = caller.id;
    // capsuleProof throws when the capsule does not match the key hash; a refuted proof stops the
    // registration, while no proof registers the file with proved false.
    const CapsuleProof proof = capsuleProof(caller, body, file);
    if (proof == CapsuleProof::Refuted)
        return HttpResponse::error(403,
                                   "The registration's proof does not show that this account made the file's "
                                   "capsule; the file was not registered");
    file.proved = proof == CapsuleProof::Valid;
    const auto existing = store.fileByGuid(file.guid);
    // The caller registering its own GUID again with another key hash is refused here; with the
    // same hash the request goes on to store.registerFile.
    if (existing && existing->ownerId == caller.id && existing->keyHash != file.keyHash)
        return HttpResponse::error(409, "This file is already registered with another key");
    // Created answers 201, Replaced answers 201 with "replaced_unproved_registration",
    // AlreadyOwned answers 200, and OwnedByOther leaves the switch for the 409 below.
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
    // Reached for OwnedByOther and for any value the switch does not list.
    return HttpResponse::error(409, "A file with this GUID is already registered by another user");
}

FileRoutes::CapsuleProof FileRoutes::capsuleProof(const UserRecord& caller, const JsonRequest& body,
                                                  const FileRecord& file)
{
    // Each member is read by KeyMaterial::base64Member with the encoded size of its type.
    const auto capsuleText = KeyMaterial::base64Member(body, "capsule", Capsule::kEncodedSize);
    const auto proofText = KeyMaterial::base64Member(body, "capsule_proof", RegistrationProof::kEncodedSize);
    if (capsuleText.has_value() != proofText.has_value())
        throw JsonRequest::Invalid("\"capsule\" and \"capsule_proof\" go together: send both or neither");
    if (!proofText)
        return CapsuleProof::Absent;
    const auto capsule = *ServerCrypto::base64Decode(*capsuleText);
    // The hash is SHA-256 over the Base64 re-encoding of the decoded capsule, Base64-encoded
    // again, so it is compared on that encoding rather than on the text the client sent;
    // constantTimeEquals makes the comparison.
    const std::string hash = ServerCrypto::base64Encode(ServerCrypto::sha256(ServerCrypto::base64Encode(capsule)));
    if (!ServerCrypto::constantTimeEquals(hash, file.keyHash))
        throw JsonRequest::Invalid("\"capsule\" is not the capsule whose hash is \"encrypted_file_key_hash\"");
    const auto proof = RegistrationProof::fromBytes(*ServerCrypto::base64Decode(*proofText));
    // The proof is checked against the capsule, the GUID and the caller's id, so a proof made for
    // another account or another GUID gives Refuted.
    return proof.verifies(capsule, file.guid, caller.id) ? CapsuleProof::Valid : CapsuleProof::Refuted;
}

HttpResponse FileRoutes::getFile(const UserRecord& caller, const std::string& guid)
{
    const auto file = store.fileByGuid(guid);
    // A file that is neither the caller's nor shared with the caller answers the same 404 as a
    // missing one.
    if (!file || (file->ownerId != caller.id && !store.isPermitted(file->id, caller.email)))
        return HttpResponse::error(404, "File not found");
    json::value reply = json::value::object();
    reply["GUID"] = json::value::string(file->guid);
    reply["name"] = json::value::string(file->name);
    reply["is_owner"] = json::value::boolean(file->ownerId == caller.id);
    // Only the owner sees path, key hash and digest; a recipient gets GUID, name, is_owner and
    // created.
    if (file->ownerId == caller.id) {
        reply["path"] = json::value::string(file->path);
        reply["encrypted_file_key_hash"] = json::value::string(file->keyHash);
        reply["digest"] = json::value::string(file->digest);
    }
    reply["created"] = json::value::string(file->created);
    return HttpResponse::ok(200, reply);
}

HttpResponse FileRoutes::grant(const UserRecord& caller, const std::string& guid, const JsonRequest& body)
{
    std::optional<HttpResponse> refusal;
    // On failure ownedFile returns no file and sets refusal to the 404 or 403 to send.
    const auto file = ownedFile(caller, guid, refusal, "Only the owner of a file can grant access to it");
    if (!file)
        return *refusal;

    std::vector<std::string> emails;
    std::vector<std::string> refused;
    // Each piece is made canonical and validated; an invalid piece is kept as the caller typed it,
    // for the "refused" list.
    for (auto& email : splitAddresses(body.requiredString("invitee_emails", 64 * 1024))) {
        const std::string address = EmailAddress::canonical(email);
        if (AccountService::isValidEmail(address))
            emails.push_back(address);
        else
            refused.push_back(std::move(email));
    }
    // Addresses that cannot be granted are answered as refused; the others are granted.
    if (emails.empty()) {
        // An empty list and a list of only invalid addresses fail with different messages.
        if (refused.empty())
            throw JsonRequest::Invalid("\"invitee_emails\" names no recipient");
        throw JsonRequest::Invalid("No valid e-mail address to grant access to: " + joined(refused));
    }

    std::string notes;
    // An absent or null memo, or a memo without notes, grants with empty notes; other memo fields
    // are not read.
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
        // Compared with store.now(), so an expiry equal to the present moment is refused too.
        if (*expires <= store.now())
            throw JsonRequest::Invalid("\"expires\" lies in the past");
    }
    std::vector<std::string> superseded;
    // The store fills superseded with the addresses whose later revocation outranks this grant's
    // decision time; the addresses it returns as added are the ones mailed.
    const auto added =
        store.grant(*file, emails, notes, expires, decisionTime(body, store.nowMilliseconds()), &superseded);
    // The request fails only when every valid address was superseded; when only some were, it
    // answers 200 and lists them under "superseded".
    if (!superseded.empty() && superseded.size() == emails.size())
        return HttpResponse::error(409,
                                   "Superseded: the access of " + joined(superseded) +
                                       " to this file was revoked after this grant was made; the grant was not "
                                       "applied");
    // Addresses whose invitation went over the daily limit come back here and are reported as
    // "invitations_withheld".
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
json::value FileRoutes::recipientStates(const UserRecord& owner, const std::vector<std::string>& emails,
                                        const std::vector<std::string>& superseded)
{
    // Built empty and filled by the counter n, since superseded addresses are skipped.
    json::value states = json::value::array();
    std::size_t n = 0;
    for (const auto& email : emails) {
        if (std::find(superseded.begin(), superseded.end(), email) != superseded.end())
            continue;
        const auto recipient = store.verifiedUserByEmail(email);
        // Checked in order: no verified account or no main public key gives "sign-up pending"; the
        // owner's own address counts as "ready" without a proxy key; otherwise a proxy key from
        // owner to recipient decides between "ready" and "key pending".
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

std::vector<std::string> FileRoutes::mailGrantees(const UserRecord& owner, const FileRecord& file,
                                                  const std::vector<std::string>& emails, const std::string& notes)
{
    std::vector<std::string> withheld;
    MailTexts::Grant grant;
    // Shown to the recipient as first name, a space and last name.
    grant.ownerName = owner.firstName + " " + owner.lastName;
    grant.ownerEmail = owner.email;
    grant.fileName = file.name;
    grant.notes = notes;
    for (const auto& email : emails) {
        const auto recipient = store.verifiedUserByEmail(email);
        // The owner granting its own address is not mailed.
        if (recipient && recipient->id == owner.id)
            continue;
        // A verified account gets a grant notice for each grant, with no daily limit.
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

HttpResponse FileRoutes::listPermissions(const UserRecord& caller, const std::string& guid)
{
    std::optional<HttpResponse> refusal;
    const auto file = ownedFile(caller, guid, refusal, "Only the owner of a file can list its permissions");
    if (!file)
        return *refusal;
    const auto list = store.permissions(file->id);
    // One time is read for the whole list, so every entry's "expired" is judged against the same
    // moment.
    const long long now = store.now();
    json::value objects = json::value::array(list.size());
    std::size_t i = 0;
    for (const auto& p : list) {
        json::value o = json::value::object();
        o["email"] = json::value::string(p.email);
        o["notes"] = json::value::string(p.notes);
        o["created"] = json::value::string(p.created);
        o["expires"] = timeOrNull(p.expires);
        // True when the expiry is at or before now; a grant without an expiry is never expired.
        o["expired"] = json::value::boolean(p.expires && *p.expires <= now);
        o["last_opened"] = timeOrNull(p.lastOpened);
        objects[i++] = o;
    }
    json::value reply = json::value::object();
    reply["GUID"] = json::value::string(file->guid);
    reply["objects"] = objects;
    return HttpResponse::ok(200, reply);
}

std::optional<FileRecord> FileRoutes::ownedFile(const UserRecord& caller, const std::string& guid,
                                                std::optional<HttpResponse>& refusal, const char* recipientText)
{
    auto file = store.fileByGuid(guid);
    // Checked first so that a caller with no access gets 404 whatever the message; only a
    // recipient of the file reaches the 403 with recipientText.
    if (!file || (file->ownerId != caller.id && !store.isPermitted(file->id, caller.email))) {
        refusal = HttpResponse::error(404, "File not found");
        return std::nullopt;
    }
    if (file->ownerId != caller.id) {
        refusal = HttpResponse::error(403, recipientText);
        return std::nullopt;
    }
    // refusal is left untouched when the owner gets the record.
    return file;
}

HttpResponse FileRoutes::revoke(const UserRecord& caller, const std::string& guid, const JsonRequest& body)
{
    std::optional<HttpResponse> refusal;
    const auto file = ownedFile(caller, guid, refusal, "Only the owner of a file can revoke access to it");
    if (!file)
        return *refusal;
    // given keeps the addresses as typed, for the reply; emails holds their canonical forms at the
    // same indexes. Unlike grant, the addresses are not validated.
    const auto given = splitAddresses(body.requiredString("emails", 64 * 1024));
    if (given.empty())
        throw JsonRequest::Invalid("\"emails\" names no recipient");
    std::vector<std::string> emails;
    for (const auto& email : given)
        emails.push_back(EmailAddress::canonical(email));
    std::vector<std::string> superseded;
    // superseded gets the addresses granted again after this revocation's decision time.
    const auto revoked = store.revoke(file->id, emails, decisionTime(body, store.nowMilliseconds()), &superseded);
    // As in grant, the request fails only when every address was superseded.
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

HttpResponse FileRoutes::revokeContact(const UserRecord& caller, long long userId, const JsonRequest& body)
{
    // The path's user id must be the caller's own.
    if (userId != caller.id)
        return HttpResponse::error(403, "You can only change your own contacts");
    // Trimmed and made canonical before validation; the reply counts the grants the store revoked
    // for that address.
    const std::string email = EmailAddress::canonical(trim(body.requiredString("email", 254)));
    if (!AccountService::isValidEmail(email))
        throw JsonRequest::Invalid("\"email\" is not a valid e-mail address");
    json::value extra = json::value::object();
    extra["revoked_grants"] = json::value::number(static_cast<int64_t>(store.revokeContact(caller.id, email)));
    return HttpResponse::ok(200, extra);
}

HttpResponse FileRoutes::accessLog(const UserRecord& caller, const std::string& guid, const std::string& query)
{
    std::optional<HttpResponse> refusal;
    const auto file = ownedFile(caller, guid, refusal, "Only the owner of a file can read its access log");
    if (!file)
        return *refusal;
    // A malformed number comes back as -1 and fails the range check. Example: "offset=abc" or
    // "limit=0" answers 400, while no query gives offset 0 and the default page size.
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
        // Each row gives its attempt time as "time" and its first attempt as "first_time", beside
        // the count.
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
    // The total comes from a separate store call, so a client can compute how many pages remain.
    reply["meta"]["total_count"] = json::value::number(static_cast<int64_t>(store.accessLogSize(file->id)));
    reply["meta"]["offset"] = json::value::number(static_cast<int64_t>(offset));
    reply["meta"]["limit"] = json::value::number(static_cast<int64_t>(limit));
    return HttpResponse::ok(200, reply);
}
