/*
 * Checks how per-chunk IVs are made: a counter is written as right-aligned decimal digits in a
 * 16-byte block padded with NULs, and each IV is that block encrypted with AES-ECB under the
 * SHA-256 digest of the file key. A batch from ivs must equal the single IVs for the same
 * counters.
 */
#include "container/ChunkIvSequence.h"

#include "pre/Aes.h"
#include "pre/Digest.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ChunkIvSequenceTest, CounterBlockHoldsRightAlignedDecimalDigits)
{
    EXPECT_EQ(ChunkIvSequence::counterBlock(1), std::string(15, '\0') + "1");
    EXPECT_EQ(ChunkIvSequence::counterBlock(12), std::string(14, '\0') + "12");
    EXPECT_EQ(ChunkIvSequence::counterBlock(1234567), std::string(9, '\0') + "1234567");
    EXPECT_EQ(ChunkIvSequence::counterBlock(9999999999999999ull), "9999999999999999");
    // Zero and any value of more than sixteen digits lie outside the block's range and throw.
    EXPECT_THROW(ChunkIvSequence::counterBlock(0), std::out_of_range);
    EXPECT_THROW(ChunkIvSequence::counterBlock(10000000000000000ull), std::out_of_range);
}

TEST(ChunkIvSequenceTest, BatchesEqualOneIvPerChunkUnderTheDigestKey)
{
    const std::string fileKey = std::string(31, '\x5a') + "\x01";
    const ChunkIvSequence sequence(fileKey);
    const std::string batch = sequence.ivs(250, 20); // crosses 255/256 and the 3-digit boundary
    ASSERT_EQ(batch.size(), 20u * 16);
    const std::string ivKey = sha256(fileKey);
    for (std::uint64_t i = 250; i < 270; ++i) {
        const std::string expected = aesEcbEncrypt(ivKey, ChunkIvSequence::counterBlock(i));
        EXPECT_EQ(batch.substr((i - 250) * 16, 16), expected) << i;
        EXPECT_EQ(sequence.iv(i), expected) << i;
    }
    // A different file key must give a different IV for the same counter.
    EXPECT_NE(ChunkIvSequence(std::string(32, 'k')).iv(1), sequence.iv(1));
}

} // namespace
