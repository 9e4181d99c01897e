#pragma once

#include <string>

// AES-256 helpers used for key wrapping (ECB) and for the chunks of encrypted files (CBC).
// Keys are "key strings": only their first 32 bytes are the AES key, so a 44-character Base64
// password key works directly. IV strings contribute their first 16 bytes. A shorter key or
// IV throws std::invalid_argument. Length and padding errors throw the Crypto++ exceptions of
// its StreamTransformationFilter, with the same texts.

// ECB without padding: `data` must be a multiple of 16 bytes; the result has the same length.
std::string aesEcbEncrypt(const std::string& key, const std::string& data);
std::string aesEcbDecrypt(const std::string& key, const std::string& data);

// CBC over the first `length` bytes of `buffer`, in place; returns the output length.
// With `pad`, encryption appends PKCS#7 padding (the buffer must have room for up to 16 more
// bytes) and decryption removes it. For many chunks under one key use AesCbcChunkCipher.
int aesCbcEncryptChunk(const std::string& key, const std::string& iv, char* buffer, int length, bool pad);
int aesCbcDecryptChunk(const std::string& key, const std::string& iv, char* buffer, int length, bool pad);
