/*
 * Derives each chunk's CBC IV by encrypting a zero-padded decimal counter block under a SHA-256 of
 * the file key. A whole batch of counter blocks is built first and encrypted in one call.
 */
#include "container/ChunkIvSequence.h"

#include "pre/Aes.h"
#include "pre/Digest.h"

#include <stdexcept>

ChunkIvSequence::ChunkIvSequence(const std::string& fileKey)
    : ivKey(sha256(fileKey))
{
}

std::string ChunkIvSequence::counterBlock(std::uint64_t index)
{
    if (index == 0)
        throw std::out_of_range("chunk numbers start at 1");
    const std::string digits = std::to_string(index);
    if (digits.size() > IvSize)
        throw std::out_of_range("chunk number too large");
    // Index 42 gives 14 zero bytes followed by the two characters "42".
    return std::string(IvSize - digits.size(), '\0') + digits;
}

std::string ChunkIvSequence::ivs(std::uint64_t first, std::size_t count) const
{
    std::string blocks;
    blocks.reserve(count * IvSize);
    for (std::size_t k = 0; k < count; ++k)
        blocks += counterBlock(first + k);
    // ECB encrypts each block on its own, so one call yields every IV of the batch.
    return aesEcbEncrypt(ivKey, blocks);
}
