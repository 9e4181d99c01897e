/*
 * Re-encrypts a capsule by preparing the key and using it once.
 */
#include "pre/ReEncryption.h"

#include "pre/PreparedReEncryptionKey.h"

std::string reEncryptCapsule(const std::string& reEncryptionKeyBytes, const std::string& capsuleBytes)
{
    return PreparedReEncryptionKey::fromBytes(reEncryptionKeyBytes).reEncrypt(capsuleBytes);
}
