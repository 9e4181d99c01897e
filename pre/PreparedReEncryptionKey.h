#pragma once

#include "pre/bls24/G2Prepared.h"

#include <string>

// A re-encryption key made ready for many re-encryptions: the Miller-loop lines of the key
// point are computed once, so each capsule costs only the pairing's Fp24 side and final
// exponentiation. Gives exactly the bytes reEncryptCapsule gives.
class PreparedReEncryptionKey {
public:
    // The 640-byte key. Throws std::invalid_argument when it has another length or is not a
    // point of the twist (it would decode to infinity).
    static PreparedReEncryptionKey fromBytes(const std::string& reEncryptionKeyBytes);

    // The 3840-byte encoding of (e(rk, c1), c2) for a 2160-byte capsule. Throws
    // std::invalid_argument when the capsule has another length or its c1 is not a point
    // of the curve.
    std::string reEncrypt(const std::string& capsuleBytes) const;

private:
    explicit PreparedReEncryptionKey(const bls24::G2& rk);

    bls24::G2Prepared rkValue;
};
