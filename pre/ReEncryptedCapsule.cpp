/*
 * Decodes, encodes and opens re-encrypted capsules: alpha and beta are two fixed-form GT encodings
 * back to back, and opening divides beta by alpha raised to the inverse of the recipient's a2.
 */
#include "pre/ReEncryptedCapsule.h"

#include "pre/EncodedLength.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Pairing.h"

#include <cryptopp/misc.h>

#include <utility>

ReEncryptedCapsule ReEncryptedCapsule::fromBytes(const std::string& bytes)
{
    requireEncodedLength(bytes, kEncodedSize, "Re-encrypted capsule");
    const bls24::GT alpha = bls24::decodeGT(bytes.substr(0, bls24::Codec::kGTBytes));
    const bls24::GT beta = bls24::decodeGT(bytes.substr(bls24::Codec::kGTBytes));
    return ReEncryptedCapsule(PairingContext::current(), alpha, beta);
}

ReEncryptedCapsule::ReEncryptedCapsule(std::shared_ptr<PairingContext> context, const bls24::GT& alpha,
                                       const bls24::GT& beta)
    : pairingContext(std::move(context))
    , alphaValue(alpha)
    , betaValue(beta)
{
}

std::string ReEncryptedCapsule::toBytes() const
{
    return bls24::encodeGT(alphaValue, true) + bls24::encodeGT(betaValue, true);
}

KeyMessage ReEncryptedCapsule::open(const SecretKey& recipientSecretKey) const
{
    // If alpha = Z^(a1 b2 k) and b2 is this key's a2, the mask is Z^(a1 k); the inverse is wiped
    // as soon as it has been used.
    bls24::Big inverse = recipientSecretKey.inverseA2();
    const bls24::GT mask = bls24::pow(alphaValue, inverse);
    CryptoPP::SecureWipeArray(inverse.data(), bls24::Big::kLimbs);
    // The message takes the calling thread's context, not the capsule's.
    return KeyMessage(PairingContext::current(), betaValue / mask);
}
