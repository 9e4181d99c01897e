/*
 * Wraps OpenSSL's EVP AES-256-GCM in an object that keeps one context per direction, each keyed
 * once in the constructor. seal and open re-initialise only the nonce on their own context, feed
 * the text through inPieces in slices that fit OpenSSL's int lengths, then finish. seal writes the
 * tag after the ciphertext. open installs the tag copied from its input before the final step,
 * whose result is the verdict.
 */
#include "pre/AesGcm.h"

#include <openssl/evp.h>

#include <climits>
#include <stdexcept>

// Two contexts let seal and open alternate without re-running the key schedule for the other
// direction.
struct AesGcm::Context {
    EVP_CIPHER_CTX* encrypt = nullptr;
    EVP_CIPHER_CTX* decrypt = nullptr;
    // EVP_CIPHER_CTX_free accepts null, so this also releases whatever a constructor that threw
    // half-way had allocated.
    ~Context()
    {
        EVP_CIPHER_CTX_free(encrypt);
        EVP_CIPHER_CTX_free(decrypt);
    }
};

namespace {

// Every failure except a tag mismatch ends here as std::runtime_error with a common prefix.
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("AES-256-GCM: ") + what);
}

// OpenSSL's update calls take an int length; a chunk is far below that, but a caller's larger
// buffer goes through in pieces.
template <typename Update> void inPieces(const unsigned char* in, std::size_t length, unsigned char* out, Update update)
{
    // 2^30 bytes fits in an int. A 3 GiB buffer, for example, goes through as three 1 GiB calls.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    while (length > 0) {
        const std::size_t n = length < kPiece ? length : kPiece;
        int written = 0;
        // GCM writes as many bytes as it reads, so a short count is treated as failure like a zero
        // return.
        if (!update(out, &written, in, static_cast<int>(n)) || static_cast<std::size_t>(written) != n)
            fail("the cipher failed");
        in += n;
        out += n;
        length -= n;
    }
}

} // namespace

AesGcm::AesGcm(const std::string& key)
    : context(std::make_unique<Context>())
{
    if (key.size() != KeySize)
        throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // Both contexts are allocated before either is checked; a null one is caught below, and the
    // destructor frees the other.
    context->encrypt = EVP_CIPHER_CTX_new();
    context->decrypt = EVP_CIPHER_CTX_new();
    // The key schedule runs here, once; each message below only sets its nonce.
    if (!context->encrypt || !context->decrypt ||
        EVP_EncryptInit_ex(context->encrypt, EVP_aes_256_gcm(), nullptr, k, nullptr) != 1 ||
        EVP_DecryptInit_ex(context->decrypt, EVP_aes_256_gcm(), nullptr, k, nullptr) != 1)
        fail("cannot set up the cipher");
}

AesGcm::~AesGcm() = default;

void AesGcm::seal(const unsigned char* nonce, const unsigned char* plain, std::size_t length, unsigned char* out)
{
    EVP_CIPHER_CTX* ctx = context->encrypt;
    // Null cipher and key keep the schedule set in the constructor, so only the 12-byte nonce
    // changes per message.
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1)
        fail("cannot set the nonce");
    inPieces(plain, length, out, [ctx](unsigned char* o, int* w, const unsigned char* i, int n) {
        return EVP_EncryptUpdate(ctx, o, w, i, n) == 1;
    });
    int tail = 0;
    // In GCM the final step emits no bytes, so a nonzero tail is an error; the 16-byte tag then
    // lands right after the ciphertext.
    if (EVP_EncryptFinal_ex(ctx, out + length, &tail) != 1 || tail != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize), out + length) != 1)
        fail("cannot finish the message");
}

bool AesGcm::open(const unsigned char* nonce, const unsigned char* sealed, std::size_t length, unsigned char* out)
{
    // A short input cannot hold a tag and is reported as a failed check, not thrown.
    if (length < TagSize)
        return false;
    const std::size_t textLength = length - TagSize;
    // The tag is copied first: `out` may overwrite `sealed`.
    unsigned char tag[TagSize];
    for (std::size_t k = 0; k < TagSize; ++k)
        tag[k] = sealed[textLength + k];
    EVP_CIPHER_CTX* ctx = context->decrypt;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1)
        fail("cannot set the nonce");
    inPieces(sealed, textLength, out, [ctx](unsigned char* o, int* w, const unsigned char* i, int n) {
        return EVP_DecryptUpdate(ctx, o, w, i, n) == 1;
    });
    // The expected tag must be set after the data and before the final step, which compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize), tag) != 1)
        fail("cannot set the tag");
    int tail = 0;
    // `out` already holds the plaintext even when this returns false.
    return EVP_DecryptFinal_ex(ctx, out + textLength, &tail) == 1 && tail == 0;
}
