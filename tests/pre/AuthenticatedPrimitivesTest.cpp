// The primitives of the authenticated file format against published test vectors: HMAC-SHA-256
// (RFC 4231), HKDF-SHA-256 (RFC 5869), AES key wrap (RFC 3394) and AES-256-GCM (McGrew and
// Viega's published GCM test cases 13 to 15).
#include "pre/AesGcm.h"
#include "pre/AesKeyWrap.h"
#include "pre/Digest.h"
#include "tests/support/TestBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The const overload feeds read-only inputs. The non-const overload below gives the writable
// pointer that outputs, including in-place ones, are written through.
const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* bytes(std::string& s)
{
    return reinterpret_cast<unsigned char*>(&s[0]);
}

} // namespace

TEST(HmacSha256, MatchesRfc4231)
{
    EXPECT_EQ(toHex(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(toHex(hmacSha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

TEST(HkdfSha256, MatchesRfc5869)
{
    const std::string okm =
        hkdfSha256(std::string(22, '\x0b'), fromHex("000102030405060708090a0b0c"), fromHex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(toHex(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Empty salt and info (test case 3).
    EXPECT_EQ(toHex(hkdfSha256(std::string(22, '\x0b'), "", "", 42)),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    // A requested length of zero is refused.
    EXPECT_THROW(hkdfSha256("k", "s", "i", 0), std::invalid_argument);
}

TEST(AesKeyWrap, MatchesRfc3394AndDetectsChanges)
{
    const std::string kek = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string key = fromHex("00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f");
    // The 80 hex digits are 40 bytes, 8 more than the 32-byte key.
    const std::string wrapped = aesKeyWrap(kek, key);
    EXPECT_EQ(toHex(wrapped), "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21");
    EXPECT_EQ(aesKeyUnwrap(kek, wrapped), key);

    // Flips one bit at the first, a middle and the last byte; every change must be detected as a
    // KeyUnwrapError.
    for (std::size_t at : {std::size_t{0}, std::size_t{20}, wrapped.size() - 1}) {
        std::string changed = wrapped;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        EXPECT_THROW(aesKeyUnwrap(kek, changed), KeyUnwrapError) << at;
    }
    std::string otherKek = kek;
    otherKek[0] = 'x';
    EXPECT_THROW(aesKeyUnwrap(otherKek, wrapped), KeyUnwrapError);
    // Truncated and empty input also fail as KeyUnwrapError. Bad arguments to aesKeyWrap, such as
    // a 16-byte KEK or a 20-byte key, throw invalid_argument instead.
    EXPECT_THROW(aesKeyUnwrap(kek, wrapped.substr(0, 32)), KeyUnwrapError);
    EXPECT_THROW(aesKeyUnwrap(kek, ""), KeyUnwrapError);
    EXPECT_THROW(aesKeyWrap(kek.substr(0, 16), key), std::invalid_argument);
    EXPECT_THROW(aesKeyWrap(kek, key.substr(0, 20)), std::invalid_argument);
}

// Hex test vectors. cipher and tag are given separately because seal writes the ciphertext
// followed by the tag.
struct GcmCase {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plain;
    const char* cipher;
    const char* tag;
};

TEST(AesGcm, MatchesThePublishedTestCases)
{
    const GcmCase cases[] = {
        {"13: empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"14: one block", "0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"15: four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
         "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
         "657b"
         "a637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
         "a0ab"
         "cc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const GcmCase& c : cases) {
        SCOPED_TRACE(c.name);
        AesGcm gcm(fromHex(c.key));
        const std::string nonce = fromHex(c.nonce);
        const std::string plain = fromHex(c.plain);
        // The output needs room for the plaintext plus AesGcm::TagSize tag bytes.
        std::string sealed(plain.size() + AesGcm::TagSize, '\0');
        gcm.seal(bytes(nonce), bytes(plain), plain.size(), bytes(sealed));
        EXPECT_EQ(toHex(sealed), std::string(c.cipher) + c.tag);

        std::string opened(plain.size(), '\0');
        // open is given the full sealed length, tag included, and writes plain.size() bytes. It
        // reports the result as a bool.
        ASSERT_TRUE(gcm.open(bytes(nonce), bytes(sealed), sealed.size(), bytes(opened)));
        EXPECT_EQ(opened, plain);

        // In place, as the file pipeline may use it.
        std::string inPlace = plain + std::string(AesGcm::TagSize, '\0');
        // Input and output at the same address: the plaintext is overwritten by the ciphertext,
        // and the tag is appended in the reserved space.
        gcm.seal(bytes(nonce), bytes(inPlace), plain.size(), bytes(inPlace));
        EXPECT_EQ(inPlace, sealed);
        ASSERT_TRUE(gcm.open(bytes(nonce), bytes(inPlace), inPlace.size(), bytes(inPlace)));
        EXPECT_EQ(inPlace.substr(0, plain.size()), plain);
    }
}

TEST(AesGcm, RefusesAnyChangeAndAnotherNonce)
{
    AesGcm gcm(std::string(32, 'k'));
    const std::string nonce(12, 'n');
    const std::string plain = "a chunk of a file";
    std::string sealed(plain.size() + AesGcm::TagSize, '\0');
    gcm.seal(bytes(nonce), bytes(plain), plain.size(), bytes(sealed));
    std::string out(plain.size(), '\0');
    // Flips the top bit of each byte in turn, ciphertext and tag alike; open must refuse every one
    // of them.
    for (std::size_t at = 0; at < sealed.size(); ++at) {
        std::string changed = sealed;
        changed[at] = static_cast<char>(changed[at] ^ 0x80);
        EXPECT_FALSE(gcm.open(bytes(nonce), bytes(changed), changed.size(), bytes(out))) << at;
    }
    std::string otherNonce = nonce;
    otherNonce[11] = 'm';
    EXPECT_FALSE(gcm.open(bytes(otherNonce), bytes(sealed), sealed.size(), bytes(out)));
    // A length shorter than the tag is refused with false, not with an exception, while a 16-byte
    // key throws at construction.
    EXPECT_FALSE(gcm.open(bytes(nonce), bytes(sealed), AesGcm::TagSize - 1, bytes(out)));
    EXPECT_THROW(AesGcm(std::string(16, 'k')), std::invalid_argument);
    // The object stays usable after a refusal.
    EXPECT_TRUE(gcm.open(bytes(nonce), bytes(sealed), sealed.size(), bytes(out)));
    EXPECT_EQ(out, plain);
}
