#include "api/RestApi.h"

#include "api/FileAccessJson.h"

#include "api/ReplyJson.h"
#include "api/RequestBodies.h"
#include "config/InstallationDirectory.h"
#include "pre/ReEncryptionKey.h"
#include "pre/TextEncoding.h"

#include "api/UserAccountKeys.h"
#include "container/FileHeader.h"
#include "container/ShareableFile.h"

#include <cpprest/asyncrt_utils.h>

#include <chrono>
#include <thread>
#include <utility>

using utility::conversions::to_string_t;
using utility::conversions::to_utf8string;
using web::http::http_response;
using web::http::methods;
using web::http::status_codes;

namespace {

const char* const passwordChangeFailed = "Something went wrong while changing password. Please try again later";

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A refusal the server will repeat for the same request: any 4xx except an expired log-in
// (401), a time-out (408) and a rate limit (429).
bool isFinalRefusal(int status)
{
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

// Retry-After in its delta-seconds form (what the key server sends); -1 when it is absent
// or in another form, so that nothing waits on a value it cannot read.
long long retryAfterSeconds(const web::http::http_headers& headers)
{
    const auto found = headers.find(U("Retry-After"));
    if (found == headers.end())
        return -1;
    const std::string text = to_utf8string(found->second);
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

bool lacksMasterKey(const web::json::value& reply)
{
    if (!reply.has_field(U("master_key")))
        return true;
    const web::json::value& masterKey = reply.at(U("master_key"));
    return masterKey.is_null() || (masterKey.is_string() && masterKey.as_string().empty());
}

} // namespace

RestApi::RestApi(AccountKeys* accountKeys)
    : RestApi(accountKeys, Options())
{
}

RestApi::RestApi(AccountKeys* accountKeys, Options options)
    : account(accountKeys)
    , urls(std::move(options.urls))
    , http(std::move(options.http))
    , kept(options.keptAccountsPath)
{
    const std::string path =
        options.queuePath.empty() ? InstallationDirectory() + "delayedRequests" : options.queuePath;
    queue = std::make_unique<DelayedRequestQueue>(path);
    queue->setPacing(options.queuePoll, options.queueMaxBackoff);
}

RestApi::RestApi(UserAccount* userAccount)
    : RestApi(userAccount, Options())
{
}

RestApi::RestApi(UserAccount* userAccount, Options options)
    : RestApi(static_cast<AccountKeys*>(nullptr), std::move(options))
{
    ownedAccount = std::make_unique<UserAccountKeys>(userAccount);
    account = ownedAccount.get();
}

RestApi::~RestApi()
{
    Shutdown();
}

void RestApi::Shutdown()
{
    // Requests in flight end with a cancellation; the queue thread and every reply handler
    // finish before the members they use go away.
    shutdown.cancel();
    queue->stop();
    std::vector<pplx::task<void>> tasks;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        tasks.swap(pendingTasks);
    }
    for (auto& task : tasks) {
        try {
            task.wait();
        } catch (...) {
        }
    }
}

// --- reporting -----------------------------------------------------------------------------

namespace {

// Calls a caller's callback when one is set. The callbacks run on request threads: nothing
// they throw may escape into the task that reports.
template <class Callback, class... Args> void callQuietly(const Callback& callback, const Args&... args) noexcept
{
    try {
        if (callback)
            callback(args...);
    } catch (...) {
    }
}

} // namespace

void RestApi::reportAuthentication(bool success, const std::string& message)
{
    callQuietly(onAuthenticationComplete, success, message);
}

void RestApi::reportSignUp(bool success, const std::string& message)
{
    callQuietly(onSignUpCompleate, success, message);
}

void RestApi::reportError(const std::string& message)
{
    callQuietly(onNetError, message);
}

void RestApi::reportMessage(const std::string& message)
{
    callQuietly(onNetMessage, message);
}

// --- requests ------------------------------------------------------------------------------

void RestApi::track(pplx::task<void> task)
{
    std::lock_guard<std::mutex> lock(tasksMutex);
    std::vector<pplx::task<void>> stillRunning;
    for (auto& pending : pendingTasks)
        if (!pending.is_done())
            stillRunning.push_back(std::move(pending));
    stillRunning.push_back(std::move(task));
    pendingTasks.swap(stillRunning);
}

web::http::http_headers RestApi::authorizationHeaders() const
{
    std::lock_guard<std::mutex> lock(headersMutex);
    return defaultHeaders;
}

bool RestApi::IsLoggedIn() const
{
    std::lock_guard<std::mutex> lock(headersMutex);
    return !defaultHeaders.empty();
}

http_response RestApi::sendAndWait(const std::string& url, const web::http::method& method, bool authorized,
                                   const web::json::value* body, const std::optional<std::string>& text)
{
    const web::http::http_headers headers = authorized ? authorizationHeaders() : web::http::http_headers();
    http_response response;
    try {
        response = http.send(url, method, authorized ? &headers : nullptr, body, text, shutdown.get_token()).get();
    } catch (const web::http::http_exception&) {
        noteReachable(false);
        throw;
    }
    lastReply = std::chrono::steady_clock::now().time_since_epoch().count();
    noteReachable(true);
    return response;
}

void RestApi::noteReachable(bool now)
{
    // Told once per change, from whichever thread saw it.
    if (reachable.exchange(now) != now)
        callQuietly(onReachabilityChanged, now);
}

std::optional<std::chrono::seconds> RestApi::SignInRetryAfter() const
{
    const long long seconds = signInRetryAfter.load();
    if (seconds < 0)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::chrono::steady_clock::time_point RestApi::LastServerReply() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastReply.load()));
}

