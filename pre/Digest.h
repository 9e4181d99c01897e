#pragma once

#include <cstddef>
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

// HMAC-SHA-256 of `data` under `key`: 32 raw bytes.
std::string hmacSha256(const std::string& key, const std::string& data);

// HKDF-SHA-256 (RFC 5869): `length` bytes (at most 8160) from the input key material `ikm`,
// `salt` and the context `info`.
std::string hkdfSha256(const std::string& ikm, const std::string& salt, const std::string& info, std::size_t length);

// PBKDF2-HMAC-SHA-256 of `password` with `salt`, 32 bytes, returned as Base64 text (44
// characters ending in "="). An iteration count of 0 counts as 1; a negative count, or any
// failure of the derivation, throws KeyDerivationError.
std::string deriveKeyText(const std::string& password, const std::string& salt, int iterations);
