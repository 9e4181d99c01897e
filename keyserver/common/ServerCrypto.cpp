/*
 * Wraps OpenSSL for randomness, SHA-256, PBKDF2 and constant-time comparison, and implements
 * Base64 in the standard and URL alphabets by hand. Encoding pads only the standard form; decoding
 * of both goes through decodeUnpadded, which accepts just the canonical text of each byte string.
 */
#include "keyserver/common/ServerCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace {
const char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const std::string& data, const char* alphabet, bool pad)
{
    std::string out;
    // Room for the padded length: 4 characters per started group of 3 bytes.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // A trailing 1 byte gives 2 characters (8 bits into 12), 2 bytes give 3 characters (16 into
    // 18); padding brings each group to 4.
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const unsigned v = byte(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (rest == 2) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

int valueOf(char c, const char* alphabet)
{
    // Linear search over the 64 letters; -1 marks a character outside the alphabet, including '='.
    for (int k = 0; k < 64; ++k)
        if (alphabet[k] == c)
            return k;
    return -1;
}

// Decodes unpadded text; rejects a final group of one character and non-zero spare bits, so
// that every accepted text is the one canonical encoding of its bytes.
std::optional<std::string> decodeUnpadded(const std::string& text, const char* alphabet)
{
    // A final group of one character carries only 6 bits, less than a byte, so a length of 1 mod 4
    // cannot be valid.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = valueOf(c, alphabet);
        if (v < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        // Each 6-bit value is queued; a byte is emitted once 8 bits are available, leaving the
        // rest in the low bits of buffer.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero: "QQ" decodes to one byte with 4 zero bits left, while "QR"
    // leaves a non-zero bit and is refused.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}
} // namespace

namespace ServerCrypto {
std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    // A count of zero returns an empty string without calling the generator.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(count)) != 1)
        throw std::runtime_error("random generator failed");
    return out;
}

std::string randomToken(std::size_t bytes)
{
    return base64UrlEncode(randomBytes(bytes));
}

std::string sha256(const std::string& data)
{
    std::string out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(&out[0]));
    return out;
}

std::string pbkdf2Sha256(const std::string& secret, const std::string& salt, int iterations)
{
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(&out[0])) != 1)
        throw std::runtime_error("password hashing failed");
    return out;
}

bool constantTimeEquals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // Equal lengths are compared with CRYPTO_memcmp; two empty strings are equal without a call.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64Encode(const std::string& data)
{
    return encode(data, standardAlphabet, true);
}

std::optional<std::string> base64Decode(const std::string& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // At most two trailing '=' are stripped; any '=' left, or one in the middle, fails as an
    // unknown character in decodeUnpadded.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    return decodeUnpadded(text.substr(0, text.size() - padding), standardAlphabet);
}

std::string base64UrlEncode(const std::string& data)
{
    return encode(data, urlAlphabet, false);
}

std::optional<std::string> base64UrlDecode(const std::string& text)
{
    return decodeUnpadded(text, urlAlphabet);
}
bool isFileGuid(const std::string& text)
{
    // 12 characters of 6 bits are 72 bits, exactly 9 bytes; the decode checks that every character
    // is in the URL alphabet with no stray bits.
    if (text.size() != 12)
        return false;
    const auto bytes = base64UrlDecode(text);
    return bytes && bytes->size() == 9;
}

} // namespace ServerCrypto
