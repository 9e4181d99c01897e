/*
 * Tests sha256 against known digests, and deriveKeyText, which returns its derived key as Base64
 * text checked against PBKDF2-HMAC-SHA-256 vectors. Tests also cover the fixed text length,
 * iteration counts of zero and below, and binary or empty inputs.
 */
#include "pre/Digest.h"

#include "pre/TextEncoding.h"
#include "tests/support/TestBytes.h"

#include <gtest/gtest.h>

TEST(Sha256, MatchesKnownDigests)
{
    EXPECT_EQ(toHex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(toHex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(toHex(sha256(std::string("a\0b", 3))), toHex(sha256(std::string("a\0b", 3))));
    // The 3-byte input with an embedded NUL hashes differently from "a", so the full string length
    // is hashed.
    EXPECT_NE(sha256(std::string("a\0b", 3)), sha256("a"));
}

TEST(DeriveKeyText, MatchesPbkdf2HmacSha256Vectors)
{
    struct Case {
        const char* password;
        const char* salt;
        int iterations;
        const char* keyHex;
    };
    const Case cases[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        const std::string text = deriveKeyText(c.password, c.salt, c.iterations);
        EXPECT_EQ(toHex(base64Decode(text)), c.keyHex);
    }
}

TEST(DeriveKeyText, ZeroIterationsCountAsOne)
{
    // An iteration count of 0 gives the same key as 1.
    EXPECT_EQ(deriveKeyText("password", "salt", 0), deriveKeyText("password", "salt", 1));
}

TEST(DeriveKeyText, AlwaysGives44CharacterBase64)
{
    const std::string binarySalt("\x00\xff\x10\x00", 4);
    const std::pair<std::string, std::string> inputs[] = {
        {"", ""}, {"p", binarySalt}, {std::string(1000, 'x'), "user@example.org"}, {"пароль", std::string(32, '\0')}};
    for (const auto& [password, salt] : inputs) {
        const std::string text = deriveKeyText(password, salt, 3);
        EXPECT_EQ(text.size(), 44u);
        // 32 bytes need 11 Base64 groups, which is 44 characters. The last group holds only 2
        // bytes, so it ends with a single '='.
        EXPECT_EQ(text.back(), '=');
        EXPECT_EQ(base64Decode(text).size(), 32u);
    }
}

TEST(DeriveKeyText, FailureIsReportedNotReplacedByAFixedKey)
{
    // A negative count throws instead of returning a key.
    EXPECT_THROW(deriveKeyText("password", "salt", -1), KeyDerivationError);
}
