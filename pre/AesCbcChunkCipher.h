#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace CryptoPP {
class BlockCipher;
class SymmetricCipher;
} // namespace CryptoPP

// AES-256-CBC over one buffer at a time, keyed once and reused for every chunk of a file.
// Each call restarts CBC from the IV it is given, so the result of process() equals that of
// aesCbcEncryptChunk / aesCbcDecryptChunk for the same key, IV and data, without re-running
// the key schedule per chunk. Uses AES-NI where the processor has it.
class AesCbcChunkCipher {
public:
    enum class Direction { Encrypt, Decrypt };

    // Only the first 32 bytes of `key` are used; a shorter key throws std::invalid_argument.
    AesCbcChunkCipher(const std::string& key, Direction direction);
    ~AesCbcChunkCipher();
    AesCbcChunkCipher(AesCbcChunkCipher&&) noexcept;
    AesCbcChunkCipher& operator=(AesCbcChunkCipher&&) noexcept;
    AesCbcChunkCipher(const AesCbcChunkCipher&) = delete;
    AesCbcChunkCipher& operator=(const AesCbcChunkCipher&) = delete;

    Direction direction() const { return cipherDirection; }

    // Transforms the first `length` bytes of `buffer` in place with the first 16 bytes of `iv`
    // and returns the length of the result. With `pad`, encryption appends PKCS#7 padding (so
    // the result needs up to 16 bytes more than `length`, bounded by `capacity`) and decryption
    // checks and strips it. Errors are thrown as Crypto++ exceptions carrying the texts of its
    // StreamTransformationFilter; after a padding error the buffer is left as it was.
    std::size_t process(const std::string& iv, unsigned char* buffer, std::size_t length, std::size_t capacity,
                        bool pad);
    std::size_t process(const std::string& iv, char* buffer, std::size_t length, std::size_t capacity, bool pad)
    {
        return process(iv, reinterpret_cast<unsigned char*>(buffer), length, capacity, pad);
    }

    // Encrypts `count` consecutive unpadded chunks of `chunkSize` bytes (a multiple of 16) in
    // place; `ivs` holds the chunks' IVs back to back, 16 bytes each (chunk j uses bytes
    // 16j to 16j + 15). Same bytes as `count` calls of process(). The chunks are independent
    // CBC chains, so they are encrypted side by side, several times faster than one chain at a
    // time. Encrypting ciphers only.
    void encryptChunks(const std::string& ivs, unsigned char* buffer, std::size_t chunkSize, std::size_t count);
    void encryptChunks(const std::string& ivs, char* buffer, std::size_t chunkSize, std::size_t count)
    {
        encryptChunks(ivs, reinterpret_cast<unsigned char*>(buffer), chunkSize, count);
    }

private:
    std::size_t encrypt(unsigned char* buffer, std::size_t length, std::size_t capacity, bool pad);
    std::size_t decrypt(unsigned char* buffer, std::size_t length, bool pad);

    Direction cipherDirection;
    std::unique_ptr<CryptoPP::SymmetricCipher> cipher;
    // Plain AES encryption under the same key, for the side-by-side chains of encryptChunks.
    std::unique_ptr<CryptoPP::BlockCipher> block;
};
