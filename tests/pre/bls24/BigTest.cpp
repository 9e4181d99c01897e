/*
 * Tests bls24::Big, an unsigned integer capped at 640 bits, through byte and hex conversion,
 * arithmetic, comparison and bit access. Results are compared as hex strings or with operator==,
 * and each out-of-range result must throw a standard exception instead of wrapping.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pre/bls24/Big.h"
#include "tests/support/TestBytes.h"

using bls24::Big;

TEST(BigBytes, FromBytesSkipsLeadingZerosAndReadsBigEndian)
{
    // fromBytes drops leading zero bytes, so only the bytes after them count toward the width:
    // three zero bytes followed by 80 bytes of 0xff still fit. toHex writes whole bytes, giving
    // "00" for zero.
    struct Case {
        std::string bytes;
        std::string hex;
    } cases[] = {
        {"", "00"},
        {std::string(5, '\0'), "00"},
        {fromHex("0001"), "01"},
        {fromHex("000102ff"), "0102ff"},
        {fromHex("8000000000000000"
                 "01"),
         "800000000000000001"},
        {std::string(3, '\0') + std::string(80, '\xff'), std::string(160, 'f')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(Big::fromBytes(c.bytes).toHex(), c.hex);
    }
}

TEST(BigBytes, FromBytesRejectsMoreThan640Bits)
{
    // A 0x01 byte ahead of 80 zero bytes is 2^640, one bit past the cap.
    EXPECT_THROW(Big::fromBytes("\x01" + std::string(80, '\0')), std::overflow_error);
}

TEST(BigBytes, ToBytesMinimalOrJustified)
{
    Big v = Big::fromHex("0102");
    // The first argument is a maximum length, where 0 means no maximum. With the flag false the
    // output is minimal; with it true the output is left-padded with zeros to that length. A value
    // longer than the maximum throws either way.
    EXPECT_EQ(toHex(v.toBytes(0, false)), "0102");
    EXPECT_EQ(toHex(v.toBytes(80, false)), "0102");
    std::string fixed = v.toBytes(80, true);
    ASSERT_EQ(fixed.size(), 80u);
    EXPECT_EQ(toHex(fixed), std::string(156, '0') + "0102");
    EXPECT_EQ(Big().toBytes(0, false), "");
    EXPECT_EQ(Big().toBytes(80, true), std::string(80, '\0'));
    EXPECT_EQ(toHex(v.toBytes(0, true)), "0102"); // no maximum: nothing to pad to
    EXPECT_THROW(v.toBytes(1, true), std::length_error);
    EXPECT_THROW(v.toBytes(1, false), std::length_error);
}

TEST(BigBytes, BytesRoundTripAtFullWidth)
{
    std::string bytes(80, '\0');
    // The first byte is 11, which is not zero, so no leading byte is stripped and the value fills
    // all 80 bytes.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 37 + 11);
    EXPECT_EQ(Big::fromBytes(bytes).toBytes(80, true), bytes);
    EXPECT_EQ(Big::fromHex(toHex(bytes)).toBytes(80, true), bytes);
}

TEST(BigArithmetic, AgreesWithKnownValues)
{
    Big a = Big::fromHex("ffffffffffffffffffffffffffffffff"); // 2^128 - 1
    // b = 2^64 + 1 and a = (2^64 - 1)(2^64 + 1), so a / b = 2^64 - 1 with remainder zero.
    Big b = Big::fromHex("10000000000000001");
    EXPECT_EQ((a + Big(1)).toHex(), "0100000000000000000000000000000000");
    EXPECT_EQ((a - b).toHex(), "fffffffffffffffefffffffffffffffe");
    EXPECT_EQ((a * b).toHex(), "010000000000000000fffffffffffffffeffffffffffffffff");
    EXPECT_EQ((a / b).toHex(), "ffffffffffffffff");
    EXPECT_EQ((a % b).toHex(), "00");
    EXPECT_EQ((Big(7) % Big(3)).toHex(), "01");
    EXPECT_EQ((Big(1) << 639).bitLength(), 640);
    EXPECT_EQ(((Big(1) << 639) >> 639), Big(1));
    EXPECT_EQ(Big::powMod(Big(3), Big(200), Big(1000003)),
              Big::mulMod(Big::powMod(Big(3), Big(100), Big(1000003)), Big::powMod(Big(3), Big(100), Big(1000003)),
                          Big(1000003)));
}

TEST(BigArithmetic, OutOfRangeResultsThrow)
{
    Big top = Big(1) << 639;
    // top is 2^639, so top + top and top * 2 both reach 2^640.
    EXPECT_THROW(top + top, std::overflow_error);
    EXPECT_THROW(top * Big(2), std::overflow_error);
    EXPECT_THROW(Big(1) - Big(2), std::underflow_error);
    EXPECT_THROW(Big(1) / Big(), std::domain_error);
    EXPECT_THROW(Big(1) % Big(), std::domain_error);
    EXPECT_THROW(top << 1, std::overflow_error);
}

TEST(BigArithmetic, ComparisonAndBits)
{
    Big a = Big::fromHex("01" + std::string(32, '0'));
    Big b = Big::fromHex(std::string(32, 'f'));
    EXPECT_LT(b, a);
    EXPECT_GT(a, b);
    EXPECT_LE(a, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.bitLength(), 129);
    EXPECT_TRUE(a.bit(128));
    EXPECT_FALSE(a.bit(127));
    // A bit far past the 640-bit width reads as false instead of throwing.
    EXPECT_FALSE(a.bit(5000));
    EXPECT_TRUE(Big().isZero());
    EXPECT_EQ(Big().bitLength(), 0);
    EXPECT_THROW(Big::fromHex("xy"), std::invalid_argument);
}
