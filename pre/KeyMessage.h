#pragma once

#include "pre/PairingContext.h"
#include "pre/bls24/Fp24.h"

#include <memory>
#include <string>

// A file key embedded in Fp24: coefficient 0 holds the key as a big-endian integer, the other
// 23 coefficients are zero. Capsules carry it multiplied by a mask and give it back exactly.
class KeyMessage {
public:
    // The bytes are read as an unsigned big-endian integer (32 bytes in practice). A value that
    // would not come back unchanged (not below the field prime) throws std::invalid_argument.
    static KeyMessage fromBytes(const std::string& bytes);

    KeyMessage(std::shared_ptr<PairingContext> context, const bls24::GT& m);
    KeyMessage(const KeyMessage&) = default;
    KeyMessage& operator=(const KeyMessage&) = default;
    ~KeyMessage();

    // The compact encoding: for a correctly opened message the minimal big-endian bytes of the
    // key (32 bytes, fewer when the key starts with zero bytes; callers left-pad to 32). A
    // message opened with the wrong key gives far more bytes (up to 1920).
    std::string toBytes() const;

    const bls24::GT& value() const { return element; }
    const std::shared_ptr<PairingContext>& context() const { return pairingContext; }

private:
    std::shared_ptr<PairingContext> pairingContext;
    bls24::GT element;
};
