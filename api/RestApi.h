#pragma once

#include "api/AccountKeys.h"
#include "api/ApiCallbacks.h"
#include "api/ApiSession.h"
#include "api/ApiUrls.h"
#include "api/DelayedRequest.h"
#include "api/DelayedRequestQueue.h"
#include "api/FileAccessReport.h"
#include "api/HttpExchange.h"
#include "api/FileRequests.h"
#include "api/KeptAccounts.h"
#include "api/NotificationRequests.h"
#include "api/QueueSender.h"
#include "api/ServerLink.h"

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "container/FileAccessService.h"

class FileHeader;
class ReEncryptionKey;
class ShareableFile;
class UserAccount;

// The one client of the key server, as its callers use it: log-in and sign-up, key storage
// (ApiSession), file registration and grants (queued) and re-encryption (FileRequests), the
// queue of requests sent later (QueueSender), notifications (NotificationRequests), all over
// one ServerLink. Results that the user must see leave through the callbacks (ApiCallbacks),
// which the controller binds before any operation runs; they are called on whatever thread
// produced the result.
//
// The client counts as logged in once a log-in succeeded: from then on every authenticated
// request carries "Authorization: ApiKey <login>:<api_key>". The first successful log-in
// starts the thread that sends the queued requests. Shutdown (and the destructor) cancels
// requests still in flight, stops that thread and waits for pending replies; the destructor
// then waits until cpprestsdk has let go of every client, so nothing of them outlives this
// object.
class RestApi : public FileAccessService, public ApiCallbacks {
public:
    struct Options {
        ApiUrls urls = ApiUrls::fromEnvironment();
        // The queue database; empty: the installation directory's "delayedRequests".
        std::string queuePath;
        // The kept accounts; empty: the installation directory's "accounts.dat".
        std::string keptAccountsPath;
        HttpExchange::Settings http;
        std::chrono::milliseconds queuePoll{1000};
        std::chrono::milliseconds queueMaxBackoff{60000};
    };

    explicit RestApi(AccountKeys* account);
    RestApi(AccountKeys* account, Options options);
    explicit RestApi(UserAccount* account);
    RestApi(UserAccount* account, Options options);
    ~RestApi() override;

    RestApi(const RestApi&) = delete;
    RestApi& operator=(const RestApi&) = delete;

    // The messages of a successful sign-up (onSignUpComplete).
    static constexpr const char* SignUpVerificationSent = ApiSession::SignUpVerificationSent;
    static constexpr const char* SignUpAccountReady = ApiSession::SignUpAccountReady;

    // Sign-in and sign-up. Authenticate and SignUp return at once; each ends in exactly one
    // call of its outcome callback.
    //
    // A successful sign-in keeps the account's key material (KeptAccounts). When the server
    // cannot be reached (no connection, name resolution, TLS, time-out; never when it
    // answered, whatever the answer), Authenticate signs in from that kept material instead,
    // with `allowOffline`: the client is then offline (IsOffline), holds the keys but no API
    // key, and leaves queued requests queued until a later sign-in reaches the server.
    void Authenticate(const std::string& login, const std::string& password, bool allowOffline = true);
    void SignUp(const std::string& firstName, const std::string& lastName, const std::string& email,
                const std::string& password);
    // True when the server accepts the signed-in login with this password. Blocks.
    bool CheckPassword(const std::string& password);
    // Replaces the password-dependent key material on the server (proving the current
    // password), confirms it with a fresh log-in and restores the local material when the
    // change did not go through. Blocks; reports through onNetMessage.
    void ChangePassword(const std::string& newPassword, const std::string& currentPassword);
    // Ends this client's session on the server (its API key stops working), or with
    // `everywhere` every session of the account. Blocks for a few seconds at most; false when
    // the server did not confirm.
    bool SignOut(bool everywhere = false);

    // After an offline sign-in: signs in with the server once it answers, keeping the keys
    // already open (they were proven against the kept public key), then starts the queue.
    // Returns at once; ends in one call of onReconnect.
    void Reconnect(const std::string& login, const std::string& password);
    // Uses an API key kept from an earlier sign-in of `login` (the keys must be open).
    void ResumeSession(const std::string& login, const std::string& apiKey);
    // Stops using the server for this run: no API key, requests stay queued (see IsOffline).
    void WorkOffline();
    using Session = ApiSession::Status;
    // Asks the server whether the API key in use is still valid. Blocks.
    Session CheckSession();

