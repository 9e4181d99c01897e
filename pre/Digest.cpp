/*
 * Wraps Crypto++ hashing, HMAC, HKDF and PBKDF2 so that they take and return std::string byte
 * buffers. Each allocates its output at the final size and lets Crypto++ write into it in place.
 * Only hkdfSha256 and deriveKeyText validate arguments. deriveKeyText also Base64-encodes its
 * result and turns any exception into KeyDerivationError.
 */
#include "pre/Digest.h"

#include "pre/TextEncoding.h"

#include <cryptopp/hkdf.h>
#include <cryptopp/hmac.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

std::string sha256(const std::string& data)
{
    std::string digest(CryptoPP::SHA256::DIGESTSIZE, '\0');
    CryptoPP::SHA256 hash;
    hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(&digest[0]),
                         reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    return digest;
}

std::string hmacSha256(const std::string& key, const std::string& data)
{
    std::string mac(CryptoPP::SHA256::DIGESTSIZE, '\0');
    // HMAC accepts a key of any length, including empty.
    CryptoPP::HMAC<CryptoPP::SHA256> hmac(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
    hmac.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(&mac[0]),
                         reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    return mac;
}

std::string hkdfSha256(const std::string& ikm, const std::string& salt, const std::string& info, std::size_t length)
{
    CryptoPP::HKDF<CryptoPP::SHA256> hkdf;
    // For SHA-256 the HKDF maximum is 255 × 32 = 8160 bytes; a request for zero bytes is refused
    // as well.
    if (length == 0 || length > hkdf.MaxDerivedKeyLength())
        throw std::invalid_argument("HKDF-SHA-256 cannot derive that many bytes");
    std::string out(length, '\0');
    hkdf.DeriveKey(reinterpret_cast<CryptoPP::byte*>(&out[0]), out.size(),
                   reinterpret_cast<const CryptoPP::byte*>(ikm.data()), ikm.size(),
                   reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size(),
                   reinterpret_cast<const CryptoPP::byte*>(info.data()), info.size());
    return out;
}

std::string deriveKeyText(const std::string& password, const std::string& salt, int iterations)
{
    if (iterations < 0)
        throw KeyDerivationError("Password key derivation failed: negative iteration count");
    // The PBKDF2 call below takes an unsigned count, and the negative case was rejected above.
    const unsigned int rounds = iterations == 0 ? 1u : static_cast<unsigned int>(iterations);
    try {
        // SecByteBlock zeroes its memory when destroyed, so the raw key does not outlive this
        // scope.
        CryptoPP::SecByteBlock key(32);
        CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> pbkdf2;
        // The purpose byte 0 is ignored by PBKDF2, and a time limit of 0.0 makes the round count
        // alone decide the work.
        pbkdf2.DeriveKey(key.data(), key.size(), 0, reinterpret_cast<const CryptoPP::byte*>(password.data()),
                         password.size(), reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size(), rounds,
                         0.0);
        return base64Encode(std::string(reinterpret_cast<const char*>(key.data()), key.size()));
    } catch (const std::exception& e) {
        throw KeyDerivationError(std::string("Password key derivation failed: ") + e.what());
    }
}
