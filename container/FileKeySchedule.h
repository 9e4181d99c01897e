#pragma once

#include <string>

// The keys of a version-2 ".velm" file, each derived from the file key and the header's salt
// with HKDF-SHA-256 under its own label, so that no key serves two purposes:
//   header key  = HKDF(file key, salt, "velmora/v2 header tag"): HMAC-SHA-256 key of the header tag;
//   payload key = HKDF(file key, salt, "velmora/v2 payload"):    AES-256-GCM key of the chunks.
// Since the header tag is keyed from the file key, a header that verifies also proves that the
// key it was opened with is the one the file was made with.
class FileKeySchedule {
public:
    static constexpr const char* HeaderLabel = "velmora/v2 header tag";
    static constexpr const char* PayloadLabel = "velmora/v2 payload";

    FileKeySchedule(const std::string& fileKey, const std::string& salt);

    const std::string& headerKey() const { return headerKeyValue; }
    const std::string& payloadKey() const { return payloadKeyValue; }

private:
    std::string headerKeyValue;
    std::string payloadKeyValue;
};
