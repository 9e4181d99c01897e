#include "keyserver/common/ServerCrypto.h"

#include <gtest/gtest.h>

#include <set>

TEST(ServerCryptoTest, Base64RoundTripsAndIsStrict)
{
    for (std::size_t n = 0; n < 40; ++n) {
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(i * 37 + n);
        EXPECT_EQ(ServerCrypto::base64Decode(ServerCrypto::base64Encode(bytes)), bytes);
        EXPECT_EQ(ServerCrypto::base64UrlDecode(ServerCrypto::base64UrlEncode(bytes)), bytes);
    }
    EXPECT_EQ(ServerCrypto::base64Encode("\xfb\xff"), "+/8=");
    EXPECT_EQ(ServerCrypto::base64UrlEncode("\xfb\xff"), "-_8");
    for (const std::string bad : {"YWJj\n", "YWJ", "YW=j", "YQ", "Y===", "YR==", "-_8=", "YWJj YWJj", "===="})
        EXPECT_FALSE(ServerCrypto::base64Decode(bad)) << bad;
    for (const std::string bad : {"+/8", "Y", "YR", "abc="})
        EXPECT_FALSE(ServerCrypto::base64UrlDecode(bad)) << bad;
}

TEST(ServerCryptoTest, Pbkdf2MatchesTheStandardVector)
{
    // RFC 7914 section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1), first 32 bytes.
    const std::string expected = "\x55\xac\x04\x6e\x56\xe3\x08\x9f\xec\x16\x91\xc2\x25\x44\xb6\x05"
                                 "\xf9\x41\x85\x21\x6d\xde\x04\x65\xe6\x8b\x9d\x57\xc2\x0d\xac\xbc";
    EXPECT_EQ(ServerCrypto::pbkdf2Sha256("passwd", "salt", 1), expected);
}

TEST(ServerCryptoTest, TokensAreLongAndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto t = ServerCrypto::randomToken();
        EXPECT_EQ(t.size(), 43u);
        EXPECT_TRUE(seen.insert(t).second);
    }
    EXPECT_TRUE(ServerCrypto::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(ServerCrypto::constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(ServerCrypto::constantTimeEquals("abc", "abcd"));
}
