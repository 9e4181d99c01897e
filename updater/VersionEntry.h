#pragma once

#include <cpprest/json.h>

#include <cstdint>
#include <optional>
#include <string>

// This platform's entry of the server's version list ("app/versions"):
// "objects".<platform>."version", "link", "sha256", "signature" (over the installer's bytes),
// "manifest" and "manifest_signature" (manifest/UpdateManifest.h), all strings.
struct VersionEntry {
    std::string version;
    std::string link;
    std::string sha256;
    std::string signature;
    std::string manifest;
    std::string manifestSignature;
    // From the signed manifest: the installer's size in bytes.
    std::uint64_t size = 0;

    // "linux" or "windows": the member of "objects" this build reads.
    static const char* platformName();

    // The entry for platform; nullopt when a member is missing, not a string or empty.
    // An entry without digest, signatures and manifest cannot be checked and is not offered.
    static std::optional<VersionEntry> fromReply(const web::json::value& reply, const std::string& platform);
};
