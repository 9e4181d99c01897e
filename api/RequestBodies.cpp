/*
 * Builds the JSON bodies the client posts to the key server for log-in, sign-up, file
 * registration, grants and revocations, and turns stored bodies and server replies back into
 * messages for the user. Passwords are not placed in a body as typed: they are replaced by
 * deriveKeyText of the password, the login or e-mail, and passwordDigestIterations. Address lists
 * travel as one comma-joined string from joinEmails, which the message helpers show as stored or
 * split again with addressesExcept. Reply readers return empty results on missing or malformed
 * fields, while grantConfirmationMessage and circleOfTrustMessage let the JSON library's
 * exceptions reach the caller.
 */
#include "api/RequestBodies.h"

#include "pre/Digest.h"
#include "pre/TextEncoding.h"

#include <QDateTime>

#include <cpprest/asyncrt_utils.h>

#include <algorithm>

using utility::conversions::to_string_t;
using utility::conversions::to_utf8string;

web::json::value currentPasswordValue(const std::string& login, const std::string& password)
{
    // The derived value takes both the password and the login; signUpBody passes the e-mail in the
    // login's place.
    return web::json::value::string(to_string_t(deriveKeyText(password, login, passwordDigestIterations)));
}

web::json::value loginBody(const std::string& login, const std::string& password, const std::string& deviceToken)
{
    web::json::value body = web::json::value::object();
    body[U("username")] = web::json::value::string(to_string_t(login));
    body[U("password")] = currentPasswordValue(login, password);
    // The device name is a fixed text; a device token is added only when one is given.
    body[U("device")] = web::json::value::string(U("unknown device"));
    if (!deviceToken.empty())
        body[U("device_token")] = web::json::value::string(to_string_t(deviceToken));
    return body;
}

web::json::value signUpBody(const std::string& firstName, const std::string& lastName, const std::string& email,
                            const std::string& password)
{
    web::json::value body = web::json::value::object();
    body[U("first_name")] = web::json::value::string(to_string_t(firstName));
    body[U("last_name")] = web::json::value::string(to_string_t(lastName));
    body[U("email")] = web::json::value::string(to_string_t(email));
    body[U("password")] =
        web::json::value::string(to_string_t(deriveKeyText(password, email, passwordDigestIterations)));
    return body;
}

web::json::value registrationBody(const std::string& name, const std::string& path, const std::string& guid,
                                  const std::string& keyHash, const std::string& capsule,
                                  const std::string& capsuleProof)
{
    web::json::value body = web::json::value::object();
    body[U("name")] = web::json::value::string(to_string_t(name));
    body[U("path")] = web::json::value::string(to_string_t(path));
    body[U("GUID")] = web::json::value::string(to_string_t(guid));
    body[U("encrypted_file_key_hash")] = web::json::value::string(to_string_t(keyHash));
    body[U("digest")] = web::json::value::string(U("invalid digest"));
    // Capsule and proof are sent, base64-encoded, only when a proof exists; with an empty proof
    // neither field appears, even if a capsule was given.
    if (!capsuleProof.empty()) {
        body[U("capsule")] = web::json::value::string(to_string_t(base64Encode(capsule)));
        body[U("capsule_proof")] = web::json::value::string(to_string_t(base64Encode(capsuleProof)));
    }
    return body;
}

std::string joinEmails(const std::vector<std::string>& emails)
{
    std::string joined;
    // E.g. {"a@x", "b@y"} gives "a@x,b@y" with no separator after the last address; an empty list
    // gives "".
    for (std::size_t i = 0; i < emails.size(); ++i) {
        if (i > 0)
            joined += ",";
        joined += emails[i];
    }
    return joined;
}

