#pragma once

#include <stdexcept>
#include <string>

// AES key wrap (RFC 3394) with a 256-bit key-encryption key: a key of n 8-byte blocks wraps to
// n + 1 blocks, and unwrapping checks the integrity value, so a wrong key-encryption key or a
// changed byte is detected instead of yielding a wrong key.

// Thrown by aesKeyUnwrap when the integrity check fails.
class KeyUnwrapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `kek`: exactly 32 bytes; `key`: a multiple of 8 bytes, at least 16 (std::invalid_argument
// otherwise). Returns key.size() + 8 bytes.
std::string aesKeyWrap(const std::string& kek, const std::string& key);
// The inverse; throws KeyUnwrapError when `wrapped` does not unwrap under `kek`.
std::string aesKeyUnwrap(const std::string& kek, const std::string& wrapped);
