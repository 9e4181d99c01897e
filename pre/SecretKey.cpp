#include "pre/SecretKey.h"

#include "pre/bls24/Scalar.h"

#include <cryptopp/misc.h>

#include <utility>

SecretKey SecretKey::fromSeed(const std::string& seedText)
{
    // Draw from the context returned by reseed itself, not from a second current() lookup,
    // which could hand out a fresh context if another thread empties the cache meanwhile.
    std::shared_ptr<PairingContext> context = PairingContext::reseed(seedText);
    bls24::Big a1 = context->randomScalar();
    bls24::Big a2 = context->randomScalar();
    context->reseedFromSystem();
    SecretKey key(context, a1, a2);
    CryptoPP::SecureWipeArray(a1.data(), bls24::Big::kLimbs);
    CryptoPP::SecureWipeArray(a2.data(), bls24::Big::kLimbs);
    return key;
}

SecretKey::SecretKey(std::shared_ptr<PairingContext> context, const bls24::Big& a1, const bls24::Big& a2)
    : pairingContext(std::move(context))
    , a1Value(a1)
    , a2Value(a2)
{
}

SecretKey::~SecretKey()
{
    CryptoPP::SecureWipeArray(a1Value.data(), bls24::Big::kLimbs);
    CryptoPP::SecureWipeArray(a2Value.data(), bls24::Big::kLimbs);
}

bls24::Big SecretKey::inverseA2() const
{
    return bls24::inverseModR(a2Value);
}
