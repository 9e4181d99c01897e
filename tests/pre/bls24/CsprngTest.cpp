/*
 * Checks that Csprng gives a deterministic stream fixed by the text and number passed to
 * strongInit: equal inputs repeat it and a changed input alters it. strongBigrand is checked by
 * rebuilding its result from the same bytes.
 */
#include <gtest/gtest.h>

#include "pre/bls24/Csprng.h"
#include "pre/bls24/Curve.h"

using namespace bls24;

namespace {
// Collects count successive strongRng outputs, each kept as one byte.
std::string draw(Csprng& rng, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<char>(rng.strongRng()));
    return out;
}
} // namespace

TEST(Csprng, SameInputsGiveTheSameStream)
{
    Csprng a, b;
    a.strongInit("seed text", 42);
    b.strongInit("seed text", 42);
    EXPECT_EQ(draw(a, 200), draw(b, 200));
}

TEST(Csprng, EveryInputChangesTheStream)
{
    // Each instance differs from base in one input only, including letter case and an empty text.
    Csprng base, otherTod, otherRaw, caseChanged, noRaw;
    base.strongInit("abcdef", 7);
    otherTod.strongInit("abcdef", 8);
    otherRaw.strongInit("abcdeg", 7);
    caseChanged.strongInit("ABCDEF", 7);
    noRaw.strongInit("", 7);
    std::string ref = draw(base, 64);
    EXPECT_NE(draw(otherTod, 64), ref);
    EXPECT_NE(draw(otherRaw, 64), ref);
    EXPECT_NE(draw(caseChanged, 64), ref);
    EXPECT_NE(draw(noRaw, 64), ref);
}

TEST(Csprng, ReinitRestartsTheStream)
{
    Csprng rng;
    rng.strongInit("x", 1);
    std::string first = draw(rng, 100);
    rng.strongInit("x", 1);
    EXPECT_EQ(draw(rng, 100), first);
}

// strong_bigrand takes eight 64-bit words (first byte most significant, first word least
// significant) and a ninth when those are below the modulus.
TEST(Csprng, BigrandWordLayoutAndNinthWord)
{
    // twin replays the same stream, so the loop below can rebuild, byte by byte, what each
    // strongBigrand call reads.
    Csprng rng, twin;
    rng.strongInit("bigrand layout", 3);
    twin.strongInit("bigrand layout", 3);
    const Big& r = curveOrder();
    int ninthWords = 0;
    for (int call = 0; call < 1500; ++call) {
        Big value;
        for (int w = 0; w < 9; ++w) {
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
                word = (word << 8) | twin.strongRng();
            value.limb(w) = word;
            // At w == 7 eight words (512 bits) are filled. A ninth word is read only when those
            // are below r, and ninthWords requires at least one of the 1500 calls to take it.
            if (w == 7 && value >= r)
                break;
            if (w == 8)
                ++ninthWords;
        }
        Big got = rng.strongBigrand(r);
        ASSERT_EQ(got, value % r) << call;
        ASSERT_LT(got, r);
    }
    EXPECT_GT(ninthWords, 0);
}

TEST(Csprng, BigrandWithSmallModulus)
{
    Csprng rng;
    rng.strongInit("small", 9);
    for (int i = 0; i < 50; ++i)
        EXPECT_LT(rng.strongBigrand(Big(1000)), Big(1000));
    // A zero modulus yields zero instead of throwing.
    EXPECT_TRUE(rng.strongBigrand(Big()).isZero());
}
