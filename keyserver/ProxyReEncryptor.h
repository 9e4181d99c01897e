#pragma once

#include <string>

// The server's side of proxy re-encryption: e(rk, c1), c2 for a stored re-encryption key
// and a capsule sent by a recipient, computed by the pre library.
class ProxyReEncryptor
{
public:
    static constexpr std::size_t reEncryptionKeySize = 640;
    static constexpr std::size_t capsuleSize = 2160;
    static constexpr std::size_t publicKeySize = 2560;

    // Throws std::invalid_argument for inputs of the wrong size or that are not valid encodings.
    static std::string reEncrypt(const std::string& reEncryptionKey, const std::string& capsule);
};