    // Key storage after a log-in, proven with the log-in's password (blocking; throw on
    // failure).
    void UploadPublicKeys(web::json::value& reply, const std::string& password);
    void UploadMasterKey(web::json::value& reply, const std::string& password);

    // Files and grants. Registration and grants are queued and sent by the queue thread.
    // With `capsule` and its `capsuleProof` (a file made here) the registration proves that
    // this account made the capsule.
    void RegisterFile(const std::string& name, const std::string& path, const std::string& guid,
                      const std::string& keyHash, const std::string& capsule = std::string(),
                      const std::string& capsuleProof = std::string());
    void GrantAccess(const std::string& guid, const std::vector<std::string>& emails,
                     const std::string& message) override;
    void GrantAccessUntil(const std::string& guid, const std::vector<std::string>& emails, const std::string& message,
                          const std::string& expiresUtc) override;
    // Revocations are queued like grants. Changes of access to one file (and every change of
    // a whole contact) go out in the order they were made, so a revocation never overtakes
    // the grant it undoes.
    void RevokeAccess(const std::string& guid, const std::vector<std::string>& emails);
    // Revokes the address's access to every file of the signed-in user and drops its
    // re-encryption key on the server.
    void RevokeContact(const std::string& email);
    // Who may open the signed-in user's file now and the newest `maxLogEntries` of its
    // access log; an empty report for a file the server does not know yet. Blocks; throws
    // std::runtime_error with the server's text when refused or out of reach.
    FileAccessReport GetFileAccess(const std::string& guid, std::size_t maxLogEntries = 500);
    // The capsule re-encrypted for the signed-in user, as Base64 text. Throws
    // FileAccessService::Refused with the reason in words (the server's text, or that it
    // cannot be reached); nothing goes to onNetError. Blocks.
    std::string ReEncryptCapsule(const std::string& guid, const std::string& capsuleBytes);
    void RegisterFile(ShareableFile* file);
    std::string ReEncrypt(const FileHeader& header) override;

    // Notifications (blocking).
    std::vector<web::json::value> GetNotifications();
    // Uploads the re-encryption key for the notification's contact; on success reports the
    // new member of the circle of trust and marks the notification done.
    bool SendProxyKey(web::json::value& notification, const std::string& reEncryptionKey);
    bool SendProxyKey(web::json::value& notification, const ReEncryptionKey& key);
    void MarkNotificationDone(web::json::value& notification);

    // The queue of requests sent later.
    void QueueRequest(const std::string& url, const web::json::value& body);
    // Starts the queue thread; later calls do nothing.
    void ProcessDelayedRequests();
    DelayedRequestQueue::Outcome SendDelayedRequest(const DelayedRequest& row);
    bool IsPermissionsUrl(const std::string& url) const;
    bool IsRevocationUrl(const std::string& url) const;
    bool FileExists(const std::string& permissionsUrl);

    // Cancels the requests in flight (blocking calls on other threads return with an error at
    // once, later ones fail at once), stops the queue thread and waits for pending replies.
    // Idempotent; an owner calls it before it stops the threads that use this client.
    void Shutdown();

    bool IsLoggedIn() const;
    // Signed in from the kept key material while the server could not be reached.
    bool IsOffline() const { return link.isOffline(); }
    KeptAccounts& Kept() { return session.kept(); }
    // When a request last got a reply from the server (any status); the client's creation
    // until the first reply.
    std::chrono::steady_clock::time_point LastServerReply() const;
    // The wait the server asked for (Retry-After) when it refused the last sign-in for too
    // many password checks at once or in a row; nothing after any other outcome.
    std::optional<std::chrono::seconds> SignInRetryAfter() const;
    const ApiUrls& Urls() const { return link.urls(); }
    AccountKeys* Account() const { return link.accountPointer(); }
    DelayedRequestQueue& Queue() { return sender.queue(); }

private:
    std::unique_ptr<AccountKeys> ownedAccount;
    ServerLink link;
    QueueSender sender;
    ApiSession session;
    FileRequests files;
    NotificationRequests notices;
};
