#pragma once

#include "keyserver/http/HttpRequest.h"
#include "keyserver/http/HttpResponse.h"

#include <cpprest/json.h>

#include <map>
#include <string>

// Shared pieces of the key server tests: the reference byte strings, and a small HTTPS
// client that trusts only the local authority written by "init".
namespace KeyServerTest {

// Byte strings from tests/data/pre-vectors.json.
struct Vectors {
    std::string ownerPublicKey; // 2560 bytes
    std::string recipientPublicKey; // 2560 bytes
    std::string capsule; // 2160 bytes, sealed under the owner's key
    std::string otherCapsule; // a second capsule of the same owner
    std::string reEncryptionKey; // 640 bytes, owner towards recipient
    std::string reEncrypted; // 3840 bytes, the expected result
};
const Vectors& vectors();

// The key hash a client registers for a capsule: Base64(SHA-256(Base64(capsule))).
std::string keyHashOf(const std::string& capsule);

struct Reply {
    int status = 0;
    std::string body;
    std::string contentType;
    web::json::value json() const;
};

class HttpsClient {
public:
    explicit HttpsClient(std::string caFile)
        : caFile(std::move(caFile))
    {
    }
    Reply send(const std::string& method, const std::string& url, const std::string& body = std::string(),
               const std::map<std::string, std::string>& headers = {},
               const std::string& contentType = "application/json") const;

private:
    std::string caFile;
};

// An in-process request for handler tests.
HttpRequest request(const std::string& method, const std::string& path, const std::string& body = std::string(),
                    const std::string& authorization = std::string());
} // namespace KeyServerTest
