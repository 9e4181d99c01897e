/*
 * Queues requests in a delayed-request queue kept at queuePath and, from the queue's thread, sends
 * each row through the server link. send returns an outcome telling the queue whether the row was
 * Sent, Skipped, Waiting, Unreachable, Refused for now or Failed for good. Before posting, a row
 * must belong to the signed-in account and the current API base, must not follow a pending change
 * to the same file or to a contact, and its file must already be known to the server. Accepted
 * rows and finally refused rows are marked in the queue and reported through the link's message
 * and error callbacks.
 */
#include "api/QueueSender.h"

#include "api/AccountKeys.h"
#include "api/ReplyJson.h"
#include "api/RequestBodies.h"
#include "api/ServerLink.h"

#include <cpprest/asyncrt_utils.h>

using utility::conversions::to_string_t;
using utility::conversions::to_utf8string;
using web::http::http_response;
using web::http::methods;
using web::http::status_codes;

namespace {

// E.g. "files/7/permissions" ends with "/permissions"; a suffix longer than the text gives false
// before compare could be given an out-of-range start.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A refusal the server will repeat for the same request: any 4xx except an expired log-in
// (401), a time-out (408) and a rate limit (429).
bool isFinalRefusal(int status)
{
    // E.g. 403 is final and the row is kept as failed, while 401, 429 and any 5xx give false, so
    // the row is tried again.
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

} // namespace

QueueSender::QueueSender(ServerLink& serverLink, const std::string& queuePath, std::chrono::milliseconds poll,
                         std::chrono::milliseconds maxBackoff)
    : link(serverLink)
    , rows(std::make_unique<DelayedRequestQueue>(queuePath))
{
    // Pacing is set in the constructor, before start() can run the queue thread.
    rows->setPacing(poll, maxBackoff);
}

void QueueSender::queueRequest(const std::string& url, const web::json::value& body)
{
    const std::string apiBase = link.urls().apiBase();
    // Each row records the account id and API base it was queued for; send compares both with the
    // current ones before posting.
    const bool queued = rows->enqueue(url, to_utf8string(body.serialize()), link.account().userId(), apiBase);
    // Without the server a change waits: say so now; its confirmation comes when it is sent.
    if (queued && (link.isOffline() || !link.isReachable()) && (isPermissionsUrl(url) || isRevocationUrl(url)))
        link.reportMessage(std::string(isPermissionsUrl(url) ? "The grant" : "The revocation") +
                           " is queued: the key server cannot be reached now. It is sent as soon as the server "
                           "answers, and you are told then.");
}

void QueueSender::start()
{
    // Rows are adopted for this account and API base before the thread starts, and send then
    // checks rows against that same pair.
    rows->adoptUnowned(link.account().userId(), link.urls().apiBase());
    // The queue thread calls send for each row it takes and acts on the outcome returned.
    rows->start([this](const DelayedRequest& row) { return send(row); });
}

void QueueSender::stop()
{
    rows->stop();
}

bool QueueSender::isPermissionsUrl(const std::string& url) const
{
    const std::string files = link.urls().filesUrl();
    return url.compare(0, files.size(), files) == 0 && endsWith(url, "permissions");
}

bool QueueSender::isRevocationUrl(const std::string& url) const
{
    const std::string files = link.urls().filesUrl();
    return url.compare(0, files.size(), files) == 0 && endsWith(url, "/revocations");
}

bool QueueSender::waitsForEarlierChange(const DelayedRequest& row) const
{
    const std::string users = link.urls().usersUrl();
    const auto isContactChange = [&](const std::string& url) {
        return url.compare(0, users.size(), users) == 0 && endsWith(url, "/revocations");
    };
    // The file's URL: the part before "/permissions" or "/revocations" (both 12 characters).
    const auto fileOf = [&](const std::string& url) {
        // E.g. "<files>7/revocations" gives "<files>7"; any other URL gives "", which marks a row
        // that changes no file's access.
        return isPermissionsUrl(url) || isRevocationUrl(url) ? url.substr(0, url.size() - 12) : std::string();
    };
    const bool contact = isContactChange(row.url);
    const std::string file = fileOf(row.url);
    // A registration or any other request that changes no access has nothing to wait for.
    if (!contact && file.empty())
        return false;
    for (const auto& earlier : rows->pending()) {
        // The loop stops at the first row whose id is not lower than row's, so it relies on
        // pending() listing rows by ascending id.
        if (earlier.rowId >= row.rowId)
            break;
        // Rows of another account or server are ignored, since send skips them here anyway.
        if (earlier.accountId != row.accountId || earlier.server != row.server)
            continue;
        const std::string earlierFile = fileOf(earlier.url);
        // A contact revocation waits for any earlier file or contact change; a file change waits
        // for an earlier change to the same file or any earlier contact revocation. E.g. a grant
        // on file 7 queued after a revocation on file 7 waits until that revocation leaves the
        // pending list.
        if ((!earlierFile.empty() && (contact || earlierFile == file)) ||
            (isContactChange(earlier.url) && (contact || !file.empty())))
            return true;
    }
    return false;
}

bool QueueSender::fileExists(const std::string& permissionsUrl)
{
    // Shorter than the 12-character suffix means there is no file part to cut off.
    if (permissionsUrl.size() < 12)
        return false;
    try {
        const std::string fileUrl = permissionsUrl.substr(0, permissionsUrl.size() - 12);
        // Any exception, such as no connection, counts as an unknown file, so the row waits.
        http_response response = link.sendAndWait(fileUrl, methods::GET, true, nullptr);
        // The body is read in full and ignored; only the status decides.
        response.extract_utf8string(true).get();
        return response.status_code() == status_codes::OK;
    } catch (const std::exception&) {
        return false;
    }
}

DelayedRequestQueue::Outcome QueueSender::send(const DelayedRequest& row)
{
    using Outcome = DelayedRequestQueue::Outcome;
    const std::string& apiBase = link.urls().apiBase();
    // A row queued while the client used another server (an earlier VELMORA_API_URL) is not
    // sent here: it would carry this server's API key to that host.
    if (row.url.compare(0, apiBase.size(), apiBase) != 0)
        return Outcome::Skipped;
    // Nor a row another account queued: it would register that account's files under this one.
    if (row.accountId != link.account().userId() || row.server != apiBase)
        return Outcome::Skipped;
    // Skipped and Waiting are both returned before any POST, so such rows send nothing.
    if (waitsForEarlierChange(row))
        return Outcome::Waiting;
    // A grant or revocation for a file the server does not know yet waits, e.g. until that file's
    // registration row has been sent.
    if ((isPermissionsUrl(row.url) || isRevocationUrl(row.url)) && !fileExists(row.url))
        return Outcome::Waiting;
    int status = 0;
    std::string text;
    try {
        // An exception means no answer came, so the row is Unreachable rather than refused.
        http_response response = link.sendAndWait(row.url, methods::POST, true, nullptr, row.body);
        status = response.status_code();
        text = response.extract_utf8string(true).get();
    } catch (const std::exception&) {
        return Outcome::Unreachable;
    }
    web::json::value reply;
    try {
        // A reply that is not JSON leaves reply null; the status check below then throws and
        // counts as not ok.
        reply = web::json::value::parse(to_string_t(text));
    } catch (const std::exception&) {
    }
    bool ok = false;
    try {
        // Success needs both a 2xx status and "status":"ok" in the body, so a 200 carrying an
        // error body goes to refused.
        ok = status >= 200 && status < 300 && replyStatusIsOk(reply);
    } catch (const std::exception&) {
    }
    if (!ok)
        return refused(row, status, reply);
    accepted(row, reply);
    return Outcome::Sent;
}

DelayedRequestQueue::Outcome QueueSender::refused(const DelayedRequest& row, int status, const web::json::value& reply)
{
    // Retryable statuses, 5xx included, return Refused without marking the row or telling the
    // user.
    if (!isFinalRefusal(status))
        return DelayedRequestQueue::Outcome::Refused;
    // The same request would be refused again: keep it with its reason instead of retrying
    // it for ever, and tell the user.
    const std::string reason = replyErrorTextOr(reply, "the server answered " + std::to_string(status));
    rows->markFailed(row.rowId, reason);
    // Grants and revocations get messages naming the addresses from the stored body; any other
    // request gets a generic one.
    link.reportError(isPermissionsUrl(row.url)      ? grantFailureMessage(row.body, reason)
                         : isRevocationUrl(row.url) ? revocationFailureMessage(row.body, reason)
                                                    : "A request to the key server failed: " + reason);
    return DelayedRequestQueue::Outcome::Failed;
}

void QueueSender::accepted(const DelayedRequest& row, const web::json::value& reply)
{
    const bool isGrant = isPermissionsUrl(row.url);
    // The row is marked posted before any message is built, so a failure while building the grant
    // message below cannot leave it unmarked.
    rows->markPosted(row.rowId);
    const auto superseded = supersededAddresses(reply);
    if (isRevocationUrl(row.url))
        link.reportMessage(revocationConfirmationMessage(row.body, superseded));
    if (isGrant) {
        try {
            const auto refusedList = refusedAddresses(reply);
            auto notGranted = refusedList;
            // The confirmation names only the invitees that were neither refused nor superseded.
            notGranted.insert(notGranted.end(), superseded.begin(), superseded.end());
            const std::string states = recipientStatesMessage(reply);
            link.reportMessage(grantConfirmationMessage(row.body, notGranted) + (states.empty() ? "" : ". " + states));
            if (!refusedList.empty())
                link.reportError(refusedAddressesMessage(refusedList));
        } catch (const std::exception&) {
        }
    }
    if (!superseded.empty())
        link.reportError(supersededMessage(isGrant, superseded));
}
