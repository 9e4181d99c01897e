/*
 * Checks that randomBytes returns exactly the requested length, zero included, and that two
 * 32-byte draws differ.
 */
#include "pre/RandomBytes.h"

#include <gtest/gtest.h>

TEST(RandomBytes, GivesTheRequestedCountAndFreshValues)
{
    EXPECT_EQ(randomBytes(0), "");
    for (std::size_t n : {1u, 32u, 64u, 5000u})
        EXPECT_EQ(randomBytes(n).size(), n);
    // 2^-256 chance of a false failure.
    EXPECT_NE(randomBytes(32), randomBytes(32));
}