std::string RestApi::userUrl() const
{
    return urls.usersUrl() + std::to_string(account->userId());
}

// --- sign-in and sign-up -------------------------------------------------------------------

void RestApi::Authenticate(const std::string& login, const std::string& password, bool allowOffline)
{
    // Every sign-in starts without a wait on record, whichever way it ends.
    signInRetryAfter = -1;
    try {
        const web::json::value body = loginBody(login, password, kept.deviceToken(login, urls.apiBase()));
        pplx::task<void> handler =
            http.send(urls.authenticateUrl(), methods::POST, nullptr, &body, std::nullopt, shutdown.get_token())
                .then([this, login, password, allowOffline](pplx::task<http_response> reply) {
                    handleLoginReply(std::move(reply), login, password, allowOffline);
                });
        track(std::move(handler));
    } catch (const std::exception& e) {
        reportAuthentication(false, e.what());
    }
}

void RestApi::handleLoginReply(pplx::task<http_response> replyTask, const std::string& login,
                               const std::string& password, bool allowOffline)
{
    http_response response;
    try {
        response = replyTask.get();
        lastReply = std::chrono::steady_clock::now().time_since_epoch().count();
        if (response.status_code() == status_codes::TooManyRequests)
            signInRetryAfter = retryAfterSeconds(response.headers());
    } catch (const web::http::http_exception& unreachable) {
        // No answer at all (connection, name, TLS, time-out): the server's word is missing,
        // not against us.
        if (allowOffline && !shutdown.get_token().is_canceled())
            signInOffline(login, password, unreachable.what());
        else
            reportAuthentication(false, std::string("The key server cannot be reached: ") + unreachable.what());
        return;
    } catch (const std::exception& e) {
        reportAuthentication(false, e.what());
        return;
    }
    try {
        web::json::value reply = response.extract_json().get();
        if (!replyStatusIsOk(reply)) {
            reportAuthentication(false, replyErrorText(reply));
            return;
        }
        // Decided on the reply as the server sent it: opening the keys may add a master key.
        const bool uploadMasterKey = lacksMasterKey(reply);
        account->openKeys(reply, login, password);
        const std::string apiKey = to_utf8string(reply.at(U("api_key")).as_string());
        const bool uploadPublicKeys = reply.at(U("public_key_required")).as_bool();
        {
            std::lock_guard<std::mutex> lock(headersMutex);
            defaultHeaders.clear();
            defaultHeaders.add(web::http::header_names::authorization, to_string_t("ApiKey " + login + ":" + apiKey));
        }
        if (uploadPublicKeys)
            UploadPublicKeys(reply, password);
        if (uploadMasterKey)
            UploadMasterKey(reply, password);
        // Kept only once the server holds the same material: a later offline sign-in must
        // give the key pair the server knows.
        kept.keepKeyMaterial(login, urls.apiBase(), reply);
        offline = false;
    } catch (const std::exception& e) {
        reportAuthentication(false, e.what());
        return;
    } catch (...) {
        reportAuthentication(false, "Unexpected error while signing in");
        return;
    }
    reportAuthentication(true, "");
    ProcessDelayedRequests();
}

