/*
 * Implements AES key wrap through OpenSSL's EVP_aes_256_wrap. Both public functions check the
 * key-encryption key and the input length, then call run with a direction flag. run builds a fresh
 * context per call, writes into an output sized input plus 8 and trims it to what OpenSSL
 * produced. Wrap failures surface as std::runtime_error, unwrap failures as KeyUnwrapError.
 */
#include "pre/AesKeyWrap.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr std::size_t kBlock = 8;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void checkKek(const std::string& kek)
{
    if (kek.size() != 32)
        throw std::invalid_argument("AES key wrap needs a 32-byte key-encryption key");
}

// Runs the wrap or unwrap; false when OpenSSL refuses (for unwrapping: the integrity check).
bool run(const std::string& kek, const std::string& in, bool wrap, std::string& out)
{
    // The unique_ptr frees the context on every return and throw below.
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::runtime_error("AES key wrap: cannot set up the cipher");
    // OpenSSL refuses to initialise a wrap-mode cipher unless this flag is set on the context.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    const auto* k = reinterpret_cast<const unsigned char*>(kek.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, k, nullptr, wrap ? 1 : 0) != 1)
        throw std::runtime_error("AES key wrap: cannot set up the cipher");
    // Input plus 8 covers both directions: wrapping yields exactly that, unwrapping 16 bytes less.
    out.assign(in.size() + kBlock, '\0');
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &written,
                         reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
        written < 0)
        return false;
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]) + written, &tail) != 1)
        return false;
    // Unwrapping 40 bytes, for example, leaves 32 after this resize.
    out.resize(static_cast<std::size_t>(written + tail));
    return true;
}

} // namespace

std::string aesKeyWrap(const std::string& kek, const std::string& key)
{
    checkKek(kek);
    // A 32-byte key wraps to 40 bytes; 8 bytes, or 20, is refused before OpenSSL sees it.
    if (key.size() < 2 * kBlock || key.size() % kBlock != 0)
        throw std::invalid_argument("AES key wrap takes a key of whole 8-byte blocks, at least 16 bytes");
    std::string out;
    if (!run(kek, key, true, out) || out.size() != key.size() + kBlock)
        throw std::runtime_error("AES key wrap failed");
    return out;
}

std::string aesKeyUnwrap(const std::string& kek, const std::string& wrapped)
{
    checkKek(kek);
    // 24 bytes is the smallest possible result: a 16-byte key plus the 8-byte integrity block.
    if (wrapped.size() < 3 * kBlock || wrapped.size() % kBlock != 0)
        throw KeyUnwrapError("The wrapped key has an impossible length.");
    std::string out;
    // A wrong size is reported as an integrity failure, just like OpenSSL refusing.
    if (!run(kek, wrapped, false, out) || out.size() != wrapped.size() - kBlock)
        throw KeyUnwrapError("The wrapped key does not unwrap under this key: it was changed, or the key is wrong.");
    return out;
}
