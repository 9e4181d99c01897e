/*
 * Builds, decodes, checks and encodes public keys. fromSecret raises the context's Z and h to the
 * secret scalars. fromBytes splits the 2560 bytes at the GT size, za1 first, and ties the key to
 * the calling thread's context. fromPeerBytes adds the subgroup test that fromBytes leaves out.
 */
#include "pre/PublicKey.h"

#include "pre/EncodedLength.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Curve.h"
#include "pre/bls24/Pairing.h"

#include <stdexcept>
#include <utility>

PublicKey PublicKey::fromSecret(const SecretKey& secretKey)
{
    // The key takes the calling thread's context, not the one held by secretKey.
    std::shared_ptr<PairingContext> context = PairingContext::current();
    const bls24::GT za1 = bls24::pow(context->z(), secretKey.a1());
    const bls24::G2 ha2 = bls24::mul(context->h(), secretKey.a2());
    return PublicKey(std::move(context), za1, ha2);
}

PublicKey PublicKey::fromBytes(const std::string& bytes)
{
    requireEncodedLength(bytes, kEncodedSize, "Public key");
    const bls24::GT za1 = bls24::decodeGT(bytes.substr(0, bls24::Codec::kGTBytes));
    const bls24::G2 ha2 = bls24::decodeG2(bytes.substr(bls24::Codec::kGTBytes));
    return PublicKey(PairingContext::current(), za1, ha2);
}

PublicKey PublicKey::fromPeerBytes(const std::string& bytes)
{
    PublicKey key = fromBytes(bytes);
    if (!key.isInSubgroup())
        throw std::invalid_argument("The public key is not a valid key: it lies outside the group of order r.");
    return key;
}

PublicKey::PublicKey(std::shared_ptr<PairingContext> context, const bls24::GT& za1, const bls24::G2& ha2)
    : pairingContext(std::move(context))
    , za1Value(za1)
    , ha2Value(ha2)
{
}

bool isInG2Subgroup(const bls24::G2& q)
{
    // Short-circuits, so an infinite or off-curve point never reaches the multiplication by r.
    return !q.isInfinity() && q.isOnCurve() && bls24::mulPlain(q, bls24::curveOrder()).isInfinity();
}

bool PublicKey::isInSubgroup() const
{
    // za1 = 1 is refused on its own, since 1^r = 1 would pass the order test.
    return isInG2Subgroup(ha2Value) && !za1Value.isOne() && za1Value.powVartime(bls24::curveOrder()).isOne();
}

std::string PublicKey::toBytes() const
{
    return bls24::encodeGT(za1Value, true) + bls24::encodeG2(ha2Value);
}