void RestApi::signInOffline(const std::string& login, const std::string& password, const std::string& why)
{
    const auto record = kept.find(login, urls.apiBase());
    if (!record) {
        reportAuthentication(false,
                             "The key server cannot be reached (" + why + "), and " + login +
                                 " has not signed in on this computer before: sign in once while online.");
        return;
    }
    try {
        account->openKeptKeys(*record, login, password);
    } catch (const std::exception& e) {
        reportAuthentication(false,
                             std::string(e.what()) + " (checked on this computer: the key server cannot be reached)");
        return;
    }
    WorkOffline();
    reportAuthentication(true, "");
}

void RestApi::Reconnect(const std::string& login, const std::string& password)
{
    try {
        const web::json::value body = loginBody(login, password, kept.deviceToken(login, urls.apiBase()));
        track(http.send(urls.authenticateUrl(), methods::POST, nullptr, &body, std::nullopt, shutdown.get_token())
                  .then([this, login](pplx::task<http_response> reply) {
                      handleReconnectReply(std::move(reply), login);
                  }));
    } catch (const std::exception& e) {
        callQuietly(onReconnect, false, std::string(e.what()));
    }
}

void RestApi::handleReconnectReply(pplx::task<http_response> replyTask, const std::string& login)
{
    http_response response;
    try {
        response = replyTask.get();
        lastReply = std::chrono::steady_clock::now().time_since_epoch().count();
    } catch (const std::exception&) {
        callQuietly(onReconnect, false, std::string());
        return;
    }
    try {
        const web::json::value reply = response.extract_json().get();
        if (!replyStatusIsOk(reply)) {
            callQuietly(onReconnect, false, replyErrorText(reply));
            return;
        }
        if (reply.at(U("user_id")).as_number().to_int64() != account->userId())
            throw std::runtime_error("The key server named another account for " + login);
        ResumeSession(login, to_utf8string(reply.at(U("api_key")).as_string()));
    } catch (const std::exception& e) {
        callQuietly(onReconnect, false, std::string(e.what()));
        return;
    }
    callQuietly(onReconnect, true, std::string());
    ProcessDelayedRequests();
}

void RestApi::ResumeSession(const std::string& login, const std::string& apiKey)
{
    std::lock_guard<std::mutex> lock(headersMutex);
    defaultHeaders.clear();
    defaultHeaders.add(web::http::header_names::authorization, to_string_t("ApiKey " + login + ":" + apiKey));
    offline = false;
}

void RestApi::WorkOffline()
{
    std::lock_guard<std::mutex> lock(headersMutex);
    defaultHeaders.clear();
    offline = true;
}

RestApi::Session RestApi::CheckSession()
{
    if (!IsLoggedIn())
        return Session::Refused;
    try {
        http_response response = sendAndWait(userUrl() + "/notifications?is_done=False", methods::GET, true, nullptr);
        const auto status = response.status_code();
        response.extract_utf8string(true).get();
        if (status == status_codes::OK)
            return Session::Valid;
        return status == status_codes::Unauthorized || status == status_codes::Forbidden ? Session::Refused
                                                                                         : Session::Unreachable;
    } catch (const std::exception&) {
        return Session::Unreachable;
    }
}

void RestApi::SignUp(const std::string& firstName, const std::string& lastName, const std::string& email,
                     const std::string& password)
{
    try {
        web::json::value body = signUpBody(firstName, lastName, email, password);
        account->createKeys(body, email, password);
        pplx::task<void> handler =
            http.send(urls.signUpUrl(), methods::POST, nullptr, &body, std::nullopt, shutdown.get_token())
                .then([this](pplx::task<http_response> replyTask) {
                    try {
                        const web::json::value reply = replyTask.get().extract_json().get();
                        if (replyStatusIsOk(reply)) {
                            // A server that does not say is one that mails a verification link.
                            const bool mailed = !reply.has_field(U("verification_sent")) ||
                                !reply.at(U("verification_sent")).is_boolean() ||
                                reply.at(U("verification_sent")).as_bool();
                            reportSignUp(true, mailed ? SignUpVerificationSent : SignUpAccountReady);
                        } else {
                            reportSignUp(false, replyErrorText(reply));
                        }
                    } catch (const std::exception& e) {
                        reportSignUp(false, e.what());
                    } catch (...) {
                        reportSignUp(false, "Unexpected error while signing up");
                    }
                });
        track(std::move(handler));
    } catch (const std::exception& e) {
        reportSignUp(false, e.what());
    }
}

