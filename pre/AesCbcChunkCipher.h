#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace CryptoPP {
class SymmetricCipher;
}

// AES-256-CBC over one buffer at a time, keyed once and reused for every chunk of a file.
// Each call restarts CBC from the IV it is given, so the result of process() equals that of
// aesCbcEncryptChunk / aesCbcDecryptChunk for the same key, IV and data, without re-running
// the key schedule per chunk. Uses AES-NI where the processor has it.
class AesCbcChunkCipher
{
public:
    enum class Direction { Encrypt, Decrypt };

    // Only the first 32 bytes of `key` are used; a shorter key throws std::invalid_argument.
    AesCbcChunkCipher(const std::string& key, Direction direction);
    ~AesCbcChunkCipher();
    AesCbcChunkCipher(AesCbcChunkCipher&&) noexcept;
    AesCbcChunkCipher& operator=(AesCbcChunkCipher&&) noexcept;
    AesCbcChunkCipher(const AesCbcChunkCipher&) = delete;
    AesCbcChunkCipher& operator=(const AesCbcChunkCipher&) = delete;

    Direction direction() const { return direction_; }

    // Transforms the first `length` bytes of `buffer` in place with the first 16 bytes of `iv`
    // and returns the length of the result. With `pad`, encryption appends PKCS#7 padding (so
    // the result needs up to 16 bytes more than `length`, bounded by `capacity`) and decryption
    // checks and strips it. Errors are thrown as Crypto++ exceptions carrying the texts of its
    // StreamTransformationFilter; after a padding error the buffer is left as it was.
    std::size_t process(const std::string& iv, unsigned char* buffer, std::size_t length,
                        std::size_t capacity, bool pad);
    std::size_t process(const std::string& iv, char* buffer, std::size_t length, std::size_t capacity,
                        bool pad)
    {
        return process(iv, reinterpret_cast<unsigned char*>(buffer), length, capacity, pad);
    }

private:
    std::size_t encrypt(unsigned char* buffer, std::size_t length, std::size_t capacity, bool pad);
    std::size_t decrypt(unsigned char* buffer, std::size_t length, bool pad);

    Direction direction_;
    std::unique_ptr<CryptoPP::SymmetricCipher> cipher_;
};
