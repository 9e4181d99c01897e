/*
 * Decodes, encodes and derives re-encryption keys; decoding binds the key to the calling thread's
 * context.
 */
#include "pre/ReEncryptionKey.h"

#include "pre/EncodedLength.h"
#include "pre/bls24/Codec.h"

#include <utility>

ReEncryptionKey ReEncryptionKey::fromBytes(const std::string& bytes)
{
    requireEncodedLength(bytes, kEncodedSize, "Re-encryption key");
    return ReEncryptionKey(PairingContext::current(), bls24::decodeG2(bytes));
}

ReEncryptionKey::ReEncryptionKey(std::shared_ptr<PairingContext> context, const bls24::G2& rk)
    : pairingContext(std::move(context))
    , rkValue(rk)
{
}

std::string ReEncryptionKey::toBytes() const
{
    return bls24::encodeG2(rkValue);
}

ReEncryptionKey makeReEncryptionKey(const SecretKey& ownerSecretKey, const PublicKey& recipientPublicKey)
{
    // rk = ha2 * a1, and with the recipient's ha2 = h * b2 this equals h * (a1 b2).
    return ReEncryptionKey(ownerSecretKey.context(), bls24::mul(recipientPublicKey.ha2(), ownerSecretKey.a1()));
}
