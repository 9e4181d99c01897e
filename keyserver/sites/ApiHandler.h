#pragma once

#include "keyserver/sites/AccountService.h"
#include "keyserver/sites/FileRoutes.h"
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
        const JsonRequest* body = nullptr;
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
    // The request's body as JSON, parsed on the first call and kept with the request; throws
    // JsonRequest::Invalid.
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
    HttpResponse reEncrypt(const UserRecord& caller, const JsonRequest& body);
    HttpResponse versions() const;

    KeyStore& store;
    AccountService& accounts;
    Mailer& mailer;
    const SiteSettings& config;
    ProxyReEncryptor reEncryptor;
    FileRoutes files;
};