std::string decisionTime()
{
    // Current UTC time as ISO 8601 text with milliseconds.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

web::json::value grantBody(const std::vector<std::string>& emails, const std::string& message,
                           const std::string& expiresUtc)
{
    web::json::value body = web::json::value::object();
    body[U("invitee_emails")] = web::json::value::string(to_string_t(joinEmails(emails)));
    // decided_at holds the moment the body is built, not the moment a queued row is finally sent.
    body[U("decided_at")] = web::json::value::string(to_string_t(decisionTime()));
    // expires and the memo with its notes are added only when given.
    if (!expiresUtc.empty())
        body[U("expires")] = web::json::value::string(to_string_t(expiresUtc));
    if (!message.empty()) {
        web::json::value memo = web::json::value::object();
        memo[U("notes")] = web::json::value::string(to_string_t(message));
        body[U("memo")] = memo;
    }
    return body;
}

namespace {
// The addresses of a joined list (trimmed, empty pieces dropped) that are not in `left`.
std::vector<std::string> addressesExcept(const std::string& joined, const std::vector<std::string>& left)
{
    std::vector<std::string> kept;
    std::string current;
    // The appended comma flushes the last piece, so "a@x, b@y" yields both addresses without a
    // separate end step.
    for (char c : joined + ",") {
        if (c != ',') {
            current += c;
            continue;
        }
        // Spaces and tabs around a piece are trimmed; a piece made only of blanks becomes empty
        // and is dropped.
        const auto first = current.find_first_not_of(" \t");
        const std::string address = first == std::string::npos
            ? std::string()
            : current.substr(first, current.find_last_not_of(" \t") - first + 1);
        // Matching is exact and case-sensitive: with left {"b@y"}, " a@x , b@y" keeps only "a@x",
        // but "B@y" would be kept.
        if (!address.empty() && std::find(left.begin(), left.end(), address) == left.end())
            kept.push_back(address);
        current.clear();
    }
    return kept;
}
} // namespace

std::string grantConfirmationMessage(const std::string& grantBodyText, const std::vector<std::string>& refused)
{
    // Parse and member errors are not caught here; a body without a string invitee_emails throws
    // to the caller.
    const web::json::value body = web::json::value::parse(to_string_t(grantBodyText));
    // The JSON text of the string value, surrounding quotes and escapes included; its closing
    // quote is dropped and put back as the first character of the closing text.
    web::json::value emails = body.at(U("invitee_emails"));
    const std::string joined = to_utf8string(emails.as_string()); // throws unless the value is a string
    if (!refused.empty()) {
        // Refused addresses are removed and the rest are rejoined without blanks, e.g. "a@x, b@y"
        // minus b@y becomes "a@x".
        const std::vector<std::string> granted = addressesExcept(joined, refused);
        emails = web::json::value::string(to_string_t(joinEmails(granted)));
    }
    std::string invitees = to_utf8string(emails.serialize());
    invitees.pop_back();
    return "You just authorized " + invitees +
        "\" to decrypt your file. The encrypted file should be shared with these recipients "
        "separately via your preferred way";
}

namespace {
// The strings of the array `member` of a reply (empty when it has none).
std::vector<std::string> replyAddresses(const web::json::value& reply, const utility::string_t& member)
{
    std::vector<std::string> addresses;
    // A reply that is not an object, lacks the member or holds a non-array gives an empty list;
    // non-string entries are skipped.
    if (!reply.is_object() || !reply.has_field(member) || !reply.at(member).is_array())
        return addresses;
    for (const auto& address : reply.at(member).as_array())
        if (address.is_string())
            addresses.push_back(to_utf8string(address.as_string()));
    return addresses;
}
} // namespace

std::vector<std::string> refusedAddresses(const web::json::value& grantReply)
{
    return replyAddresses(grantReply, U("refused"));
}

std::vector<std::string> supersededAddresses(const web::json::value& reply)
{
    return replyAddresses(reply, U("superseded"));
}

std::string recipientStatesMessage(const web::json::value& grantReply)
{
    if (!grantReply.is_object() || !grantReply.has_field(U("recipients")) || !grantReply.at(U("recipients")).is_array())
        return {};
    std::vector<std::string> ready, keyPending, signUpPending;
    for (const auto& entry : grantReply.at(U("recipients")).as_array()) {
        // An entry lacking a string email or state is skipped through the caught exception; any
        // state other than "ready" or "key pending" is counted as not yet signed up.
        try {
            const std::string email = to_utf8string(entry.at(U("email")).as_string());
            const std::string state = to_utf8string(entry.at(U("state")).as_string());
            (state == "ready" ? ready : state == "key pending" ? keyPending : signUpPending).push_back(email);
        } catch (const std::exception&) {
        }
    }
    const auto list = [](const std::vector<std::string>& items) {
        std::string text;
        for (const auto& item : items)
            text += (text.empty() ? "" : ", ") + item;
        return text;
    };
    std::string message;
    // Each non-empty group adds one sentence, separated by a blank, e.g. one ready and one
    // key-pending recipient give "Can open it now: a@x. Can open it once ...".
    if (!ready.empty())
        message += "Can open it now: " + list(ready) + ".";
    if (!keyPending.empty())
        message += std::string(message.empty() ? "" : " ") +
            "Can open it once your Velmora has made their key: " + list(keyPending) +
            " (it does so while it runs; you are told when).";
    if (!signUpPending.empty())
        message += std::string(message.empty() ? "" : " ") + "Have no Velmora account yet: " + list(signUpPending) +
            ". They can open it after signing up, once your Velmora has run after that and made their key.";
    return message;
}

std::string supersededMessage(bool grant, const std::vector<std::string>& superseded)
{
    // An empty list gives "", which callers can test before reporting.
    if (superseded.empty())
        return {};
    std::string list;
    for (const auto& address : superseded)
        list += (list.empty() ? "" : ", ") + address;
    return grant ? "Superseded: access was not granted to " + list +
            ", whose access to this file was revoked after this grant was made"
                 : "Superseded: access was not revoked for " + list +
            ", who was granted access to this file again after this revocation was made";
}

std::string refusedAddressesMessage(const std::vector<std::string>& refused)
{
    // An empty list gives "" rather than a message with no addresses.
    if (refused.empty())
        return {};
    std::string list;
    for (const auto& address : refused)
        list += (list.empty() ? "" : ", ") + address;
    return "Access was not granted to: " + list + " (not valid e-mail addresses)";
}

std::string grantFailureMessage(const std::string& grantBodyText, const std::string& reason)
{
    std::string invitees;
    try {
        // A body that cannot be read only drops the names; the reason is still shown.
        invitees =
            to_utf8string(web::json::value::parse(to_string_t(grantBodyText)).at(U("invitee_emails")).as_string());
    } catch (const std::exception&) {
    }
    return "Access to your file was not granted" + (invitees.empty() ? std::string() : " to " + invitees) + ": " +
        reason;
}

web::json::value revocationBody(const std::vector<std::string>& emails)
{
    web::json::value body = web::json::value::object();
    body[U("emails")] = web::json::value::string(to_string_t(joinEmails(emails)));
    // As in grantBody, the decision time is fixed when the body is built.
    body[U("decided_at")] = web::json::value::string(to_string_t(decisionTime()));
    return body;
}

namespace {
std::string revokedAddresses(const std::string& revocationBodyText)
{
    // Any parse error, missing member or non-string value gives "".
    try {
        return to_utf8string(web::json::value::parse(to_string_t(revocationBodyText)).at(U("emails")).as_string());
    } catch (const std::exception&) {
        return {};
    }
}
} // namespace

std::string revocationConfirmationMessage(const std::string& revocationBodyText,
                                          const std::vector<std::string>& superseded)
{
    std::string addresses = revokedAddresses(revocationBodyText);
    if (!superseded.empty()) {
        // Superseded addresses are left out of the confirmation, and the rest are rejoined with
        // commas and no blanks.
        const std::vector<std::string> kept = addressesExcept(addresses, superseded);
        addresses = joinEmails(kept);
    }
    return "You revoked the access of \"" + addresses +
        "\" to your file: they can no longer decrypt it. A copy they already decrypted stays with them.";
}

std::string revocationFailureMessage(const std::string& revocationBodyText, const std::string& reason)
{
    const std::string addresses = revokedAddresses(revocationBodyText);
    // Without readable addresses the message leaves out the " for ..." part and keeps the reason.
    return "Access to your file was not revoked" + (addresses.empty() ? std::string() : " for " + addresses) + ": " +
        reason;
}

std::string circleOfTrustMessage(const web::json::value& notification)
{
    // A missing memo, or a missing or non-string name or e-mail field in it, throws the JSON
    // library's exception to the caller.
    const web::json::value& memo = notification.at(U("memo"));
    return to_utf8string(memo.at(U("first_name")).as_string()) + " " +
        to_utf8string(memo.at(U("last_name")).as_string()) + "(" + to_utf8string(memo.at(U("email")).as_string()) +
        ") was added to your circle of trust and can now open the files you shared with them";
}
