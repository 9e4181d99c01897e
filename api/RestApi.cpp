/*
 * Forwards each call to one of five helpers that all share one ServerLink. The session signs in
 * and manages keys, the sender runs the request queue, files handles registration, grants and
 * re-encryption, and notices handles notifications. Members are built in the order the header
 * declares them, so link exists before anything that is given it. The first successful sign-in
 * starts the queue thread through a callback the session receives. Shutdown tears things down in a
 * fixed order: cancel the requests in flight, stop the queue thread, then wait for the remaining
 * reply handlers.
 */
#include "api/RestApi.h"

#include "api/UserAccountKeys.h"
#include "config/InstallationDirectory.h"
#include "container/ShareableFile.h"

#include <utility>

namespace {

std::string queuePathOf(const RestApi::Options& options)
{
    // An explicit queuePath wins; an empty one falls back to the installation directory's
    // "delayedRequests".
    return options.queuePath.empty() ? InstallationDirectory() + "delayedRequests" : options.queuePath;
}

} // namespace

RestApi::RestApi(AccountKeys* accountKeys)
    : RestApi(accountKeys, Options())
{
}

// The lambda handed to session starts sender; sender is declared before session, so it already
// exists when session is built.
RestApi::RestApi(AccountKeys* accountKeys, Options options)
    : link(accountKeys, options.urls, options.http, *this)
    , sender(link, queuePathOf(options), options.queuePoll, options.queueMaxBackoff)
    , session(link, options.keptAccountsPath, [this] { sender.start(); })
    , files(link, sender)
    , notices(link)
{
}

RestApi::RestApi(UserAccount* userAccount)
    : RestApi(userAccount, Options())
{
}

// Delegates with no account, so link holds null until the owned UserAccountKeys is installed
// below. ownedAccount is declared first, so it is destroyed last and outlives link and every
// helper that reaches the account through it.
RestApi::RestApi(UserAccount* userAccount, Options options)
    : RestApi(static_cast<AccountKeys*>(nullptr), std::move(options))
{
    ownedAccount = std::make_unique<UserAccountKeys>(userAccount);
    link.setAccount(ownedAccount.get());
}

RestApi::~RestApi()
{
    // Shutdown may already have run from the owner; the destructor repeats it so nothing in flight
    // outlives the members.
    Shutdown();
}

void RestApi::Shutdown()
{
    // Requests in flight end with a cancellation; the queue thread and every reply handler
    // finish before the members they use go away.
    link.cancel();
    // Stopped after the cancellation, so a blocking send on the queue thread ends at once instead
    // of waiting for the server.
    sender.stop();
    // Waits for the handlers tracked up to this point; waitForReplies swaps the list out, so a
    // handler tracked afterwards would not be awaited.
    link.waitForReplies();
}

bool RestApi::IsLoggedIn() const
{
    return link.isLoggedIn();
}

std::optional<std::chrono::seconds> RestApi::SignInRetryAfter() const
{
    return session.signInRetryAfter();
}

std::chrono::steady_clock::time_point RestApi::LastServerReply() const
{
    return link.lastServerReply();
}

// --- sign-in and sign-up -------------------------------------------------------------------

void RestApi::Authenticate(const std::string& login, const std::string& password, bool allowOffline)
{
    session.authenticate(login, password, allowOffline);
}

void RestApi::Reconnect(const std::string& login, const std::string& password)
{
    session.reconnect(login, password);
}

void RestApi::ResumeSession(const std::string& login, const std::string& apiKey)
{
    session.resumeSession(login, apiKey);
}

void RestApi::WorkOffline()
{
    session.workOffline();
}

RestApi::Session RestApi::CheckSession()
{
    return session.checkSession();
}

void RestApi::SignUp(const std::string& firstName, const std::string& lastName, const std::string& email,
                     const std::string& password)
{
    session.signUp(firstName, lastName, email, password);
}

bool RestApi::CheckPassword(const std::string& password)
{
    return session.checkPassword(password);
}

void RestApi::ChangePassword(const std::string& newPassword, const std::string& currentPassword)
{
    session.changePassword(newPassword, currentPassword);
}

bool RestApi::SignOut(bool everywhere)
{
    return session.signOut(everywhere);
}

void RestApi::UploadPublicKeys(web::json::value& reply, const std::string& password)
{
    session.uploadPublicKeys(reply, password);
}

void RestApi::UploadMasterKey(web::json::value& reply, const std::string& password)
{
    session.uploadMasterKey(reply, password);
}

// --- files and grants ----------------------------------------------------------------------

void RestApi::RegisterFile(const std::string& name, const std::string& path, const std::string& guid,
                           const std::string& keyHash, const std::string& capsule, const std::string& capsuleProof)
{
    files.registerFile(name, path, guid, keyHash, capsule, capsuleProof);
}

void RestApi::RegisterFile(ShareableFile* file)
{
    files.registerFile(*file);
}

void RestApi::GrantAccess(const std::string& guid, const std::vector<std::string>& emails, const std::string& message)
{
    files.grantAccess(guid, emails, message);
}

void RestApi::GrantAccessUntil(const std::string& guid, const std::vector<std::string>& emails,
                               const std::string& message, const std::string& expiresUtc)
{
    // The same grant path as GrantAccess, which passes an empty expiry so the body has no
    // "expires".
    files.grantAccess(guid, emails, message, expiresUtc);
}

void RestApi::RevokeAccess(const std::string& guid, const std::vector<std::string>& emails)
{
    files.revokeAccess(guid, emails);
}

void RestApi::RevokeContact(const std::string& email)
{
    files.revokeContact(email);
}

FileAccessReport RestApi::GetFileAccess(const std::string& guid, std::size_t maxLogEntries)
{
    return files.fileAccess(guid, maxLogEntries);
}

std::string RestApi::ReEncryptCapsule(const std::string& guid, const std::string& capsuleBytes)
{
    return files.reEncryptCapsule(guid, capsuleBytes);
}

std::string RestApi::ReEncrypt(const FileHeader& header)
{
    return files.reEncrypt(header);
}

// --- notifications -------------------------------------------------------------------------

std::vector<web::json::value> RestApi::GetNotifications()
{
    return notices.notifications();
}

bool RestApi::SendProxyKey(web::json::value& notification, const std::string& reEncryptionKey)
{
    return notices.sendProxyKey(notification, reEncryptionKey);
}

bool RestApi::SendProxyKey(web::json::value& notification, const ReEncryptionKey& key)
{
    return notices.sendProxyKey(notification, key);
}

void RestApi::MarkNotificationDone(web::json::value& notification)
{
    notices.markDone(notification);
}

// --- queue ---------------------------------------------------------------------------------

void RestApi::QueueRequest(const std::string& url, const web::json::value& body)
{
    sender.queueRequest(url, body);
}

void RestApi::ProcessDelayedRequests()
{
    // The same start the session triggers on the first successful sign-in.
    sender.start();
}

DelayedRequestQueue::Outcome RestApi::SendDelayedRequest(const DelayedRequest& row)
{
    return sender.send(row);
}

bool RestApi::IsPermissionsUrl(const std::string& url) const
{
    return sender.isPermissionsUrl(url);
}

bool RestApi::IsRevocationUrl(const std::string& url) const
{
    return sender.isRevocationUrl(url);
}

bool RestApi::FileExists(const std::string& permissionsUrl)
{
    return sender.fileExists(permissionsUrl);
}
