#pragma once

#include "keyserver/AccountService.h"
#include "keyserver/JsonRequest.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/KeyStore.h"
#include "keyserver/RequestHandler.h"

#include <string>
#include <vector>

// The key server's JSON API: log-in, key storage, files and grants, notifications and
// contacts, re-encryption and the version list. Every authenticated route checks the
// "ApiKey login:key" header and that the resource belongs to (or is shared with) the caller.
class ApiHandler : public RequestHandler
{
public:
    ApiHandler(KeyStore& store, AccountService& accounts, const KeyServerConfig& config);

protected:
    HttpResponse route(const HttpRequest& request) override;

private:
    HttpResponse authenticate(const HttpRequest& request);
    HttpResponse patchUser(const UserRecord& caller, long long userId, const JsonRequest& body);
    HttpResponse listNotifications(const UserRecord& caller, long long userId, const std::string& query);
    HttpResponse patchNotification(const UserRecord& caller, long long userId, long long notificationId,
                                   const JsonRequest& body);
    HttpResponse patchContact(const UserRecord& caller, long long userId, long long contactId, const JsonRequest& body);
    HttpResponse registerFile(const UserRecord& caller, const JsonRequest& body);
    HttpResponse getFile(const UserRecord& caller, const std::string& guid);
    HttpResponse grant(const UserRecord& caller, const std::string& guid, const JsonRequest& body);
    HttpResponse listPermissions(const UserRecord& caller, const std::string& guid);
    HttpResponse reEncrypt(const UserRecord& caller, const JsonRequest& body);
    HttpResponse versions() const;

    KeyStore& store;
    AccountService& accounts;
    const KeyServerConfig& config;
};
