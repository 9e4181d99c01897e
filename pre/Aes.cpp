/*
 * Free-function AES-256 helpers. ECB without padding runs a Crypto++ mode directly, after the key
 * length and block alignment are checked. Each single CBC chunk builds a fresh AesCbcChunkCipher
 * for its direction and runs it once, so the key schedule is computed again on every call.
 */
#include "pre/Aes.h"

#include "pre/AesCbcChunkCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <stdexcept>

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kKeyLength = 32;

template <typename Mode> std::string ecb(const std::string& key, const std::string& data, bool encrypting)
{
    // Only the first 32 bytes of a longer key are used, because the mode is keyed with kKeyLength.
    if (key.size() < kKeyLength)
        throw std::invalid_argument("AES key must hold at least 32 bytes");
    if (data.size() % kBlock != 0) {
        if (encrypting)
            throw CryptoPP::InvalidDataFormat("StreamTransformationFilter: plaintext length is not a multiple of "
                                              "block size and NO_PADDING is specified");
        throw CryptoPP::InvalidCiphertext(
            "StreamTransformationFilter: ciphertext length is not a multiple of block size");
    }
    std::string out(data.size(), '\0');
    // Empty input gives an empty result without keying a mode; the key length has already been
    // checked.
    if (!data.empty()) {
        Mode mode(reinterpret_cast<const CryptoPP::byte*>(key.data()), kKeyLength);
        mode.ProcessData(reinterpret_cast<CryptoPP::byte*>(&out[0]),
                         reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    }
    return out;
}

int cbcChunk(AesCbcChunkCipher::Direction direction, const std::string& key, const std::string& iv, char* buffer,
             int length, bool pad)
{
    // A negative length would become a huge size_t below, so it is refused here.
    if (length < 0)
        throw std::invalid_argument("AES-CBC chunk length is negative");
    AesCbcChunkCipher cipher(key, direction);
    // The caller guarantees room for the padding block.
    const std::size_t n = static_cast<std::size_t>(length);
    // The capacity passed is the length plus one block, the most PKCS#7 can add: length 32 with
    // padding yields 48 bytes.
    return static_cast<int>(cipher.process(iv, buffer, n, n + kBlock, pad));
}

} // namespace

std::string aesEcbEncrypt(const std::string& key, const std::string& data)
{
    return ecb<CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption>(key, data, true);
}

std::string aesEcbDecrypt(const std::string& key, const std::string& data)
{
    return ecb<CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption>(key, data, false);
}

int aesCbcEncryptChunk(const std::string& key, const std::string& iv, char* buffer, int length, bool pad)
{
    return cbcChunk(AesCbcChunkCipher::Direction::Encrypt, key, iv, buffer, length, pad);
}

int aesCbcDecryptChunk(const std::string& key, const std::string& iv, char* buffer, int length, bool pad)
{
    return cbcChunk(AesCbcChunkCipher::Direction::Decrypt, key, iv, buffer, length, pad);
}
