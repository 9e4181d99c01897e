#pragma once

#include "pre/PairingContext.h"
#include "pre/PublicKey.h"
#include "pre/SecretKey.h"
#include "pre/bls24/G2.h"

#include <cstddef>
#include <memory>
#include <string>

// The key that lets the key server turn an owner A's capsules into capsules for recipient B:
// rk = (B's ha2) * (A's a1) = h * (a1 b2), a point of G2 encoded in 640 bytes.
class ReEncryptionKey {
public:
    static constexpr std::size_t kEncodedSize = 640;

    // Exactly kEncodedSize bytes; shorter input throws std::out_of_range, longer
    // std::invalid_argument. Bytes that are not a point of the twist decode to infinity.
    static ReEncryptionKey fromBytes(const std::string& bytes);

    ReEncryptionKey(std::shared_ptr<PairingContext> context, const bls24::G2& rk);

    std::string toBytes() const;
    // True when rk is a point of order r (not infinity).
    bool isInSubgroup() const { return isInG2Subgroup(rkValue); }

    const bls24::G2& rk() const { return rkValue; }
    const std::shared_ptr<PairingContext>& context() const { return pairingContext; }

private:
    std::shared_ptr<PairingContext> pairingContext;
    bls24::G2 rkValue;
};

// The re-encryption key from the owner of `ownerSecretKey` to the owner of
// `recipientPublicKey`. Keeps the owner key's context.
ReEncryptionKey makeReEncryptionKey(const SecretKey& ownerSecretKey, const PublicKey& recipientPublicKey);
