/*
 * AES-256-CBC over chunks that are processed in place, with one key schedule reused for many
 * chunks: each process() call restarts the chain from its own IV, then encrypts or decrypts with
 * optional PKCS#7 padding. Length and padding errors throw Crypto++ exceptions whose texts match
 * StreamTransformationFilter. An encrypting cipher also keeps a raw AES block cipher, which
 * encryptChunks uses to advance up to eight independent chains at once. A decrypting cipher has no
 * block cipher, so encryptChunks refuses it.
 */
#include "pre/AesCbcChunkCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kKeyLength = 32;

// The exception texts match Crypto++'s StreamTransformationFilter, which callers may show.
[[noreturn]] void throwPlaintextLength()
{
    throw CryptoPP::InvalidDataFormat(
        "StreamTransformationFilter: plaintext length is not a multiple of block size and NO_PADDING is specified");
}

[[noreturn]] void throwCiphertextLength()
{
    throw CryptoPP::InvalidCiphertext("StreamTransformationFilter: ciphertext length is not a multiple of block size");
}

[[noreturn]] void throwBadPadding()
{
    throw CryptoPP::InvalidCiphertext("StreamTransformationFilter: invalid PKCS #7 block padding found");
}

} // namespace

AesCbcChunkCipher::AesCbcChunkCipher(const std::string& key, Direction direction)
    : cipherDirection(direction)
{
    if (key.size() < kKeyLength)
        throw std::invalid_argument("AES key must hold at least 32 bytes");
    const auto* k = reinterpret_cast<const CryptoPP::byte*>(key.data());
    // The zero IV only satisfies the mode's constructor; process() resynchronizes to the real IV
    // before any data goes through.
    const CryptoPP::byte zeroIv[kBlock] = {};
    if (direction == Direction::Encrypt) {
        cipher = std::make_unique<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(k, kKeyLength, zeroIv);
        // Only an encrypting cipher has block; encryptChunks checks the direction before it uses
        // it.
        block = std::make_unique<CryptoPP::AES::Encryption>(k, kKeyLength);
    } else
        cipher = std::make_unique<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(k, kKeyLength, zeroIv);
}

AesCbcChunkCipher::~AesCbcChunkCipher() = default;
AesCbcChunkCipher::AesCbcChunkCipher(AesCbcChunkCipher&&) noexcept = default;
AesCbcChunkCipher& AesCbcChunkCipher::operator=(AesCbcChunkCipher&&) noexcept = default;

std::size_t AesCbcChunkCipher::process(const std::string& iv, unsigned char* buffer, std::size_t length,
                                       std::size_t capacity, bool pad)
{
    if (iv.size() < kBlock)
        throw std::invalid_argument("AES-CBC initialisation vector must hold at least 16 bytes");
    // A null buffer is accepted only together with length 0.
    if (length > 0 && buffer == nullptr)
        throw std::invalid_argument("AES-CBC buffer is null");
    // Restart the chain from the given IV; the key schedule is kept.
    cipher->Resynchronize(reinterpret_cast<const CryptoPP::byte*>(iv.data()), static_cast<int>(kBlock));
    return cipherDirection == Direction::Encrypt ? encrypt(buffer, length, capacity, pad)
                                                 : decrypt(buffer, length, pad);
}

std::size_t AesCbcChunkCipher::encrypt(unsigned char* buffer, std::size_t length, std::size_t capacity, bool pad)
{
    if (!pad) {
        if (length % kBlock != 0)
            throwPlaintextLength();
        if (length > 0)
            cipher->ProcessData(buffer, buffer, length);
        return length;
    }
    // PKCS#7 always adds 1 to 16 bytes, a whole block when the length is already aligned.
    const std::size_t padLength = kBlock - length % kBlock;
    const std::size_t total = length + padLength;
    if (total > capacity)
        throw std::length_error("AES-CBC buffer too small for the padded chunk");
    // Every pad byte holds the pad length, e.g. twelve bytes of value 12.
    std::memset(buffer + length, static_cast<int>(padLength), padLength);
    cipher->ProcessData(buffer, buffer, total);
    return total;
}

