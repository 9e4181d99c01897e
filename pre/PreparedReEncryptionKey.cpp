/*
 * Turns capsules into re-encrypted capsules with a key point prepared once for many pairings.
 * fromBytes checks the length, decodes through ReEncryptionKey and refuses infinity before
 * preparing. reEncrypt checks and decodes the capsule, pairs the prepared key with c1, and encodes
 * the result with the capsule's own context and c2.
 */
#include "pre/PreparedReEncryptionKey.h"

#include "pre/Capsule.h"
#include "pre/ReEncryptedCapsule.h"
#include "pre/ReEncryptionKey.h"
#include "pre/bls24/Pairing.h"

#include <stdexcept>

PreparedReEncryptionKey PreparedReEncryptionKey::fromBytes(const std::string& reEncryptionKeyBytes)
{
    // Checked here so that a short key also gives invalid_argument, not the out_of_range the
    // decoder throws.
    if (reEncryptionKeyBytes.size() != ReEncryptionKey::kEncodedSize)
        throw std::invalid_argument("Re-encryption key must be 640 bytes, got " +
                                    std::to_string(reEncryptionKeyBytes.size()));
    const ReEncryptionKey key = ReEncryptionKey::fromBytes(reEncryptionKeyBytes);
    // A stored key that is not on the twist decodes to infinity; re-encrypting with it would
    // hand the recipient an unopenable capsule without any error.
    if (key.rk().isInfinity())
        throw std::invalid_argument("Re-encryption key is not a valid point");
    return PreparedReEncryptionKey(key.rk());
}

PreparedReEncryptionKey::PreparedReEncryptionKey(const bls24::G2& rk)
    : rkValue(rk)
{
}

std::string PreparedReEncryptionKey::reEncrypt(const std::string& capsuleBytes) const
{
    if (capsuleBytes.size() != Capsule::kEncodedSize)
        throw std::invalid_argument("Capsule must be 2160 bytes, got " + std::to_string(capsuleBytes.size()));
    const Capsule capsule = Capsule::fromBytes(capsuleBytes);
    if (capsule.c1().isInfinity() || !capsule.c1().isOnCurve())
        throw std::invalid_argument("Capsule does not hold a valid curve point");
    const ReEncryptedCapsule reEncrypted(capsule.context(), bls24::pairing(rkValue, capsule.c1()), capsule.c2());
    return reEncrypted.toBytes();
}
