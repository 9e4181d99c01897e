#pragma once

#include <cstddef>
#include <memory>
#include <string>

// AES-256-GCM over one buffer at a time, keyed once and reused for many messages (the chunks of
// a file). Each call takes its own 12-byte nonce; the 16-byte tag follows the ciphertext.
// Not shareable between threads: give each thread its own object. Uses OpenSSL's EVP
// implementation (AES-NI, VAES and carry-less multiplication where the processor has them).
class AesGcm {
public:
    static constexpr std::size_t KeySize = 32;
    static constexpr std::size_t NonceSize = 12;
    static constexpr std::size_t TagSize = 16;

    // `key` must be exactly 32 bytes (std::invalid_argument otherwise).
    explicit AesGcm(const std::string& key);
    ~AesGcm();
    AesGcm(const AesGcm&) = delete;
    AesGcm& operator=(const AesGcm&) = delete;

    // Encrypts `length` bytes of `plain` into `out`, which receives length + TagSize bytes
    // (ciphertext, then tag). `plain` and `out` may be the same buffer.
    void seal(const unsigned char* nonce, const unsigned char* plain, std::size_t length, unsigned char* out);
    // Decrypts `length` bytes of `sealed` (ciphertext then tag, length >= TagSize) into `out`
    // (length - TagSize bytes). Returns false, leaving `out` to be discarded, when the tag does
    // not verify. `sealed` and `out` may be the same buffer.
    bool open(const unsigned char* nonce, const unsigned char* sealed, std::size_t length, unsigned char* out);

private:
    struct Context;
    std::unique_ptr<Context> context;
};