std::size_t AesCbcChunkCipher::decrypt(unsigned char* buffer, std::size_t length, bool pad)
{
    // With padding at least one block is required, since the last block carries the pad.
    if (length % kBlock != 0 || (pad && length == 0))
        throwCiphertextLength();
    if (!pad) {
        if (length > 0)
            cipher->ProcessData(buffer, buffer, length);
        return length;
    }
    // Decrypt into scratch space so that a padding error leaves the caller's buffer untouched.
    // Padding is only used on the last chunk of a file, so the copy is rare.
    CryptoPP::SecByteBlock plain(length);
    cipher->ProcessData(plain.data(), buffer, length);
    // The last plaintext byte gives the pad length, which must lie in 1 to 16 and fill every pad
    // byte: a chunk ending 03 03 03 loses 3 bytes.
    const std::size_t padLength = plain[length - 1];
    if (padLength < 1 || padLength > kBlock)
        throwBadPadding();
    for (std::size_t i = length - padLength; i < length; ++i) {
        if (plain[i] != padLength)
            throwBadPadding();
    }
    const std::size_t result = length - padLength;
    // Only the unpadded plaintext is copied back; SecByteBlock wipes the scratch copy when it goes
    // out of scope.
    std::memcpy(buffer, plain.data(), result);
    return result;
}

void AesCbcChunkCipher::encryptChunks(const std::string& ivs, unsigned char* buffer, std::size_t chunkSize,
                                      std::size_t count)
{
    if (cipherDirection != Direction::Encrypt)
        throw std::logic_error("encryptChunks needs an encrypting cipher");
    if (chunkSize % kBlock != 0)
        throwPlaintextLength();
    // Chunk k uses bytes 16k to 16k+15 of ivs; any bytes beyond count blocks are ignored.
    if (ivs.size() / kBlock < count)
        throw std::invalid_argument("AES-CBC chunks need 16 bytes of initialisation vector each");
    // Empty work returns before the null check, so a null buffer passes when there is nothing to
    // encrypt.
    if (count == 0 || chunkSize == 0)
        return;
    if (buffer == nullptr)
        throw std::invalid_argument("AES-CBC buffer is null");

    // Up to kLanes chains advance together: block i of every chain goes through AES in one
    // call, which pipelines the AES-NI rounds of independent blocks.
    constexpr std::size_t kLanes = 8;
    alignas(16) CryptoPP::byte plain[kLanes * kBlock];
    alignas(16) CryptoPP::byte chainA[kLanes * kBlock];
    alignas(16) CryptoPP::byte chainB[kLanes * kBlock];
    const CryptoPP::word32 flags =
        CryptoPP::BlockTransformation::BT_XorInput | CryptoPP::BlockTransformation::BT_AllowParallel;
    // Chunks go in groups of up to kLanes: count 20 gives groups of 8, 8 and 4 lanes.
    for (std::size_t first = 0; first < count; first += kLanes) {
        const std::size_t lanes = std::min(kLanes, count - first);
        CryptoPP::byte* previous = chainA;
        CryptoPP::byte* next = chainB;
        // Each lane's chain starts from the IV of its own chunk.
        for (std::size_t l = 0; l < lanes; ++l)
            std::memcpy(previous + l * kBlock, ivs.data() + (first + l) * kBlock, kBlock);
        for (std::size_t offset = 0; offset < chunkSize; offset += kBlock) {
            // Gathers the block at this offset from every lane so the blocks sit next to each
            // other for one AES call.
            for (std::size_t l = 0; l < lanes; ++l)
                std::memcpy(plain + l * kBlock, buffer + (first + l) * chunkSize + offset, kBlock);
            // next = AES(plain XOR previous), block by block.
            block->AdvancedProcessBlocks(plain, previous, next, lanes * kBlock, flags);
            // The ciphertext goes back in place, and next keeps it as the chaining value.
            for (std::size_t l = 0; l < lanes; ++l)
                std::memcpy(buffer + (first + l) * chunkSize + offset, next + l * kBlock, kBlock);
            // The ciphertext just made becomes the previous block of the next step; swapping the
            // pointers avoids a copy.
            std::swap(previous, next);
        }
    }
    // plain held the last plaintext blocks, so it is wiped; chainA and chainB only ever hold IVs
    // and ciphertext.
    CryptoPP::SecureWipeArray(plain, sizeof plain);
}
