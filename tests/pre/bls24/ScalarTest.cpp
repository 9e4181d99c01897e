#include <gtest/gtest.h>

#include <string>

#include "pre/bls24/Bls24.h"
#include "pre/bls24/ConstantTime.h"

using namespace bls24;

namespace {

Big sample(int i)
{
    Csprng rng;
    rng.strongInit("scalar test " + std::to_string(i), 0xFFFFFFFFu);
    return rng.strongBigrand(curveOrder());
}

} // namespace

// k mod r = sum d_i x^i with every digit below x, for scalars below and above r.
TEST(Scalar, BaseXDigitsRecomposeTheScalarModR)
{
    const Curve& c = Curve::get();
    const Big cases[] = {Big(), Big(1),       c.x - Big(1), c.x,       c.r - Big(1),
                         c.r,   c.r + Big(5), sample(1),    sample(2), (Big(1) << 639) + sample(3)};
    for (const Big& k : cases) {
        uint64_t d[8];
        baseXDigits(k, d);
        Big sum;
        for (int i = 7; i >= 0; --i) {
            EXPECT_LT(Big(d[i]), c.x);
            sum = sum * c.x + Big(d[i]);
        }
        EXPECT_EQ(sum, k % c.r) << k.toHex();
    }
}

TEST(ConstantTime, MaskEqualAndLookup)
{
    const uint64_t pairs[][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {~0ULL, ~0ULL, 1}, {1ULL << 63, 0, 0}, {15, 15, 1}};
    for (const auto& p : pairs)
        EXPECT_EQ(maskEqual(p[0], p[1]), p[2] ? ~0ULL : 0ULL) << p[0] << " " << p[1];
    EXPECT_EQ(maskFromBit(1), ~0ULL);
    EXPECT_EQ(maskFromBit(0), 0ULL);

    Fp table[9];
    for (int i = 0; i < 9; ++i)
        table[i] = Fp::fromU64(100 + i);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(lookup(table, 9, i), table[i]) << i;
    EXPECT_TRUE(lookup(table, 9, 9).isZero());
}
