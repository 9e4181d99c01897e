/*
 * Converts a file key between bytes and a GT element. fromBytes range-checks the integer against
 * the field prime and places it as the constant coefficient; toBytes uses GT's compact encoding.
 * Temporaries holding the key are wiped, and so is every element when its object is destroyed.
 */
#include "pre/KeyMessage.h"

#include "pre/bls24/Big.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Curve.h"

#include <cryptopp/misc.h>

#include <stdexcept>
#include <utility>

KeyMessage KeyMessage::fromBytes(const std::string& bytes)
{
    // Bounding the length first keeps Big::fromBytes within one field element.
    if (bytes.size() > bls24::Codec::kFpBytes)
        throw std::invalid_argument("Key message is longer than a field element");
    bls24::Big value = bls24::Big::fromBytes(bytes);
    // A value at or above p would be reduced and come back as a different key.
    if (value >= bls24::Curve::get().p) {
        CryptoPP::SecureWipeArray(value.data(), bls24::Big::kLimbs);
        throw std::invalid_argument("Key message is not below the field prime");
    }
    // The key's integer becomes the constant coefficient of an Fp24 element, all others zero.
    KeyMessage message(PairingContext::current(), bls24::Fp24::fromFp(bls24::Fp::fromBig(value)));
    CryptoPP::SecureWipeArray(value.data(), bls24::Big::kLimbs);
    return message;
}

KeyMessage::KeyMessage(std::shared_ptr<PairingContext> context, const bls24::GT& m)
    : pairingContext(std::move(context))
    , element(m)
{
}

// The copy operations are defaulted, so each copy wipes its own element when it goes.
KeyMessage::~KeyMessage()
{
    // The message is a file key in the clear.
    CryptoPP::SecureWipeBuffer(reinterpret_cast<unsigned char*>(&element), sizeof element);
}

std::string KeyMessage::toBytes() const
{
    // false selects the compact form, which for a valid key is its minimal big-endian bytes.
    return bls24::encodeGT(element, false);
}
