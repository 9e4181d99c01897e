/*
 * Tests AesCbcChunkCipher, which keys AES once and then encrypts or decrypts many CBC chunks in
 * place, each started from its own 16-byte IV. Results are compared with free functions such as
 * aesCbcEncryptChunk and with repeated single-chunk calls, including through the batch
 * encryptChunks that handles several chunks side by side. Other tests check that padding respects
 * the buffer capacity, and that wrong keys, IVs, sizes or directions throw.
 */
#include "pre/AesCbcChunkCipher.h"

#include "pre/Aes.h"
#include "tests/support/TestBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A 32-byte key followed by extra bytes; the tests show a longer key is accepted while 31 bytes
// are refused.
const std::string kKey = std::string("0123456789abcdef0123456789ABCDEF") + "tail ignored";

// Gives each chunk index its own IV, differing in the first and last byte.
std::string ivFor(int chunk)
{
    std::string iv(16, '\0');
    iv[0] = static_cast<char>(chunk);
    iv[15] = static_cast<char>(0xa0 + chunk);
    return iv;
}

// Deterministic content that differs by seed, so chunks are not identical.
std::string patterned(std::size_t n, int seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 13 + static_cast<std::size_t>(seed));
    return s;
}

} // namespace

TEST(AesCbcChunkCipher, OneKeyingServesManyChunksLikeTheChunkFunctions)
{
    // A file: three full chunks without padding, then a short padded tail, each with its own IV.
    const std::vector<std::pair<std::size_t, bool>> chunks = {
        {4096, false}, {4096, false}, {4096, false}, {1000, true}};
    AesCbcChunkCipher encryptor(kKey, AesCbcChunkCipher::Direction::Encrypt);
    AesCbcChunkCipher decryptor(kKey, AesCbcChunkCipher::Direction::Decrypt);
    int index = 0;
    for (const auto& [length, pad] : chunks) {
        SCOPED_TRACE(index);
        const std::string plain = patterned(length, index);
        std::vector<char> viaObject(4096, '\0');
        std::vector<char> viaFunction(4096, '\0');
        std::copy(plain.begin(), plain.end(), viaObject.begin());
        std::copy(plain.begin(), plain.end(), viaFunction.begin());

        // process returns the new length; with padding the 1000-byte tail grows, and the encrypted
        // length must equal the free function's.
        const std::size_t n = encryptor.process(ivFor(index), viaObject.data(), length, viaObject.size(), pad);
        const int m = aesCbcEncryptChunk(kKey, ivFor(index), viaFunction.data(), static_cast<int>(length), pad);
        ASSERT_EQ(n, static_cast<std::size_t>(m));
        EXPECT_EQ(viaObject, viaFunction);

        // Decrypting with the same IV and padding flag restores the original length and bytes.
        EXPECT_EQ(decryptor.process(ivFor(index), viaObject.data(), n, viaObject.size(), pad), length);
        EXPECT_EQ(std::string(viaObject.data(), length), plain);
        ++index;
    }
}

TEST(AesCbcChunkCipher, EveryCallRestartsFromItsOwnIv)
{
    AesCbcChunkCipher encryptor(kKey, AesCbcChunkCipher::Direction::Encrypt);
    std::string first = patterned(64, 1);
    std::string second = first;
    // Using the same IV on a second call must give the same ciphertext, showing that no chaining
    // value carries over between calls.
    encryptor.process(ivFor(7), &first[0], first.size(), first.size(), false);
    encryptor.process(ivFor(7), &second[0], second.size(), second.size(), false);
    EXPECT_EQ(first, second) << "state of the previous chunk leaked into the next";
}

TEST(AesCbcChunkCipher, RefusesToPadBeyondTheCapacity)
{
    AesCbcChunkCipher encryptor(kKey, AesCbcChunkCipher::Direction::Encrypt);
    std::vector<char> buffer(4096, 'x');
    const std::vector<char> before = buffer;
    // Padding adds at least one byte up to a block boundary: 4095 fits as 4096, but 4096 would
    // need a further block beyond the capacity, and the buffer must stay untouched.
    EXPECT_THROW(encryptor.process(ivFor(0), buffer.data(), 4096, 4096, true), std::length_error);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(encryptor.process(ivFor(0), buffer.data(), 4095, 4096, true), 4096u);
}

TEST(AesCbcChunkCipher, RejectsShortKeyAndIv)
{
    EXPECT_THROW(AesCbcChunkCipher(kKey.substr(0, 31), AesCbcChunkCipher::Direction::Encrypt), std::invalid_argument);
    AesCbcChunkCipher decryptor(kKey, AesCbcChunkCipher::Direction::Decrypt);
    std::vector<char> buffer(16, 'x');
    EXPECT_THROW(decryptor.process("short", buffer.data(), 16, 16, false), std::invalid_argument);
}

TEST(AesCbcChunkCipher, SideBySideChunksMatchOneAtATime)
{
    // Counts below, at and above the number of chains run together, and a partial last group.
    for (std::size_t count : {1u, 3u, 8u, 9u, 17u}) {
        for (std::size_t chunkSize : {16u, 4096u}) {
            SCOPED_TRACE(std::to_string(count) + " chunks of " + std::to_string(chunkSize));
            std::string ivs;
            for (std::size_t j = 0; j < count; ++j)
                ivs += ivFor(static_cast<int>(j));
            const std::string plain = patterned(count * chunkSize, static_cast<int>(count));
            std::string batched = plain;
            std::string single = plain;

            AesCbcChunkCipher encryptor(kKey, AesCbcChunkCipher::Direction::Encrypt);
            // IVs are laid end to end, 16 bytes per chunk; the batch must match per-chunk process
            // calls and differ from the input.
            encryptor.encryptChunks(ivs, &batched[0], chunkSize, count);
            for (std::size_t j = 0; j < count; ++j)
                encryptor.process(ivFor(static_cast<int>(j)), &single[j * chunkSize], chunkSize, chunkSize, false);
            EXPECT_EQ(batched, single);
            EXPECT_NE(batched, plain);
        }
    }
}

TEST(AesCbcChunkCipher, SideBySideChunksRejectBadArguments)
{
    AesCbcChunkCipher encryptor(kKey, AesCbcChunkCipher::Direction::Encrypt);
    AesCbcChunkCipher decryptor(kKey, AesCbcChunkCipher::Direction::Decrypt);
    const std::string ivs = ivFor(0) + ivFor(1);
    std::string data(64, 'x');
    // A decrypting object cannot run the encrypting batch, a chunk size of 30 is not a whole
    // number of blocks, and 31 IV bytes are one short for two chunks; none of these may touch the
    // data.
    EXPECT_THROW(decryptor.encryptChunks(ivs, &data[0], 32, 2), std::logic_error);
    EXPECT_ANY_THROW(encryptor.encryptChunks(ivs, &data[0], 30, 2));
    EXPECT_THROW(encryptor.encryptChunks(ivs.substr(0, 31), &data[0], 32, 2), std::invalid_argument);
    EXPECT_EQ(data, std::string(64, 'x'));
}
