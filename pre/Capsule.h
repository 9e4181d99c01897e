#pragma once

#include "pre/KeyMessage.h"
#include "pre/PairingContext.h"
#include "pre/PublicKey.h"
#include "pre/SecretKey.h"
#include "pre/bls24/Big.h"
#include "pre/bls24/Fp24.h"
#include "pre/bls24/G1.h"

#include <cstddef>
#include <memory>
#include <string>

// A file key sealed under its owner's public key: c1 = g * k in G1 and c2 = m * za1^k in GT,
// for a fresh random k. Encoded as 2160 bytes: c1 (240 bytes, Jacobian coordinates as held)
// followed by c2 (1920 bytes, fixed form). The owner opens it with a1; the key server turns it
// into a ReEncryptedCapsule for a recipient.
class Capsule {
public:
    static constexpr std::size_t kEncodedSize = 2160;

    // Seals with k drawn from the calling thread's generator.
    static Capsule seal(const KeyMessage& message, const PublicKey& ownerPublicKey);
    // Seals with the given k. k must be secret and uniformly random in [0, r); this exists to
    // reproduce known capsules, everything else uses seal().
    static Capsule sealWith(const KeyMessage& message, const PublicKey& ownerPublicKey, const bls24::Big& k);
    // Exactly kEncodedSize bytes; shorter input throws std::out_of_range, longer
    // std::invalid_argument. No curve or subgroup check.
    static Capsule fromBytes(const std::string& bytes);

    Capsule(std::shared_ptr<PairingContext> context, const bls24::G1& c1, const bls24::GT& c2);

    std::string toBytes() const;
    // m = c2 / e(h, c1)^a1. Nothing detects a wrong key: the result's toBytes() is then much
    // longer than 32 bytes.
    KeyMessage open(const SecretKey& ownerSecretKey) const;

    const bls24::G1& c1() const { return c1Value; }
    const bls24::GT& c2() const { return c2Value; }
    const std::shared_ptr<PairingContext>& context() const { return pairingContext; }

private:
    std::shared_ptr<PairingContext> pairingContext;
    bls24::G1 c1Value;
    bls24::GT c2Value;
};
