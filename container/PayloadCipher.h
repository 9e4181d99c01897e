#pragma once

#include "container/ChunkIvSequence.h"

#include <cstdint>
#include <functional>
#include <string>

class QIODevice;

// The payload of an encrypted file: the plain bytes in 4096-byte chunks, each encrypted with
// AES-256-CBC under the file key and its own IV; only the final chunk (the one shorter than
// 4096 bytes, possibly empty) is padded (PKCS#7). Data moves in blocks of many chunks through
// two fixed buffers whatever the file size (one is written on a writer thread while the other
// is read and encrypted), and the cipher is keyed once per file.
class PayloadCipher {
public:
    static constexpr std::size_t ChunkSize = 4096;
    static constexpr std::size_t ChunksPerBlock = 256;
    static constexpr std::size_t BlockSize = ChunkSize * ChunksPerBlock;

    // Called after each block with the number of chunks finished so far.
    using Progress = std::function<void(std::uint64_t chunksDone)>;

    explicit PayloadCipher(const std::string& fileKey);

    // Size of the payload that encrypting `plainSize` bytes produces.
    static std::uint64_t encryptedSize(std::uint64_t plainSize);

    // Encrypts everything `in` yields until its end into `out`. Throws ContainerError when a
    // read or a write fails.
    void encrypt(QIODevice& in, QIODevice& out, const Progress& progress = {}) const;

    // Throws ContainerError unless `payloadSize` is a non-zero multiple of 16 (the only sizes
    // encryption produces).
    static void checkPayloadSize(std::uint64_t payloadSize);

    // Decrypts exactly `payloadSize` bytes of `in` into `out`. Throws ContainerError when the
    // size is not a non-zero multiple of 16, the input ends early, a read or write fails, or the
    // final chunk's padding does not verify (wrong key or damaged file).
    void decrypt(QIODevice& in, std::uint64_t payloadSize, QIODevice& out, const Progress& progress = {}) const;

private:
    std::string key;
    ChunkIvSequence ivSequence;
};
