#include <gtest/gtest.h>

#include <string>

#include "pre/bls24/Bls24.h"
#include "pre/bls24/ConstantTime.h"
#include "tests/pre/bls24/ScalarCases.h"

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

// k mod r = sum_i x^i sum_j w_ij 2^(5j) with every window odd in [-31, 31], the top window
// of each digit giving its sign: the form the G2 and GT loops add up, one table entry and
// one sign per window.
TEST(Scalar, OddWindowsRecomposeTheScalarModR)
{
    const Curve& c = Curve::get();
    for (const scalarcases::Case& sc : scalarcases::edgeAndRandomScalars("odd windows", 24)) {
        SCOPED_TRACE(sc.what);
        OddDigit w[8][kOddWindows];
        baseXOddWindows(sc.k, w);
        // The positive and the negative windows summed apart (Big has no sign).
        Big positive, negative;
        for (int i = 7; i >= 0; --i) {
            Big digitPositive, digitNegative;
            for (int j = kOddWindows - 1; j >= 0; --j) {
                ASSERT_LT(w[i][j].index, 16u);
                ASSERT_TRUE(w[i][j].negate == 0 || w[i][j].negate == ~0ULL);
                const Big magnitude(2 * w[i][j].index + 1);
                digitPositive = (digitPositive << kOddWindowBits) + (w[i][j].negate ? Big() : magnitude);
                digitNegative = (digitNegative << kOddWindowBits) + (w[i][j].negate ? magnitude : Big());
            }
            const OddDigit& topWindow = w[i][kOddWindows - 1];
            EXPECT_EQ(digitNegative < digitPositive, topWindow.negate == 0) << i;
            positive = positive * c.x + digitPositive;
            negative = negative * c.x + digitNegative;
        }
        EXPECT_EQ(positive % c.r, (sc.k % c.r + negative) % c.r);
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

    // Entries of many words (a point of the G2 tables) come back whole, every word of them.
    AffineCoordinates<Fp4> points[5];
    for (uint64_t i = 0; i < 5; ++i) {
        auto fp2 = [i](uint64_t k) { return Fp2(Fp::fromU64(100 * k + i), -Fp::fromU64(100 * k + 50 + i)); };
        points[i] = {Fp4(fp2(1), fp2(2)), Fp4(fp2(3), fp2(4))};
    }
    for (size_t i = 0; i < 5; ++i) {
        const AffineCoordinates<Fp4> got = lookup(points, 5, i);
        EXPECT_TRUE(got.x == points[i].x && got.y == points[i].y) << i;
    }
}
