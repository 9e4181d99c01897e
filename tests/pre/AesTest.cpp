/*
 * Tests the AES helpers: ECB encryption with a key cut to 32 bytes, and CBC chunk functions that
 * encrypt or decrypt a caller's buffer in place and return the new length. Expected CBC results
 * come from fixed vectors and from filterCbc, a separate Crypto++ filter pipeline that uses the
 * same key, IV and padding choice. runChunk copies input into an oversized buffer the way the file
 * pipeline would. errorText turns thrown exceptions into text, so tests can require Crypto++'s
 * exact messages.
 */
#include "pre/Aes.h"

#include "tests/support/TestBytes.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A 32-byte AES-256 key and a 16-byte IV, shared by filterCbc and runChunk so both sides of each
// comparison encrypt with the same values.
const std::string kKey = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kIv = fromHex("000102030405060708090a0b0c0d0e0f");

// Byte i is (i * 7 + 3) truncated to char, for example 3, 10, 17 and, at i = 37, 262 wraps to 6.
// Repeated blocks are rare, so a misplaced or dropped block changes the output.
std::string patterned(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

// Independent result through Crypto++'s filter pipeline, the way the helpers are defined.
std::string filterCbc(bool encrypt, const std::string& data, bool pad)
{
    using CryptoPP::StreamTransformationFilter;
    // PKCS_PADDING adds padding on encryption and checks and strips it on decryption. NO_PADDING
    // throws unless the length is a whole number of 16-byte blocks.
    const auto scheme = pad ? StreamTransformationFilter::PKCS_PADDING : StreamTransformationFilter::NO_PADDING;
    // Crypto++ takes byte pointers; the length 32 given below selects AES-256.
    const auto* k = reinterpret_cast<const CryptoPP::byte*>(kKey.data());
    const auto* iv = reinterpret_cast<const CryptoPP::byte*>(kIv.data());
    std::string out;
    if (encrypt) {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption e(k, 32, iv);
        // With pumpAll set to true, the source pushes all of data through the filter at
        // construction. The source owns the filter, and the filter owns the sink, so out is
        // complete once this statement ends.
        CryptoPP::StringSource s(data, true, new StreamTransformationFilter(e, new CryptoPP::StringSink(out), scheme));
    } else {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption d(k, 32, iv);
        CryptoPP::StringSource s(data, true, new StreamTransformationFilter(d, new CryptoPP::StringSink(out), scheme));
    }
    return out;
}

// Runs a chunk function on a 4112-byte buffer, as the file pipeline would, and returns the output.
template <typename Fn> std::string runChunk(Fn fn, const std::string& data, bool pad)
{
    // 4112 is 4096 plus one 16-byte block, room for the largest tested input after padding. The
    // 0x5a filler after the input is never returned, because the result is cut to the length the
    // function reports.
    std::vector<char> buffer(4112, '\x5a');
    std::copy(data.begin(), data.end(), buffer.begin());
    // The return value is the output length, for example 17 padded bytes become 32 and 32 padded
    // bytes become 48.
    const int n = fn(kKey, kIv, buffer.data(), static_cast<int>(data.size()), pad);
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Returns "no exception" when fn completes. That text never equals an expected message, so a
// missing throw fails the comparison. Exceptions not derived from std::exception are not caught
// here.
template <typename Fn> std::string errorText(Fn fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// Crypto++'s own filter messages; the tests require the helpers to pass these exceptions through
// unchanged.
const char* const kPlainLength =
    "StreamTransformationFilter: plaintext length is not a multiple of block size and NO_PADDING is specified";
const char* const kCipherLength = "StreamTransformationFilter: ciphertext length is not a multiple of block size";
const char* const kBadPadding = "StreamTransformationFilter: invalid PKCS #7 block padding found";

} // namespace

TEST(AesEcb, MatchesFips197AndRoundTrips)
{
    const std::string key = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string plain = fromHex("00112233445566778899aabbccddeeff");
    const std::string cipher = aesEcbEncrypt(key, plain);
    EXPECT_EQ(toHex(cipher), "8ea2b7ca516745bfeafc49904b496089");
    EXPECT_EQ(aesEcbDecrypt(key, cipher), plain);

    // Four blocks: ECB adds no padding, so the output stays at 64 bytes, and empty input gives
    // empty output.
    const std::string wide = patterned(64);
    const std::string wrapped = aesEcbEncrypt(key, wide);
    EXPECT_EQ(wrapped.size(), 64u);
    EXPECT_EQ(aesEcbDecrypt(key, wrapped), wide);
    EXPECT_EQ(aesEcbEncrypt(key, ""), "");
}

TEST(AesEcb, UsesOnlyTheFirst32BytesOfTheKey)
{
    // Password keys are 44-character Base64 texts; only their first 32 characters key AES.
    const std::string a = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAxxxxxxxxxxx=";
    const std::string b = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAyyyyyyyyyyy=";
    const std::string c = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB";
    const std::string data = patterned(32);
    // a and b differ only after their 32nd character, so equal results show that the tail is
    // ignored.
    EXPECT_EQ(aesEcbEncrypt(a, data), aesEcbEncrypt(b, data));
    EXPECT_EQ(aesEcbEncrypt(a, data), aesEcbEncrypt(a.substr(0, 32), data));
    // c differs from a only in its 32nd character, which proves that the last of the 32 bytes is
    // used.
    EXPECT_NE(aesEcbEncrypt(a, data), aesEcbEncrypt(c, data));
}

TEST(AesEcb, RejectsBadLengthsAndShortKeys)
{
    // 17 and 31 are not multiples of 16. A 31-byte key and an empty key fail earlier, with
    // invalid_argument rather than a Crypto++ error.
    EXPECT_EQ(errorText([] { aesEcbEncrypt(kKey, patterned(17)); }), kPlainLength);
    EXPECT_EQ(errorText([] { aesEcbDecrypt(kKey, patterned(31)); }), kCipherLength);
    EXPECT_THROW(aesEcbEncrypt(kKey.substr(0, 31), patterned(16)), std::invalid_argument);
    EXPECT_THROW(aesEcbDecrypt("", patterned(16)), std::invalid_argument);
}

TEST(AesCbcChunk, MatchesSp800_38aVector)
{
    std::string block = fromHex("6bc1bee22e409f96e93d7e117393172a");
    // Unpadded in-place calls keep the length at 16 in both directions.
    EXPECT_EQ(aesCbcEncryptChunk(kKey, kIv, &block[0], 16, false), 16);
    EXPECT_EQ(toHex(block), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
    EXPECT_EQ(aesCbcDecryptChunk(kKey, kIv, &block[0], 16, false), 16);
    EXPECT_EQ(toHex(block), "6bc1bee22e409f96e93d7e117393172a");
}

TEST(AesCbcChunk, OutputLengthsAndBytesMatchTheFilterPipeline)
{
    struct Case {
        int length;
        bool pad;
        int expected;
    };
    // Padded lengths round up to the next multiple of 16, and aligned ones gain a full block: 0
    // gives 16, 16 gives 32, 4080 gives 4096. Unpadded lengths are already whole blocks and stay
    // the same.
    const Case cases[] = {
        {0, true, 16},  {1, true, 16},      {15, true, 16},      {16, true, 32},
        {17, true, 32}, {4080, true, 4096}, {4081, true, 4096},  {4095, true, 4096},
        {0, false, 0},  {16, false, 16},    {4096, false, 4096}, {4064, false, 4064},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + (c.pad ? " padded" : " unpadded"));
        const std::string plain = patterned(static_cast<std::size_t>(c.length));
        const std::string cipher = runChunk(aesCbcEncryptChunk, plain, c.pad);
        EXPECT_EQ(static_cast<int>(cipher.size()), c.expected);
        // Each case must match the Crypto++ pipeline byte for byte and decrypt back to the
        // plaintext.
        EXPECT_EQ(cipher, filterCbc(true, plain, c.pad));
        EXPECT_EQ(runChunk(aesCbcDecryptChunk, cipher, c.pad), plain);
    }
}

TEST(AesCbcChunk, PaddingOfAnAlignedChunkIsAFullBlockOf0x10)
{
    const std::string plain = patterned(32);
    const std::string cipher = runChunk(aesCbcEncryptChunk, plain, true);
    ASSERT_EQ(cipher.size(), 48u);
    // Decrypting without stripping exposes the padding block.
    const std::string raw = runChunk(aesCbcDecryptChunk, cipher, false);
    EXPECT_EQ(raw.substr(0, 32), plain);
    EXPECT_EQ(raw.substr(32), std::string(16, '\x10'));
}

TEST(AesCbcChunk, RejectsEveryMalformedPkcs7Padding)
{
    // Each case is the final plaintext block as it would decrypt; none is valid PKCS#7.
    const std::vector<std::string> badLastBlocks = {
        std::string(15, 'a') + '\x00', // pad value 0
        std::string(15, 'a') + '\x11', // pad value 17 exceeds the block
        std::string(15, 'a') + '\xff', // pad value 255
        std::string(14, 'a') + "\x03\x02", // 2 announced, neighbour differs
        std::string(13, 'a') + "\x02\x03\x03", // 3 announced, first pad byte differs
        '\x0f' + std::string(15, '\x10'), // 16 announced, first byte differs
        std::string(8, '\x09') + std::string(7, '\x08') + '\x09', // 9 announced, middle differs
        std::string(16, '\x20'), // uniform but too large
    };
    for (const std::string& last : badLastBlocks) {
        SCOPED_TRACE(toHex(last));
        for (const std::string& prefix : {std::string(), patterned(32)}) {
            // Encrypting the chosen block without padding makes decryption produce exactly that
            // block last. The 32-byte prefix checks the same rejection behind two chained blocks.
            std::string cipher = runChunk(aesCbcEncryptChunk, prefix + last, false);
            const std::string before = cipher;
            EXPECT_EQ(
                errorText([&] { aesCbcDecryptChunk(kKey, kIv, &cipher[0], static_cast<int>(cipher.size()), true); }),
                kBadPadding);
            // A failed padding check must leave the ciphertext in the caller's buffer and must not
            // leave partial plaintext there.
            EXPECT_EQ(cipher, before) << "buffer changed by a failed decryption";
        }
    }
}

TEST(AesCbcChunk, RejectsLengthsThatAreNotWholeBlocks)
{
    struct Case {
        bool encrypt;
        int length;
        bool pad;
        const char* error;
    };
    // Padded decryption also needs whole blocks, and at least one block: lengths 17 and 0 both
    // give the ciphertext-length error.
    const Case cases[] = {
        {true, 15, false, kPlainLength},  {true, 4095, false, kPlainLength}, {false, 15, false, kCipherLength},
        {false, 17, true, kCipherLength}, {false, 0, true, kCipherLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length));
        std::vector<char> buffer(4112, 'x');
        // Both chunk functions share one signature, so the conditional yields a single function
        // pointer.
        auto fn = c.encrypt ? aesCbcEncryptChunk : aesCbcDecryptChunk;
        EXPECT_EQ(errorText([&] { fn(kKey, kIv, buffer.data(), c.length, c.pad); }), c.error);
    }
}

TEST(AesCbcChunk, RejectsShortKeyShortIvAndNegativeLength)
{
    std::vector<char> buffer(32, 'x');
    // A 16-byte key, a 15-byte IV and a negative length are refused with invalid_argument before
    // any AES work.
    EXPECT_THROW(aesCbcEncryptChunk(kKey.substr(0, 16), kIv, buffer.data(), 16, false), std::invalid_argument);
    EXPECT_THROW(aesCbcEncryptChunk(kKey, kIv.substr(0, 15), buffer.data(), 16, false), std::invalid_argument);
    EXPECT_THROW(aesCbcDecryptChunk(kKey, kIv, buffer.data(), -16, false), std::invalid_argument);
}
