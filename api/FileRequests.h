#pragma once

#include "api/FileAccessReport.h"

#include <cpprest/json.h>

#include <cstddef>
#include <string>
#include <vector>

class FileHeader;
class QueueSender;
class ServerLink;
class ShareableFile;

// The key-server requests about files: registration, grants and revocations (queued), the
// list of who may open a file, and the re-encryption of a file's capsule for the signed-in
// user.
class FileRequests {
public:
    FileRequests(ServerLink& serverLink, QueueSender& queueSender);

    // With `capsule` and its `capsuleProof` (a file made here) the registration proves that
    // this account made the capsule.
    void registerFile(const std::string& name, const std::string& path, const std::string& guid,
                      const std::string& keyHash, const std::string& capsule, const std::string& capsuleProof);
    void registerFile(const ShareableFile& file);
    void grantAccess(const std::string& guid, const std::vector<std::string>& emails, const std::string& message,
                     const std::string& expiresUtc = std::string());
    void revokeAccess(const std::string& guid, const std::vector<std::string>& emails);
    void revokeContact(const std::string& email);
    // Blocks; throws std::runtime_error with the server's text when refused or out of reach.
    FileAccessReport fileAccess(const std::string& guid, std::size_t maxLogEntries);
    // Blocks; throws FileAccessService::Refused with the reason in words.
    std::string reEncryptCapsule(const std::string& guid, const std::string& capsuleBytes);
    std::string reEncrypt(const FileHeader& header);

private:
    // A GET of the API answered with JSON; throws std::runtime_error with the server's text
    // for any status but 200.
    web::json::value getJson(const std::string& url);
    // The newest `maxLogEntries` of a file's access log, page by page.
    void readAccessLog(const std::string& fileUrl, std::size_t maxLogEntries, FileAccessReport& report);

    ServerLink& link;
    QueueSender& sender;
};
