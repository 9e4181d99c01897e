/*
 * Sends the key-server requests about files through a ServerLink and a QueueSender. Registration,
 * grants and revocations are turned into JSON bodies and handed to the sender's queue, so those
 * calls return without waiting for an answer. The access list and the capsule re-encryption block
 * on link.sendAndWait and turn every failure into an exception whose message is meant for the
 * user. Both read the body as text first, then try to parse JSON, then judge the status, so a
 * refusal can carry the server's own error text.
 */
#include "api/FileRequests.h"

#include "api/FileAccessJson.h"
#include "api/QueueSender.h"
#include "api/ReplyJson.h"
#include "api/RequestBodies.h"
#include "api/ServerLink.h"
#include "container/FileAccessService.h"
#include "container/FileHeader.h"
#include "container/ShareableFile.h"
#include "pre/TextEncoding.h"

#include <cpprest/asyncrt_utils.h>

#include <algorithm>
#include <stdexcept>

using utility::conversions::to_string_t;
using utility::conversions::to_utf8string;
using web::http::http_response;
using web::http::methods;
using web::http::status_codes;

namespace {

// A reply other than 200 to a GET, with the server's text.
class ServerRefusal : public std::runtime_error {
public:
    // Keeps the HTTP status next to the server's text, so fileAccess can treat a 404 apart from
    // every other refusal.
    ServerRefusal(int code, const std::string& text)
        : std::runtime_error(text)
        , status(code)
    {
    }
    int status;
};

} // namespace

FileRequests::FileRequests(ServerLink& serverLink, QueueSender& queueSender)
    : link(serverLink)
    , sender(queueSender)
{
}

void FileRequests::registerFile(const std::string& name, const std::string& path, const std::string& guid,
                                const std::string& keyHash, const std::string& capsule, const std::string& capsuleProof)
{
    sender.queueRequest(link.urls().filesUrl(), registrationBody(name, path, guid, keyHash, capsule, capsuleProof));
}

void FileRequests::registerFile(const ShareableFile& file)
{
    // The file supplies all six fields itself; the capsule and its proof come from its header.
    registerFile(file.encryptedName(), file.directory(), file.portalId(), file.encryptedKeyHash(),
                 file.header().capsule(), file.header().registrationProof());
}

void FileRequests::grantAccess(const std::string& guid, const std::vector<std::string>& emails,
                               const std::string& message, const std::string& expiresUtc)
{
    // An empty list queues nothing, so no request without addresses reaches the server.
    if (emails.empty())
        return;
    sender.queueRequest(link.urls().filesUrl() + "/" + guid + "/permissions", grantBody(emails, message, expiresUtc));
}

void FileRequests::revokeAccess(const std::string& guid, const std::vector<std::string>& emails)
{
    if (emails.empty())
        return;
    sender.queueRequest(link.urls().filesUrl() + "/" + guid + "/revocations", revocationBody(emails));
}

void FileRequests::revokeContact(const std::string& email)
{
    // Unlike the file calls, this request is built here and goes under the user's URL, not a
    // file's.
    web::json::value body = web::json::value::object();
    body[U("email")] = web::json::value::string(to_string_t(email));
    sender.queueRequest(link.userUrl() + "/revocations", body);
}

web::json::value FileRequests::getJson(const std::string& url)
{
    http_response response;
    std::string text;
    // A failed send and a body that cannot be read both end up as one "could not be reached"
    // message wrapping the library's text.
    try {
        response = link.sendAndWait(url, methods::GET, true, nullptr);
        text = response.extract_utf8string(true).get();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("The key server could not be reached: ") + e.what());
    }
    web::json::value reply;
    // The body is parsed before the status is checked. A reply that is not JSON is reported with
    // its status, whatever that status is.
    try {
        reply = web::json::value::parse(to_string_t(text));
    } catch (const std::exception&) {
        throw std::runtime_error("The key server answered " + std::to_string(response.status_code()) +
                                 " with something other than JSON");
    }
    // Only 200 passes. For example, a 404 with a JSON body becomes ServerRefusal(404, …) carrying
    // the reply's error text, or "The key server answered 404" when it has none.
    if (response.status_code() != status_codes::OK)
        throw ServerRefusal(
            response.status_code(),
            replyErrorTextOr(reply, "The key server answered " + std::to_string(response.status_code())));
    return reply;
}

