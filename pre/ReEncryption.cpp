#include "pre/ReEncryption.h"

#include "pre/Capsule.h"
#include "pre/ReEncryptedCapsule.h"
#include "pre/ReEncryptionKey.h"
#include "pre/bls24/Pairing.h"

#include <stdexcept>

std::string reEncryptCapsule(const std::string& reEncryptionKeyBytes, const std::string& capsuleBytes)
{
    if (reEncryptionKeyBytes.size() != ReEncryptionKey::kEncodedSize)
        throw std::invalid_argument("Re-encryption key must be 640 bytes, got "
                                    + std::to_string(reEncryptionKeyBytes.size()));
    if (capsuleBytes.size() != Capsule::kEncodedSize)
        throw std::invalid_argument("Capsule must be 2160 bytes, got " + std::to_string(capsuleBytes.size()));

    const ReEncryptionKey key = ReEncryptionKey::fromBytes(reEncryptionKeyBytes);
    // A stored key that is not on the twist decodes to infinity; re-encrypting with it would
    // hand the recipient an unopenable capsule without any error.
    if (key.rk().isInfinity())
        throw std::invalid_argument("Re-encryption key is not a valid point");
    const Capsule capsule = Capsule::fromBytes(capsuleBytes);
    if (capsule.c1().isInfinity() || !capsule.c1().isOnCurve())
        throw std::invalid_argument("Capsule does not hold a valid curve point");

    const ReEncryptedCapsule reEncrypted(capsule.context(), bls24::pairing(key.rk(), capsule.c1()), capsule.c2());
    return reEncrypted.toBytes();
}
