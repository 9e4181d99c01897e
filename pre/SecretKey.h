#pragma once

#include "pre/PairingContext.h"
#include "pre/bls24/Big.h"

#include <memory>
#include <string>

// A user's proxy re-encryption secret key: two scalars modulo r. a1 opens the owner's own
// capsules and makes re-encryption keys; a2 (through its inverse) opens re-encrypted
// capsules. Never stored: it is re-derived from the seed text at every sign-in. The scalars
// are wiped when the key is destroyed.
class SecretKey {
public:
    // Deterministic derivation: the calling thread's generator is seeded with the bytes of
    // `seedText` (the hexadecimal seed text) and a1, a2 are its first two scalars. The
    // generator is then re-seeded from the operating system, so later draws on this thread
    // (capsule randomness) cannot be predicted from the seed.
    static SecretKey fromSeed(const std::string& seedText);

    SecretKey(std::shared_ptr<PairingContext> context, const bls24::Big& a1, const bls24::Big& a2);
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();

    const bls24::Big& a1() const { return a1Value; }
    const bls24::Big& a2() const { return a2Value; }
    // a2^-1 modulo r.
    bls24::Big inverseA2() const;

    const std::shared_ptr<PairingContext>& context() const { return pairingContext; }

private:
    std::shared_ptr<PairingContext> pairingContext;
    bls24::Big a1Value;
    bls24::Big a2Value;
};
