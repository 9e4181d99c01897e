#pragma once

#include "pre/PairingContext.h"
#include "pre/SecretKey.h"
#include "pre/bls24/Fp24.h"
#include "pre/bls24/G2.h"

#include <cstddef>
#include <memory>
#include <string>

// A user's proxy re-encryption public key: za1 = Z^a1 in GT and ha2 = h * a2 in G2.
// Encoded as 2560 bytes: za1 (1920 bytes, fixed form) followed by ha2 (640 bytes).
class PublicKey {
public:
    static constexpr std::size_t kEncodedSize = 2560;

    static PublicKey fromSecret(const SecretKey& secretKey);
    // Exactly kEncodedSize bytes; shorter input throws std::out_of_range, longer
    // std::invalid_argument. A G2 part that is not on the twist decodes to infinity.
    static PublicKey fromBytes(const std::string& bytes);

    // A key that comes from someone else (a contact's key named by the server, an upload):
    // fromBytes, then refused with std::invalid_argument unless isInSubgroup().
    static PublicKey fromPeerBytes(const std::string& bytes);

    PublicKey(std::shared_ptr<PairingContext> context, const bls24::GT& za1, const bls24::G2& ha2);

    std::string toBytes() const;

    // True when both parts lie in the groups of order r: ha2 a point of the twist other
    // than infinity with r * ha2 = infinity, za1 an element other than one with
    // za1^r = 1. A key that fails is refused wherever it enters: a re-encryption key made
    // for it, or a capsule sealed to it, could give away more than it should.
    bool isInSubgroup() const;

    const bls24::GT& za1() const { return za1Value; }
    const bls24::G2& ha2() const { return ha2Value; }
    const std::shared_ptr<PairingContext>& context() const { return pairingContext; }

private:
    std::shared_ptr<PairingContext> pairingContext;
    bls24::GT za1Value;
    bls24::G2 ha2Value;
};

// True when q is a point of the twist other than infinity and of order r.
bool isInG2Subgroup(const bls24::G2& q);
