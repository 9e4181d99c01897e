#pragma once

#include "pre/KeyMessage.h"
#include "pre/PairingContext.h"
#include "pre/SecretKey.h"
#include "pre/bls24/Fp24.h"

#include <cstddef>
#include <memory>
#include <string>

// A capsule transformed by the key server for a recipient: alpha = e(rk, c1) = Z^(a1 b2 k)
// and beta = c2, both in GT. Encoded as 3840 bytes: alpha then beta, fixed form.
class ReEncryptedCapsule {
public:
    static constexpr std::size_t kEncodedSize = 3840;

    // Exactly kEncodedSize bytes; shorter input throws std::out_of_range, longer
    // std::invalid_argument. No subgroup check.
    static ReEncryptedCapsule fromBytes(const std::string& bytes);

    ReEncryptedCapsule(std::shared_ptr<PairingContext> context, const bls24::GT& alpha, const bls24::GT& beta);

    std::string toBytes() const;
    // m = beta / alpha^(b2^-1). Nothing detects a wrong key: the result's toBytes() is then
    // much longer than 32 bytes.
    KeyMessage open(const SecretKey& recipientSecretKey) const;

    const bls24::GT& alpha() const { return alphaValue; }
    const bls24::GT& beta() const { return betaValue; }
    const std::shared_ptr<PairingContext>& context() const { return pairingContext; }

private:
    std::shared_ptr<PairingContext> pairingContext;
    bls24::GT alphaValue;
    bls24::GT betaValue;
};
