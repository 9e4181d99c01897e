#pragma once

#include <optional>
#include <string>

// Small cryptographic helpers of the key server (OpenSSL underneath).
namespace ServerCrypto {
// Cryptographically strong random bytes; throws std::runtime_error if the generator fails.
std::string randomBytes(std::size_t count);
// A random token of `bytes` random bytes as Base64URL text (no padding); used for API keys
// and verification links.
std::string randomToken(std::size_t bytes = 32);
// SHA-256 of `data`, 32 raw bytes.
std::string sha256(const std::string& data);
// PBKDF2-HMAC-SHA-256 of `secret` with `salt`, 32 raw bytes.
std::string pbkdf2Sha256(const std::string& secret, const std::string& salt, int iterations);
// Compares two byte strings in time that depends only on their lengths.
bool constantTimeEquals(const std::string& a, const std::string& b);

// Standard Base64 with padding and no line breaks.
std::string base64Encode(const std::string& data);
// Strict standard Base64: the text must be padded, in the standard alphabet, without
// whitespace; anything else gives no value.
std::optional<std::string> base64Decode(const std::string& text);
// Base64URL without padding.
std::string base64UrlEncode(const std::string& data);
// Base64URL without padding, strict.
std::optional<std::string> base64UrlDecode(const std::string& text);
// A file's GUID: the 12 Base64URL characters of its 9-byte identifier.
bool isFileGuid(const std::string& text);
} // namespace ServerCrypto
