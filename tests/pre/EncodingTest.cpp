// Encoding rules the keys and capsules rely on, checked through the engine's codec.
#include <gtest/gtest.h> // before cpprest, whose U() macro breaks gtest templates

#include "pre/KeyMessage.h"
#include "pre/PairingContext.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Pairing.h"
#include "tests/support/PreVectors.h"

TEST(ElementEncoding, KeyMessageElementFixedAndCompact)
{
    const bls24::GT five = KeyMessage::fromBytes(std::string(1, '\x05')).value();
    const std::string fixed = bls24::encodeGT(five, true);
    ASSERT_EQ(fixed.size(), 1920u);
    std::string expected(1920, '\0');
    expected[79] = '\x05';
    EXPECT_EQ(fixed, expected);
    EXPECT_EQ(bls24::encodeGT(five, false), std::string(1, '\x05'));
    EXPECT_EQ(toHex(bls24::encodeGT(five, false)), vectorHex("encodings/gt_five_compact"));
}

TEST(ElementEncoding, InfinityAndOffCurveInputs)
{
    EXPECT_EQ(bls24::encodeG1(bls24::G1::infinity()), vectorBytes("encodings/g1_infinity"));
    const bls24::G2 zero = bls24::decodeG2(std::string(640, '\0'));
    EXPECT_TRUE(zero.isInfinity());
    EXPECT_EQ(bls24::encodeG2(zero), vectorBytes("decode_g2_zero/reencoded"));
    // h with one coordinate byte changed is off the twist: infinity, no error.
    std::string damaged = PairingContext::generatorG2Bytes();
    damaged[100] ^= 1;
    EXPECT_TRUE(bls24::decodeG2(damaged).isInfinity());
}

TEST(ElementEncoding, ShortInputStartingBeyondTheEndIsOutOfRange)
{
    EXPECT_THROW(bls24::decodeG1(std::string(100, '\0')), std::out_of_range);
    EXPECT_THROW(bls24::decodeGT(std::string(1000, '\0')), std::out_of_range);
}

TEST(ElementEncoding, ValuesAbovePAreReducedSilently)
{
    // X = p + 5 re-encodes as 5.
    const std::string p = fromHex(vectorHex("curve/p"));
    std::string g = PairingContext::generatorG1Bytes();
    bls24::Big pPlus5 = bls24::Big::fromBytes(p) + bls24::Big(5);
    g.replace(0, 80, pPlus5.toBytes(80, true));
    const std::string reencoded = bls24::encodeG1(bls24::decodeG1(g));
    std::string five(80, '\0');
    five[79] = 5;
    EXPECT_EQ(reencoded.substr(0, 80), five);
}
