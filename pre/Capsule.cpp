/*
 * Seals a KeyMessage as the pair (c1, c2), encodes and decodes that pair, and opens it with the
 * owner's a1. Every operation takes g, h and the random scalar from the calling thread's
 * PairingContext, which the capsule also keeps.
 */
#include "pre/Capsule.h"

#include "pre/EncodedLength.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Pairing.h"

#include <cryptopp/misc.h>

#include <utility>

Capsule Capsule::seal(const KeyMessage& message, const PublicKey& ownerPublicKey)
{
    bls24::Big k = PairingContext::current()->randomScalar();
    Capsule capsule = sealWith(message, ownerPublicKey, k);
    // Only c1 and c2 keep values derived from k, so the scalar is wiped before returning.
    CryptoPP::SecureWipeArray(k.data(), bls24::Big::kLimbs);
    return capsule;
}

Capsule Capsule::sealWith(const KeyMessage& message, const PublicKey& ownerPublicKey, const bls24::Big& k)
{
    std::shared_ptr<PairingContext> context = PairingContext::current();
    const bls24::G1 c1 = bls24::mul(context->g(), k);
    // Multiplying in GT masks the message with za1^k.
    const bls24::GT c2 = message.value() * bls24::pow(ownerPublicKey.za1(), k);
    return Capsule(std::move(context), c1, c2);
}

Capsule Capsule::fromBytes(const std::string& bytes)
{
    // Checking the length first keeps both substr offsets in range: 240 bytes for c1, the
    // remaining 1920 for c2.
    requireEncodedLength(bytes, kEncodedSize, "Capsule");
    const bls24::G1 c1 = bls24::decodeG1(bytes.substr(0, bls24::Codec::kG1Bytes));
    const bls24::GT c2 = bls24::decodeGT(bytes.substr(bls24::Codec::kG1Bytes));
    return Capsule(PairingContext::current(), c1, c2);
}

Capsule::Capsule(std::shared_ptr<PairingContext> context, const bls24::G1& c1, const bls24::GT& c2)
    : pairingContext(std::move(context))
    , c1Value(c1)
    , c2Value(c2)
{
}

std::string Capsule::toBytes() const
{
    // true selects GT's fixed 1920-byte form, unlike KeyMessage's compact one.
    return bls24::encodeG1(c1Value) + bls24::encodeGT(c2Value, true);
}

KeyMessage Capsule::open(const SecretKey& ownerSecretKey) const
{
    std::shared_ptr<PairingContext> context = PairingContext::current();
    // Dividing by this mask recovers m only when a1 matches the public key used to seal; otherwise
    // a wrong element comes back without error.
    const bls24::GT mask = bls24::pow(bls24::pairing(context->h(), c1Value), ownerSecretKey.a1());
    return KeyMessage(std::move(context), c2Value / mask);
}
