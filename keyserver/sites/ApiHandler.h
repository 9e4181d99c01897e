#pragma once

#include "keyserver/sites/AccountService.h"
#include "keyserver/sites/JsonRequest.h"
#include "keyserver/sites/SiteSettings.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/mail/Mailer.h"
#include "keyserver/common/ProxyReEncryptor.h"
#include "keyserver/http/RequestHandler.h"

#include <optional>
#include <string>
#include <vector>

// The key server's JSON API: log-in, key storage, files and grants, notifications and
// contacts, re-encryption and the version list. Every authenticated route checks the
// "ApiKey login:key" header and that the resource belongs to (or is shared with) the caller.
class ApiHandler : public RequestHandler {
public:
    static constexpr const char* revokedText = "Access to this file was revoked by its owner";
    static constexpr long long defaultAccessLogPage = 50;
    static constexpr long long maxAccessLogPage = 500;

    ApiHandler(KeyStore& store, AccountService& accounts, Mailer& mailer, const SiteSettings& config);

    std::optional<std::string> passwordAccount(const HttpRequest& request) const override;

protected:
    HttpResponse route(const HttpRequest& request) override;

private:
    // What a route's handler receives: the request, the caller (null on routes that need no
    // API key), the path's "{id}" segments as numbers and its "{guid}" segments as text, in
    // order, and the JSON body of POST, PATCH and PUT requests.
    struct Call {
        const HttpRequest& request;
        const UserRecord* caller = nullptr;
        std::vector<long long> ids;
        std::vector<std::string> names;
        std::optional<JsonRequest> body;
    };
    // Whose password a route checks, decided on the parsed body the handler reads: none; the
    // login in "username"; the caller's (the login of the ApiKey header) when the body holds
    // "current_password".
    enum class PasswordCheck { None, Username, CurrentPassword };
    // One row of the API: method, path segments ("{id}": a positive decimal id, "{guid}": any
    // segment), whether the "ApiKey" header is needed, whose password it checks, and the handler.
    struct Route {
        const char* method;
        std::vector<std::string> pattern;
        bool needsKey;
        PasswordCheck password;
        HttpResponse (*handle)(ApiHandler& api, const Call& call);
    };
    static const std::vector<Route>& routes();
    // The row naming `parts` (the first whose pattern fits; null: unknown path) and, in
    // `found`, the row of that path for `method` (null: not allowed).
    static const Route* lookup(const std::vector<std::string>& parts, const std::string& method, const Route*& found);

    HttpResponse authenticate(const JsonRequest& body);
    HttpResponse signOut(const HttpRequest& request);
    HttpResponse patchUser(const UserRecord& caller, const std::string& callerKeyHash, long long userId,
                           const JsonRequest& body);
    HttpResponse listNotifications(const UserRecord& caller, long long userId, const std::string& query);
    HttpResponse patchNotification(const UserRecord& caller, long long userId, long long notificationId,
                                   const JsonRequest& body);
    HttpResponse patchContact(const UserRecord& caller, long long userId, long long contactId, const JsonRequest& body);
    HttpResponse registerFile(const UserRecord& caller, const JsonRequest& body);
    HttpResponse getFile(const UserRecord& caller, const std::string& guid);
    // What a registration's "capsule" and "capsule_proof" show: nothing (absent), that the
    // caller made the file's capsule, or not. Throws JsonRequest::Invalid when they are
    // malformed, one comes without the other, or the capsule is not the one of the key hash.
    enum class CapsuleProof { Absent, Valid, Refuted };
    static CapsuleProof capsuleProof(const UserRecord& caller, const JsonRequest& body, const FileRecord& file);
    HttpResponse grant(const UserRecord& caller, const std::string& guid, const JsonRequest& body);
    HttpResponse listPermissions(const UserRecord& caller, const std::string& guid);
    HttpResponse revoke(const UserRecord& caller, const std::string& guid, const JsonRequest& body);
    HttpResponse revokeContact(const UserRecord& caller, long long userId, const JsonRequest& body);
    HttpResponse accessLog(const UserRecord& caller, const std::string& guid, const std::string& query);
    HttpResponse reEncrypt(const UserRecord& caller, const JsonRequest& body);
    HttpResponse versions() const;

    // The caller's own file; otherwise nullopt and `refusal` set: 404 for strangers, 403 with
    // `recipientText` for a recipient.
    std::optional<FileRecord> ownedFile(const UserRecord& caller, const std::string& guid,
                                        std::optional<HttpResponse>& refusal, const char* recipientText);

    // Tells each newly granted recipient: a notice to an account holder, an invitation to
    // an address without an account (one per address until it signs up, at most
    // invitations_per_day a day from one owner). Returns the addresses whose invitation the
    // daily limit held back.
    web::json::value recipientStates(const UserRecord& owner, const std::vector<std::string>& emails,
                                     const std::vector<std::string>& superseded);
    std::vector<std::string> mailGrantees(const UserRecord& owner, const FileRecord& file,
                                          const std::vector<std::string>& emails, const std::string& notes);

    KeyStore& store;
    AccountService& accounts;
    Mailer& mailer;
    const SiteSettings& config;
    ProxyReEncryptor reEncryptor;
};
