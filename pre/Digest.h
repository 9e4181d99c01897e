#pragma once

#include <stdexcept>
#include <string>

// Thrown by deriveKeyText when the key derivation cannot produce a key. There is no fallback
// key: a caller that cannot derive a password key must fail (sign-in reports an error).
class KeyDerivationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SHA-256 of `data`: 32 raw bytes.
std::string sha256(const std::string& data);

// PBKDF2-HMAC-SHA-256 of `password` with `salt`, 32 bytes, returned as Base64 text (44
// characters ending in "="). An iteration count of 0 counts as 1; a negative count, or any
// failure of the derivation, throws KeyDerivationError.
std::string deriveKeyText(const std::string& password, const std::string& salt, int iterations);
