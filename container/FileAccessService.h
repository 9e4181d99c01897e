#pragma once

#include <stdexcept>
#include <string>
#include <vector>

class FileHeader;

// What the file pipeline needs from the key server. The server client implements it.
class FileAccessService {
public:
    virtual ~FileAccessService() = default;
    // Why a capsule was not re-encrypted, in words for the person (the server's own text for
    // a refusal): not shared with them, revoked, expired, their key not made yet, or the
    // server out of reach.
    class Refused : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The capsule of the header re-encrypted for the signed-in user (Base64 text). Throws
    // Refused when it is not given; an empty answer counts as a refusal without a reason.
    virtual std::string ReEncrypt(const FileHeader& header) = 0;
    // Queues a grant of access to the file with this GUID for the given addresses.
    virtual void GrantAccess(const std::string& guid, const std::vector<std::string>& emails,
                             const std::string& message) = 0;
    // The same grant ending at `expiresUtc` ("YYYY-MM-DDTHH:MM:SSZ"). A service that cannot
    // limit a grant refuses (throws) rather than grant for good.
    virtual void GrantAccessUntil(const std::string& guid, const std::vector<std::string>& emails,
                                  const std::string& message, const std::string& expiresUtc)
    {
        if (!expiresUtc.empty())
            throw std::runtime_error("This service cannot grant access for a limited time.");
        GrantAccess(guid, emails, message);
    }
};
