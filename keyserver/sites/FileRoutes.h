#pragma once

#include "keyserver/mail/Mailer.h"
#include "keyserver/sites/JsonRequest.h"
#include "keyserver/sites/SiteSettings.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/http/HttpResponse.h"

#include <cpprest/json.h>

#include <optional>
#include <string>
#include <vector>

// The API's routes of files: registration, the file's details, grants and their
// notifications, permissions, revocations and the access log. ApiHandler's route table
// calls these after it has checked the API key and parsed the body.
class FileRoutes {
public:
    static constexpr long long defaultAccessLogPage = 50;
    static constexpr long long maxAccessLogPage = 500;

    FileRoutes(KeyStore& store, Mailer& mailer, const SiteSettings& config);

    HttpResponse registerFile(const UserRecord& caller, const JsonRequest& body);
    HttpResponse getFile(const UserRecord& caller, const std::string& guid);
    HttpResponse grant(const UserRecord& caller, const std::string& guid, const JsonRequest& body);
    HttpResponse listPermissions(const UserRecord& caller, const std::string& guid);
    HttpResponse revoke(const UserRecord& caller, const std::string& guid, const JsonRequest& body);
    HttpResponse revokeContact(const UserRecord& caller, long long userId, const JsonRequest& body);
    HttpResponse accessLog(const UserRecord& caller, const std::string& guid, const std::string& query);

private:
    // What a registration's "capsule" and "capsule_proof" show: nothing (absent), that the
    // caller made the file's capsule, or not. Throws JsonRequest::Invalid when they are
    // malformed, one comes without the other, or the capsule is not the one of the key hash.
    enum class CapsuleProof { Absent, Valid, Refuted };
    static CapsuleProof capsuleProof(const UserRecord& caller, const JsonRequest& body, const FileRecord& file);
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
    Mailer& mailer;
    const SiteSettings& config;
};
