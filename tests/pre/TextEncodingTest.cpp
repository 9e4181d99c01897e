/*
 * Tests the text codecs. Standard Base64 is checked both ways against the RFC 4648 vectors, then
 * the URL-safe variant without padding, then lower-case hex.
 */
#include "pre/TextEncoding.h"

#include "tests/support/TestBytes.h"

#include <gtest/gtest.h>

TEST(Base64, EncodesRfc4648VectorsAndDecodesThemBack)
{
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    // Both directions per pair, so encoder and decoder must agree on padding for every input
    // length mod 3.
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
    }
}

TEST(Base64, LongInputHasNoLineBreaksAndRoundTripsBinary)
{
    std::string bytes;
    for (int i = 0; i < 2560; ++i)
        bytes.push_back(static_cast<char>(i));
    const std::string text = base64Encode(bytes);
    // 2560 bytes is 853 full groups of three plus one byte: 854 groups of four characters, 3416 in
    // all, ending in two '='.
    EXPECT_EQ(text.size(), 3416u); // the size of an encoded public key
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(base64Decode(text), bytes);
    // 0xfb 0xff splits into the 6-bit values 62, 63 and 60, which encode as '+', '/', '8',
    // followed by one '='.
    EXPECT_EQ(base64Encode(fromHex("fbff")), "+/8=");
}

TEST(Base64, DecodingSkipsCharactersOutsideTheAlphabet)
{
    EXPECT_EQ(base64Decode("Zm9v\nYmFy"), "foobar");
    // The space, '*', CR/LF and the extra '=' are all dropped before decoding.
    EXPECT_EQ(base64Decode("Zm 9v*Ym\r\nFy==="), "foobar");
    EXPECT_EQ(base64Decode("!!!"), "");
}

TEST(Base64Url, UsesUrlAlphabetWithoutPadding)
{
    const std::string id = fromHex("fbff00fbff00fbff00");
    const std::string text = base64UrlEncode(id);
    EXPECT_EQ(text.size(), 12u);
    EXPECT_EQ(text.find('='), std::string::npos);
    // Nine bytes make three whole groups, so no padding arises; the values 62 and 63 map to '-'
    // and '_'.
    EXPECT_EQ(text, "-_8A-_8A-_8A");
    EXPECT_EQ(base64UrlEncode("f"), "Zg");
    EXPECT_EQ(base64UrlEncode(std::string(200, 'x')).find('\n'), std::string::npos);
}

TEST(Hex, IsLowerCaseWithoutSeparators)
{
    EXPECT_EQ(hexEncode(fromHex("ab01")), "ab01");
    EXPECT_EQ(hexEncode(std::string("\x00\xff\x0a", 3)), "00ff0a");
    EXPECT_EQ(hexEncode(""), "");
    EXPECT_EQ(hexEncode(std::string(64, '\x5c')).size(), 128u);
}