bool RestApi::CheckPassword(const std::string& password)
{
    return signInReply(password).has_value();
}

std::optional<web::json::value> RestApi::signInReply(const std::string& password)
{
    try {
        const web::json::value body =
            loginBody(account->login(), password, kept.deviceToken(account->login(), urls.apiBase()));
        web::json::value reply = sendAndWait(urls.authenticateUrl(), methods::POST, false, &body).extract_json().get();
        if (replyStatusIsOk(reply))
            return reply;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void RestApi::ChangePassword(const std::string& newPassword, const std::string& currentPassword)
{
    bool refused = false;
    try {
        web::json::value body = web::json::value::object();
        account->rewrapForPassword(body, newPassword);
        body[U("current_password")] = currentPasswordValue(account->login(), currentPassword);
        try {
            const web::json::value reply = sendAndWait(userUrl(), methods::PATCH, true, &body).extract_json().get();
            refused = !replyStatusIsOk(reply);
        } catch (const std::exception&) {
            // No usable reply: the server may or may not have applied the change. The log-in
            // below decides which key material is the valid one.
        }
        if (!refused) {
            if (auto reply = signInReply(newPassword)) {
                // The kept copy follows at once: an offline sign-in takes the new password, and
                // the old one opens nothing any more.
                kept.keepKeyMaterial(account->login(), urls.apiBase(), *reply);
                reportMessage("Password was changed successfully");
                return;
            }
        }
        account->restorePasswordBackup();
    } catch (const std::exception&) {
    }
    reportMessage(passwordChangeFailed);
}

// --- key storage ---------------------------------------------------------------------------

bool RestApi::SignOut(bool everywhere)
{
    if (!IsLoggedIn())
        return false;
    try {
        // A program that is quitting waits a few seconds at most; the destructor cancels a
        // request still under way.
        const web::http::http_headers headers = authorizationHeaders();
        pplx::task<bool> request = http.send(urls.authenticateUrl() + (everywhere ? "?all=true" : ""), methods::DEL,
                                             &headers, nullptr, std::nullopt, shutdown.get_token())
                                       .then([](http_response response) {
                                           const auto status = response.status_code();
                                           response.extract_utf8string(true).get();
                                           return status == status_codes::OK;
                                       });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!request.is_done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!request.is_done()) {
            track(request.then([](pplx::task<bool> t) {
                try {
                    t.get();
                } catch (...) {
                }
            }));
            return false;
        }
        if (!request.get())
            return false;
        std::lock_guard<std::mutex> lock(headersMutex);
        defaultHeaders.clear();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void RestApi::uploadKeyMaterial(web::json::value& reply, const std::vector<const char*>& members,
                                const std::string& password)
{
    const long long userId = reply.at(U("user_id")).as_number().to_int64();
    web::json::value body = web::json::value::object();
    for (const char* member : members) {
        const utility::string_t name = to_string_t(member);
        body[name] = reply.has_field(name) ? reply.at(name) : web::json::value::null();
    }
    body[U("current_password")] = currentPasswordValue(account->login(), password);
    const web::json::value answer =
        sendAndWait(urls.usersUrl() + std::to_string(userId), methods::PATCH, true, &body).extract_json().get();
    // A key that the server did not store would be replaced by a new one at the next log-in,
    // leaving every file sealed under the old one unreadable: only "ok" counts as stored.
    if (!replyStatusIsOk(answer))
        throw std::runtime_error(replyErrorTextOr(answer, "The server did not store the keys"));
}

void RestApi::UploadPublicKeys(web::json::value& reply, const std::string& password)
{
    uploadKeyMaterial(reply, {"main_public_key", "seed", "salt"}, password);
}

void RestApi::UploadMasterKey(web::json::value& reply, const std::string& password)
{
    uploadKeyMaterial(reply, {"master_key", "seed"}, password);
}

// --- files and grants ----------------------------------------------------------------------

void RestApi::RegisterFile(const std::string& name, const std::string& path, const std::string& guid,
                           const std::string& keyHash, const std::string& capsule, const std::string& capsuleProof)
{
    QueueRequest(urls.filesUrl(), registrationBody(name, path, guid, keyHash, capsule, capsuleProof));
}

void RestApi::GrantAccess(const std::string& guid, const std::vector<std::string>& emails, const std::string& message)
{
    if (emails.empty())
        return;
    QueueRequest(urls.filesUrl() + "/" + guid + "/permissions", grantBody(emails, message));
}

void RestApi::GrantAccessUntil(const std::string& guid, const std::vector<std::string>& emails,
                               const std::string& message, const std::string& expiresUtc)
{
    if (emails.empty())
        return;
    QueueRequest(urls.filesUrl() + "/" + guid + "/permissions", grantBody(emails, message, expiresUtc));
}

void RestApi::RevokeAccess(const std::string& guid, const std::vector<std::string>& emails)
{
    if (emails.empty())
        return;
    QueueRequest(urls.filesUrl() + "/" + guid + "/revocations", revocationBody(emails));
}

void RestApi::RevokeContact(const std::string& email)
{
    web::json::value body = web::json::value::object();
    body[U("email")] = web::json::value::string(to_string_t(email));
    QueueRequest(userUrl() + "/revocations", body);
}

namespace {
// A reply other than 200 to a GET, with the server's text.
class ServerRefusal : public std::runtime_error {
public:
    ServerRefusal(int code, const std::string& text)
        : std::runtime_error(text)
        , status(code)
    {
    }
    int status;
};
} // namespace

web::json::value RestApi::getJson(const std::string& url)
{
    http_response response;
    std::string text;
    try {
        response = sendAndWait(url, methods::GET, true, nullptr);
        text = response.extract_utf8string(true).get();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("The key server could not be reached: ") + e.what());
    }
    web::json::value reply;
    try {
        reply = web::json::value::parse(to_string_t(text));
    } catch (const std::exception&) {
        throw std::runtime_error("The key server answered " + std::to_string(response.status_code()) +
                                 " with something other than JSON");
    }
    if (response.status_code() != status_codes::OK)
        throw ServerRefusal(
            response.status_code(),
            replyErrorTextOr(reply, "The key server answered " + std::to_string(response.status_code())));
    return reply;
}

FileAccessReport RestApi::GetFileAccess(const std::string& guid, std::size_t maxLogEntries)
{
    if (!IsLoggedIn())
        throw std::runtime_error("The key server could not be reached: the list of access needs it.");
    const std::string fileUrl = urls.filesUrl() + "/" + guid;
    FileAccessReport report;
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
        constexpr std::size_t page = 500; // the server's largest page
        while (report.log.size() < maxLogEntries) {
            const std::size_t limit = std::min(page, maxLogEntries - report.log.size());
            const auto entries =
                FileAccessJson::attempts(getJson(fileUrl + "/access_log?offset=" + std::to_string(report.log.size()) +
                                                 "&limit=" + std::to_string(limit)),
                                         report.logTotal);
            report.log.insert(report.log.end(), entries.begin(), entries.end());
            if (entries.size() < limit)
                break;
        }
    } catch (const web::json::json_exception& e) {
        throw std::runtime_error(std::string("The key server's answer is not a list of access: ") + e.what());
    }
    return report;
}

std::string RestApi::ReEncryptCapsule(const std::string& guid, const std::string& capsuleBytes)
{
    using Refused = FileAccessService::Refused;
    const std::string unreachable = "the key server cannot be reached, and a file someone shared with you opens only "
                                    "through it. Try again later; nothing was changed";
    if (offline)
        throw Refused(unreachable);
    http_response response;
    std::string text;
    try {
        web::json::value body = web::json::value::object();
        body[U("GUID")] = web::json::value::string(to_string_t(guid));
        body[U("header")] = web::json::value::string(to_string_t(base64Encode(capsuleBytes)));
        response = sendAndWait(urls.reEncryptUrl(), methods::POST, true, &body);
        text = response.extract_utf8string(true).get();
    } catch (const std::exception& e) {
        throw Refused(unreachable + " (" + e.what() + ")");
    }
    web::json::value reply;
    try {
        reply = web::json::value::parse(to_string_t(text));
    } catch (const std::exception&) {
    }
    if (response.status_code() == status_codes::OK) {
        try {
            return to_utf8string(reply.at(U("header")).as_string());
        } catch (const std::exception&) {
            throw Refused("the key server's answer holds no re-encrypted key");
        }
    }
    std::string message = replyErrorTextOr(
        reply, text.empty() ? "the key server answered " + std::to_string(response.status_code()) : text);
    std::string reason;
    try {
        reason = to_utf8string(reply.at(U("error")).at(U("reason")).as_string());
    } catch (const std::exception&) {
    }
    if (reason == "key not authorized yet")
        message += ". The owner's Velmora makes your key the next time it runs after your sign-up; asking the owner "
                   "to start Velmora helps";
    throw Refused(message);
}

void RestApi::RegisterFile(ShareableFile* file)
{
    RegisterFile(file->encryptedName(), file->directory(), file->portalId(), file->encryptedKeyHash(),
                 file->header().capsule(), file->header().registrationProof());
}

std::string RestApi::ReEncrypt(const FileHeader& header)
{
    return ReEncryptCapsule(header.fileIdText(), header.capsule());
}

// --- notifications -------------------------------------------------------------------------

std::vector<web::json::value> RestApi::GetNotifications()
{
    std::vector<web::json::value> notifications;
    if (!IsLoggedIn())
        return notifications;
    try {
        const web::json::value reply =
            sendAndWait(userUrl() + "/notifications?is_done=False", methods::GET, true, nullptr).extract_json().get();
        for (const auto& notification : reply.at(U("objects")).as_array())
            notifications.push_back(notification);
    } catch (const std::exception&) {
        notifications.clear();
    }
    return notifications;
}

bool RestApi::SendProxyKey(web::json::value& notification, const std::string& reEncryptionKey)
{
    try {
        const long long contactId = notification.at(U("memo")).at(U("contact_id")).as_number().to_int64();
        web::json::value body = web::json::value::object();
        body[U("proxy_key")] = web::json::value::string(to_string_t(base64Encode(reEncryptionKey)));
        http_response response =
            sendAndWait(userUrl() + "/contacts/" + std::to_string(contactId), methods::PATCH, true, &body);
        const auto status = response.status_code();
        response.extract_utf8string(true).get();
        if (status != status_codes::Accepted && status != status_codes::BadRequest)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    try {
        reportMessage(circleOfTrustMessage(notification));
    } catch (const std::exception&) {
    }
    MarkNotificationDone(notification);
    return true;
}

bool RestApi::SendProxyKey(web::json::value& notification, const ReEncryptionKey& key)
{
    return SendProxyKey(notification, key.toBytes());
}

void RestApi::MarkNotificationDone(web::json::value& notification)
{
    try {
        const std::string resourceUri = to_utf8string(notification.at(U("resource_uri")).as_string());
        web::json::value body = web::json::value::object();
        body[U("is_done")] = web::json::value::boolean(true);
        sendAndWait(urls.apiBase() + resourceUri, methods::PATCH, true, &body).extract_utf8string(true).get();
    } catch (const std::exception&) {
    }
}

// --- queue ---------------------------------------------------------------------------------

void RestApi::QueueRequest(const std::string& url, const web::json::value& body)
{
    const bool queued = queue->enqueue(url, to_utf8string(body.serialize()), account->userId(), urls.apiBase());
    // Without the server a change waits: say so now; its confirmation comes when it is sent.
    if (queued && (offline || !reachable) && (IsPermissionsUrl(url) || IsRevocationUrl(url)))
        reportMessage(std::string(IsPermissionsUrl(url) ? "The grant" : "The revocation") +
                      " is queued: the key server cannot be reached now. It is sent as soon as the server answers, "
                      "and you are told then.");
}

void RestApi::ProcessDelayedRequests()
{
    queue->adoptUnowned(account->userId(), urls.apiBase());
    queue->start([this](const DelayedRequest& row) { return SendDelayedRequest(row); });
}

bool RestApi::IsPermissionsUrl(const std::string& url) const
{
    const std::string files = urls.filesUrl();
    return url.compare(0, files.size(), files) == 0 && endsWith(url, "permissions");
}

bool RestApi::IsRevocationUrl(const std::string& url) const
{
    const std::string files = urls.filesUrl();
    return url.compare(0, files.size(), files) == 0 && endsWith(url, "/revocations");
}

bool RestApi::waitsForEarlierChange(const DelayedRequest& row) const
{
    const std::string users = urls.usersUrl();
    const auto isContactChange = [&](const std::string& url) {
        return url.compare(0, users.size(), users) == 0 && endsWith(url, "/revocations");
    };
    // The file's URL: the part before "/permissions" or "/revocations" (both 12 characters).
    const auto fileOf = [&](const std::string& url) {
        return IsPermissionsUrl(url) || IsRevocationUrl(url) ? url.substr(0, url.size() - 12) : std::string();
    };
    const bool contact = isContactChange(row.url);
    const std::string file = fileOf(row.url);
    if (!contact && file.empty())
        return false;
    for (const auto& earlier : queue->pending()) {
        if (earlier.rowId >= row.rowId)
            break;
        if (earlier.accountId != row.accountId || earlier.server != row.server)
            continue;
        const std::string earlierFile = fileOf(earlier.url);
        if ((!earlierFile.empty() && (contact || earlierFile == file)) ||
            (isContactChange(earlier.url) && (contact || !file.empty())))
            return true;
    }
    return false;
}

bool RestApi::FileExists(const std::string& permissionsUrl)
{
    if (permissionsUrl.size() < 12)
        return false;
    try {
        const std::string fileUrl = permissionsUrl.substr(0, permissionsUrl.size() - 12);
        http_response response = sendAndWait(fileUrl, methods::GET, true, nullptr);
        response.extract_utf8string(true).get();
        return response.status_code() == status_codes::OK;
    } catch (const std::exception&) {
        return false;
    }
}

DelayedRequestQueue::Outcome RestApi::SendDelayedRequest(const DelayedRequest& row)
{
    using Outcome = DelayedRequestQueue::Outcome;
    // A row queued while the client used another server (an earlier VELMORA_API_URL) is not
    // sent here: it would carry this server's API key to that host.
    if (row.url.compare(0, urls.apiBase().size(), urls.apiBase()) != 0)
        return Outcome::Skipped;
    // Nor a row another account queued: it would register that account's files under this one.
    if (row.accountId != account->userId() || row.server != urls.apiBase())
        return Outcome::Skipped;
    const bool isGrant = IsPermissionsUrl(row.url);
    const bool isRevocation = IsRevocationUrl(row.url);
    if (waitsForEarlierChange(row))
        return Outcome::Waiting;
    if ((isGrant || isRevocation) && !FileExists(row.url))
        return Outcome::Waiting;
    int status = 0;
    std::string text;
    try {
        http_response response = sendAndWait(row.url, methods::POST, true, nullptr, row.body);
        status = response.status_code();
        text = response.extract_utf8string(true).get();
    } catch (const std::exception&) {
        return Outcome::Unreachable;
    }
    web::json::value reply;
    try {
        reply = web::json::value::parse(to_string_t(text));
    } catch (const std::exception&) {
    }
    bool accepted = false;
    try {
        accepted = status >= 200 && status < 300 && replyStatusIsOk(reply);
    } catch (const std::exception&) {
    }
    if (!accepted) {
        if (!isFinalRefusal(status))
            return Outcome::Refused;
        // The same request would be refused again: keep it with its reason instead of
        // retrying it for ever, and tell the user.
        const std::string reason = replyErrorTextOr(reply, "the server answered " + std::to_string(status));
        queue->markFailed(row.rowId, reason);
        reportError(isGrant            ? grantFailureMessage(row.body, reason)
                        : isRevocation ? revocationFailureMessage(row.body, reason)
                                       : "A request to the key server failed: " + reason);
        return Outcome::Failed;
    }
    queue->markPosted(row.rowId);
    const auto superseded = supersededAddresses(reply);
    if (isRevocation)
        reportMessage(revocationConfirmationMessage(row.body, superseded));
    if (isGrant) {
        try {
            const auto refused = refusedAddresses(reply);
            auto notGranted = refused;
            notGranted.insert(notGranted.end(), superseded.begin(), superseded.end());
            const std::string states = recipientStatesMessage(reply);
            reportMessage(grantConfirmationMessage(row.body, notGranted) + (states.empty() ? "" : ". " + states));
            if (!refused.empty())
                reportError(refusedAddressesMessage(refused));
        } catch (const std::exception&) {
        }
    }
    if (!superseded.empty())
        reportError(supersededMessage(isGrant, superseded));
    return Outcome::Sent;
}
