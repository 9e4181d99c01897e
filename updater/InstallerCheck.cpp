/*
 * Verifies an installer in two stages: its SHA-256 is compared with an expected hex digest, then
 * an Ed25519 signature over its bytes is checked with a public key decoded once in the
 * constructor. Hex and Base64 inputs are validated before decoding, and a malformed key, digest or
 * signature ends in a negative result.
 */
#include "updater/InstallerCheck.h"

#include "platform/Files.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <cryptopp/xed25519.h>

#include <cctype>

namespace {

// Strict hex decoding: an even number of hex digits, nothing else.
std::string fromHex(const std::string& text)
{
    if (text.size() % 2 != 0)
        return {};
    for (unsigned char c : text)
        if (!std::isxdigit(c))
            return {};
    std::string bytes;
    CryptoPP::StringSource(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
    return bytes;
}

// Standard Base64 of exactly `size` bytes; "" for anything else.
std::string fromBase64(const std::string& text, std::size_t size)
{
    // Base64 needs 4 characters for each started group of 3 bytes, so a 64-byte signature needs
    // (64 + 2) / 3 × 4 = 88 characters.
    if (text.size() != (size + 2) / 3 * 4)
        return {};
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == '+' || c == '/' || c == '='))
            return {};
    std::string bytes;
    CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(bytes)));
    // The length and alphabet checks still let '=' appear anywhere, so the decoded size is checked
    // once more.
    return bytes.size() == size ? bytes : std::string();
}

} // namespace

InstallerCheck::InstallerCheck(std::string publicKeyHex)
    : publicKey(fromHex(publicKeyHex))
{
    // A key of the wrong length is cleared, so verifies() rejects every signature rather than
    // handing a short buffer to the verifier.
    if (publicKey.size() != CryptoPP::ed25519PublicKey::PUBLIC_KEYLENGTH)
        publicKey.clear();
}

InstallerCheck::Result InstallerCheck::check(const std::string& installerBytes, const std::string& sha256Hex,
                                             const std::string& signatureBase64) const
{
    std::string digest;
    CryptoPP::SHA256 sha;
    CryptoPP::StringSource(installerBytes, true, new CryptoPP::HashFilter(sha, new CryptoPP::StringSink(digest)));
    // The digest is checked first, so a file with the wrong hash never reaches the signature
    // check.
    if (!sameDigest(digest, sha256Hex))
        return Result::DigestMismatch;

    return verifies(installerBytes, signatureBase64) ? Result::Valid : Result::BadSignature;
}

bool InstallerCheck::verifies(const std::string& message, const std::string& signatureBase64) const
{
    const std::string signature = fromBase64(signatureBase64, CryptoPP::ed25519PrivateKey::SIGNATURE_LENGTH);
    if (publicKey.empty() || signature.empty())
        return false;
    try {
        CryptoPP::ed25519Verifier verifier(reinterpret_cast<const CryptoPP::byte*>(publicKey.data()));
        return verifier.VerifyMessage(reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size(),
                                      reinterpret_cast<const CryptoPP::byte*>(signature.data()), signature.size());
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

InstallerCheck::Result InstallerCheck::checkFile(const std::string& path, const std::string& sha256Hex,
                                                 const std::string& signatureBase64) const
{
    // A file that cannot be read is reported as Unreadable, kept apart from a file that fails the
    // checks.
    const auto bytes = platform::readFile(path);
    if (!bytes)
        return Result::Unreadable;
    return check(*bytes, sha256Hex, signatureBase64);
}

bool InstallerCheck::sameDigest(const std::string& digest, const std::string& sha256Hex)
{
    const std::string expected = fromHex(sha256Hex);
    // The size comparison also rejects malformed hex, which decodes to an empty string.
    return expected.size() == digest.size() && expected == digest;
}

std::string InstallerCheck::builtInPublicKey()
{
    return VELMORA_UPDATE_PUBLIC_KEY;
}