FileAccessReport FileRequests::fileAccess(const std::string& guid, std::size_t maxLogEntries)
{
    // Checked before any request is made; being signed out gets the same "could not be reached"
    // wording that getJson uses.
    if (!link.isLoggedIn())
        throw std::runtime_error("The key server could not be reached: the list of access needs it.");
    const std::string fileUrl = link.urls().filesUrl() + "/" + guid;
    FileAccessReport report;
    // The outer catch turns only json_exception, from reading either the grantees or the log, into
    // one message. Every other exception passes through unchanged.
    try {
        try {
            report.grantees = FileAccessJson::grantees(getJson(fileUrl + "/permissions"));
        } catch (const ServerRefusal& refusal) {
            // The owner's file unknown to the server: its registration is still queued, so
            // nobody else has access yet.
            if (refusal.status == status_codes::NotFound)
                return report;
            throw;
        }
        readAccessLog(fileUrl, maxLogEntries, report);
    } catch (const web::json::json_exception& e) {
        throw std::runtime_error(std::string("The key server's answer is not a list of access: ") + e.what());
    }
    return report;
}

void FileRequests::readAccessLog(const std::string& fileUrl, std::size_t maxLogEntries, FileAccessReport& report)
{
    constexpr std::size_t page = 500; // the server's largest page
    while (report.log.size() < maxLogEntries) {
        // With maxLogEntries 1200 the pages ask for 500, 500 and 200 at offsets 0, 500 and 1000.
        // With 0, nothing is requested.
        const std::size_t limit = std::min(page, maxLogEntries - report.log.size());
        const auto entries =
            FileAccessJson::attempts(getJson(fileUrl + "/access_log?offset=" + std::to_string(report.log.size()) +
                                             "&limit=" + std::to_string(limit)),
                                     report.logTotal);
        report.log.insert(report.log.end(), entries.begin(), entries.end());
        // A page shorter than asked means the log is exhausted. Stopping here avoids one more
        // request that would return nothing.
        if (entries.size() < limit)
            break;
    }
}

std::string FileRequests::reEncryptCapsule(const std::string& guid, const std::string& capsuleBytes)
{
    using Refused = FileAccessService::Refused;
    // One text serves both the offline case and a failed send; a failed send adds the library's
    // message in brackets.
    const std::string unreachable = "the key server cannot be reached, and a file someone shared with you opens only "
                                    "through it. Try again later; nothing was changed";
    // When the link is offline no request is attempted at all.
    if (link.isOffline())
        throw Refused(unreachable);
    http_response response;
    std::string text;
    try {
        web::json::value body = web::json::value::object();
        body[U("GUID")] = web::json::value::string(to_string_t(guid));
        body[U("header")] = web::json::value::string(to_string_t(base64Encode(capsuleBytes)));
        response = link.sendAndWait(link.urls().reEncryptUrl(), methods::POST, true, &body);
        text = response.extract_utf8string(true).get();
    } catch (const std::exception& e) {
        throw Refused(unreachable + " (" + e.what() + ")");
    }
    web::json::value reply;
    try {
        // A body that is not JSON is ignored here. reply then stays a null value, so the lookups
        // below fail and fall back to other text.
        reply = web::json::value::parse(to_string_t(text));
    } catch (const std::exception&) {
    }
    // A 200 without a string "header" member becomes a Refused, never an empty capsule.
    if (response.status_code() == status_codes::OK) {
        try {
            return to_utf8string(reply.at(U("header")).as_string());
        } catch (const std::exception&) {
            throw Refused("the key server's answer holds no re-encrypted key");
        }
    }
    // The fallback handed to replyErrorTextOr is the raw body, or "the key server answered
    // <status>" when the body is empty.
    std::string message = replyErrorTextOr(
        reply, text.empty() ? "the key server answered " + std::to_string(response.status_code()) : text);
    std::string reason;
    try {
        // A missing reason leaves an empty string, which matches no known reason.
        reason = to_utf8string(reply.at(U("error")).at(U("reason")).as_string());
    } catch (const std::exception&) {
    }
    // Only this one reason gets advice appended; every other refusal keeps just the server's text.
    if (reason == "key not authorized yet")
        message += ". The owner's Velmora makes your key the next time it runs after your sign-up; asking the owner "
                   "to start Velmora helps";
    throw Refused(message);
}

std::string FileRequests::reEncrypt(const FileHeader& header)
{
    return reEncryptCapsule(header.fileIdText(), header.capsule());
}
