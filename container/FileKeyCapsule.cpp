/*
 * Turns a 32-byte file key into the byte form of a capsule and back. seal and sealProved wrap the
 * key as a KeyMessage under the owner's public key. openCapsule and openReEncrypted parse the
 * bytes, open them with a secret key and pass the result through normaliseKey. Any exception from
 * parsing or opening becomes a ContainerError worded for the user, and a result longer than
 * KeySize is reported as the wrong key.
 */
#include "container/FileKeyCapsule.h"

#include "container/ContainerError.h"
#include "pre/Capsule.h"
#include "pre/KeyMessage.h"
#include "pre/ReEncryptedCapsule.h"
#include "pre/RegistrationProof.h"

#include <stdexcept>

namespace {

constexpr const char* kWrongKey = "The file key could not be recovered: this file was not encrypted for your keys.";

} // namespace

std::string FileKeyCapsule::seal(const std::string& fileKey, const PublicKey& ownerKey)
{
    return Capsule::seal(KeyMessage::fromBytes(fileKey), ownerKey).toBytes();
}

FileKeyCapsule::Proved FileKeyCapsule::sealProved(const std::string& fileKey, const PublicKey& ownerKey,
                                                  const std::string& fileIdText, std::int64_t ownerId)
{
    const auto sealed = RegistrationProof::seal(KeyMessage::fromBytes(fileKey), ownerKey, fileIdText, ownerId);
    return Proved{sealed.capsule.toBytes(), sealed.proof.toBytes()};
}

std::string FileKeyCapsule::openCapsule(const std::string& capsule, const SecretKey& ownerKey)
{
    std::string key;
    try {
        key = Capsule::fromBytes(capsule).open(ownerKey).toBytes();
    } catch (const std::exception&) {
        throw ContainerError("The file's key capsule is damaged.");
    }
    // Kept outside the try, so normaliseKey's own "wrong key" ContainerError is not replaced by
    // the "damaged" message.
    return normaliseKey(key);
}

std::string FileKeyCapsule::openReEncrypted(const std::string& reEncryptedCapsule, const SecretKey& recipientKey)
{
    std::string key;
    try {
        key = ReEncryptedCapsule::fromBytes(reEncryptedCapsule).open(recipientKey).toBytes();
    } catch (const std::exception&) {
        throw ContainerError("The key server's answer is not a valid re-encrypted key.");
    }
    return normaliseKey(key);
}

std::string FileKeyCapsule::normaliseKey(const std::string& key)
{
    if (key.size() > KeySize)
        throw ContainerError(kWrongKey);
    // Left-pads with zero bytes up to KeySize: a 31-byte result gains one leading zero, an empty
    // one becomes 32 zeros, and a 32-byte one is returned unchanged.
    return std::string(KeySize - key.size(), '\0') + key;
}
