/*
 * Tests InstallerCheck, which holds a hex Ed25519 public key and checks installer bytes against a
 * hex SHA-256 digest and a Base64 signature. Each test makes a fresh publisher key pair with
 * Crypto++ and derives the digest and signature with the same library. It then compares the Result
 * that check or checkFile returns: Valid, DigestMismatch, BadSignature or Unreadable. The mismatch
 * table shows which result each kind of bad input gives. Where both the digest and the signature
 * are wrong, DigestMismatch is the result.
 */
#include "updater/InstallerCheck.h"
#include "tests/support/TestBytes.h"

#include <gtest/gtest.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <cryptopp/xed25519.h>

#include <fstream>
#include <string>

namespace {

std::string base64Of(const std::string& bytes)
{
    std::string out;
    // The encoder is built without line breaks (false), so a 64-byte Ed25519 signature becomes one
    // line of 88 characters.
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

std::string sha256Of(const std::string& bytes)
{
    std::string digest;
    CryptoPP::SHA256 sha;
    // Gives the raw 32-byte digest; callers pass it through toHex to get the 64-character form the
    // check takes.
    CryptoPP::StringSource(bytes, true, new CryptoPP::HashFilter(sha, new CryptoPP::StringSink(digest)));
    return digest;
}

// A freshly generated publisher key pair.
struct Publisher {
    // One random pool serves both to generate the key and to sign.
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::ed25519Signer signer;
    std::string publicKeyHex;

    Publisher()
        : signer(rng)
    {
        CryptoPP::ed25519Verifier verifier(signer);
        // The verifier's public key is cast to the Ed25519 type to reach its raw 32 bytes, which
        // toHex turns into the 64-character key the check takes.
        const auto& key = dynamic_cast<const CryptoPP::ed25519PublicKey&>(verifier.GetPublicKey());
        const CryptoPP::byte* y = key.GetPublicKeyBytePtr();
        publicKeyHex = toHex(std::string(reinterpret_cast<const char*>(y), 32));
    }

    std::string signBase64(const std::string& message)
    {
        // The buffer is sized to the maximum signature length, then trimmed to the length
        // SignMessage reports.
        std::string signature(signer.MaxSignatureLength(), '\0');
        const auto length = signer.SignMessage(rng, reinterpret_cast<const CryptoPP::byte*>(message.data()),
                                               message.size(), reinterpret_cast<CryptoPP::byte*>(signature.data()));
        signature.resize(length);
        return base64Of(signature);
    }
};

const std::string installer = "#!/bin/sh\necho installed\n";

} // namespace

TEST(InstallerCheck, AcceptsTheSignedInstallerWithItsDigest)
{
    Publisher publisher;
    const InstallerCheck check(publisher.publicKeyHex);
    const std::string digest = toHex(sha256Of(installer));
    EXPECT_EQ(check.check(installer, digest, publisher.signBase64(installer)), InstallerCheck::Result::Valid);
    // Hex case does not matter for the digest.
    std::string upper = digest;
    // Upper-cases the same digest to show that hex case does not matter.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(check.check(installer, upper, publisher.signBase64(installer)), InstallerCheck::Result::Valid);
}

TEST(InstallerCheck, RefusesEveryMismatch)
{
    Publisher publisher;
    Publisher stranger;
    const std::string digest = toHex(sha256Of(installer));
    const std::string signature = publisher.signBase64(installer);
    std::string tampered = installer;
    // Flips the low bit of one byte, so the content differs by a single bit.
    tampered[3] ^= 1;
    std::string flippedSignature = signature;
    // Changes one Base64 character, always to a different one, so the decoded signature differs
    // while the text stays valid Base64.
    flippedSignature[5] = flippedSignature[5] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string key;
        std::string bytes;
        std::string digest;
        std::string signature;
        InstallerCheck::Result expected;
    };
    // Bad inputs keep the real lengths or come near them: 88 Base64 characters and 64 hex digits.
    // Each case therefore fails for its named reason, not for length alone. For example, 64 'g'
    // characters have a digest's length but are not hex, and 84 characters are a truncated
    // signature.
    const Case cases[] = {
        {"tampered bytes, old digest", publisher.publicKeyHex, tampered, digest, signature,
         InstallerCheck::Result::DigestMismatch},
        {"tampered bytes, digest updated", publisher.publicKeyHex, tampered, toHex(sha256Of(tampered)), signature,
         InstallerCheck::Result::BadSignature},
        {"another publisher's signature", publisher.publicKeyHex, installer, digest, stranger.signBase64(installer),
         InstallerCheck::Result::BadSignature},
        {"flipped signature", publisher.publicKeyHex, installer, digest, flippedSignature,
         InstallerCheck::Result::BadSignature},
        {"signature not Base64", publisher.publicKeyHex, installer, digest, std::string(88, '*'),
         InstallerCheck::Result::BadSignature},
        {"signature too short", publisher.publicKeyHex, installer, digest, signature.substr(0, 84),
         InstallerCheck::Result::BadSignature},
        {"empty signature", publisher.publicKeyHex, installer, digest, "", InstallerCheck::Result::BadSignature},
        {"digest not hex", publisher.publicKeyHex, installer, std::string(64, 'g'), signature,
         InstallerCheck::Result::DigestMismatch},
        {"digest truncated", publisher.publicKeyHex, installer, digest.substr(0, 62), signature,
         InstallerCheck::Result::DigestMismatch},
        {"empty digest", publisher.publicKeyHex, installer, "", signature, InstallerCheck::Result::DigestMismatch},
        {"malformed public key", "abc", installer, digest, signature, InstallerCheck::Result::BadSignature},
        {"short public key", publisher.publicKeyHex.substr(0, 62), installer, digest, signature,
         InstallerCheck::Result::BadSignature},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallerCheck(c.key).check(c.bytes, c.digest, c.signature), c.expected) << c.name;
}

TEST(InstallerCheck, ChecksFilesAndReportsUnreadableOnes)
{
    Publisher publisher;
    const InstallerCheck check(publisher.publicKeyHex);
    // gtest's TempDir ends with a path separator, so the file name is appended directly.
    const std::string path = ::testing::TempDir() + "installer-check-test.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << installer;
    }
    const std::string digest = toHex(sha256Of(installer));
    EXPECT_EQ(check.checkFile(path, digest, publisher.signBase64(installer)), InstallerCheck::Result::Valid);
    // Once the file is removed, the same call must report Unreadable rather than a mismatch.
    std::remove(path.c_str());
    EXPECT_EQ(check.checkFile(path, digest, publisher.signBase64(installer)), InstallerCheck::Result::Unreadable);
}

TEST(InstallerCheck, BuiltInKeyIsTheConfiguredOne)
{
    EXPECT_EQ(InstallerCheck::builtInPublicKey(), VELMORA_UPDATE_PUBLIC_KEY);
    // 64 hex characters are the 32 bytes of an Ed25519 public key.
    EXPECT_EQ(InstallerCheck::builtInPublicKey().size(), 64u);
}
