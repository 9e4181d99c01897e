/*
 * Checks that the key and capsule have their fixed sizes, throwing std::invalid_argument
 * otherwise, then hands both to reEncryptCapsule for the result.
 */
#include "keyserver/ProxyReEncryptor.h"

#include "pre/ReEncryption.h"

#include <stdexcept>

std::string ProxyReEncryptor::reEncrypt(const std::string& reEncryptionKey, const std::string& capsule)
{
    if (reEncryptionKey.size() != reEncryptionKeySize)
        throw std::invalid_argument("the re-encryption key has the wrong size");
    if (capsule.size() != capsuleSize)
        throw std::invalid_argument("the capsule has the wrong size");
    return reEncryptCapsule(reEncryptionKey, capsule);
}
