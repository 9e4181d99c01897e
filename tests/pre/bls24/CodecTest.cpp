#include <gtest/gtest.h>

#include <stdexcept>

#include "pre/bls24/Bls24.h"
#include "tests/support/TestBytes.h"

using namespace bls24;

namespace {
std::string fixedBytes(const Big& v)
{
    return v.toBytes(80, true);
}
} // namespace

TEST(CodecFp, FixedAndCompactForms)
{
    EXPECT_EQ(encodeFp(Fp::zero(), true), std::string(80, '\0'));
    EXPECT_EQ(encodeFp(Fp::zero(), false), "");
    EXPECT_EQ(toHex(encodeFp(Fp::fromU64(0x1234), false)), "1234");
    Fp top = Fp::fromBig(Curve::get().p - Big(1));
    EXPECT_EQ(encodeFp(top, true), fixedBytes(Curve::get().p - Big(1)));
    EXPECT_EQ(encodeFp(top, false).size(), 79u); // p has 629 bits
}

TEST(CodecGT, CoefficientOrderFollowsTheTower)
{
    // Coefficient n = 8a + 4b + 2c + d is the i^d part of the W^(a + 3b + 6c) coefficient.
    GT w;
    for (int j = 0; j < 12; ++j)
        w.coeff(j) = Fp2(Fp::fromU64(100 + 2 * j), Fp::fromU64(101 + 2 * j));
    std::string bytes = encodeGT(w, true);
    ASSERT_EQ(bytes.size(), 1920u);
    for (int n = 0; n < 24; ++n) {
        int a = n / 8, b = (n / 4) % 2, c = (n / 2) % 2, d = n % 2;
        int power = a + 3 * b + 6 * c;
        EXPECT_EQ(Big::fromBytes(bytes.substr(80 * n, 80)), Big(static_cast<uint64_t>(100 + 2 * power + d))) << n;
    }
    EXPECT_EQ(decodeGT(bytes), w);
    // Compact form: each coefficient minimal; here one byte each.
    EXPECT_EQ(encodeGT(w, false).size(), 24u);
}

TEST(CodecGT, KeyMessageCompactFormGivesTheKeyBytes)
{
    std::string key = fromHex("0000dcd4169d03c11c85d71ca6d54068ea87057c1aad4e58d891404939e4c152");
    std::string compact = encodeGT(Fp24::fromFp(Fp::fromBig(Big::fromBytes(key))), false);
    EXPECT_EQ(compact, key.substr(2));
    std::string fixed = encodeGT(Fp24::fromFp(Fp::fromBig(Big(5))), true);
    EXPECT_EQ(fixed, std::string(79, '\0') + "\x05" + std::string(1840, '\0'));
}

TEST(CodecG1, KeepsCoordinatesAsGiven)
{
    std::string bytes = fixedBytes(Big(2)) + fixedBytes(Big(3)) + fixedBytes(Big(4));
    G1 p = decodeG1(bytes);
    EXPECT_EQ(p.form(), G1::Form::General);
    EXPECT_EQ(encodeG1(p), bytes); // not on the curve, not normalised: kept as is
    // Normalised points are written with Z = 1; a decoded (1, 1, 0) is infinity.
    EXPECT_EQ(encodeG1(G1::generator()).substr(160), fixedBytes(Big(1)));
    G1 inf = decodeG1(encodeG1(G1::infinity()));
    EXPECT_TRUE(inf.isInfinity());
    EXPECT_EQ(encodeG1(inf), encodeG1(G1::infinity()));
}

TEST(CodecG2, RoundTripAndRejection)
{
    const G2& h = G2::generator();
    EXPECT_EQ(decodeG2(encodeG2(h)), h);
    // One flipped bit puts the point off the twist: infinity, no error.
    std::string bytes = encodeG2(h);
    bytes[600] ^= 1;
    EXPECT_TRUE(decodeG2(bytes).isInfinity());
    EXPECT_EQ(encodeG2(G2::infinity()), std::string(640, '\0'));
}

TEST(CodecDecoders, ValuesAtOrAboveThePrimeAreReduced)
{
    const Big& p = Curve::get().p;
    std::string g = encodeG1(G1::generator());
    std::string big = fixedBytes(p + Big(5)) + g.substr(80);
    EXPECT_EQ(encodeG1(decodeG1(big)).substr(0, 80), fixedBytes(Big(5)));
    // h with x0 + p still decodes to h.
    std::string h = encodeG2(G2::generator());
    std::string shifted = fixedBytes(Big::fromBytes(h.substr(0, 80)) + p) + h.substr(80);
    EXPECT_EQ(decodeG2(shifted), G2::generator());
    std::string gt = fixedBytes(p) + std::string(1840, '\0');
    EXPECT_TRUE(decodeGT(gt).isZero());
}

// A slice that starts beyond the end throws std::out_of_range; one cut short by the end
// is read from the bytes that are there.
TEST(CodecDecoders, ShortInputRules)
{
    struct Case {
        const char* what;
        size_t length;
        bool throws;
    } g1Cases[] = {
        {"empty", 0, true},   {"two slices", 159, true}, {"Z slice empty", 160, false}, {"Z slice short", 200, false},
        {"full", 240, false}, {"longer", 300, false}};
    std::string g1Bytes = encodeG1(G1::generator()) + std::string(60, '\x07');
    for (const Case& c : g1Cases) {
        SCOPED_TRACE(c.what);
        std::string in = g1Bytes.substr(0, c.length);
        if (c.throws) {
            EXPECT_THROW(decodeG1(in), std::out_of_range);
        } else {
            G1 p = decodeG1(in);
            EXPECT_EQ(encodeG1(p).substr(0, 160), g1Bytes.substr(0, 160));
        }
    }
    // The short Z slice is the big-endian value of the bytes present.
    G1 shortZ = decodeG1(g1Bytes.substr(0, 162));
    EXPECT_EQ(encodeG1(shortZ).substr(160), fixedBytes(Big(0)));
    std::string custom = std::string(160, '\0') + "\x01\x02";
    EXPECT_EQ(encodeG1(decodeG1(custom)).substr(160), fixedBytes(Big(0x0102)));

    try {
        decodeG1("");
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid string position");
    }

    std::string gt = encodeGT(Fp24::fromFp(Fp::fromBig(Big(9))), true);
    EXPECT_EQ(decodeGT(gt.substr(0, 1841)), Fp24::fromFp(Fp::fromBig(Big(9)))); // last slice 1 byte of zero
    EXPECT_THROW(decodeGT(gt.substr(0, 1839)), std::out_of_range);
    EXPECT_NO_THROW(decodeGT(gt.substr(0, 1840)));
    EXPECT_THROW(decodeG2(std::string(559, '\0')), std::out_of_range);
    EXPECT_TRUE(decodeG2(std::string(560, '\0')).isInfinity());
}
