#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QIODevice;

// Streams the payload of a version-2 ".velm" file (see AuthenticatedChunks for the format)
// between devices. Data moves a block of 16 chunks (1 MiB) at a time through fixed buffers,
// whatever the file size: the chunks of a block are sealed or opened side by side on the
// machine's cores, and one block is written on a writer thread while the next is read.
//
// Decryption writes plaintext before the last chunk has been checked: the caller writes to a
// temporary file and keeps it only when decrypt() returns.
class AuthenticatedPayload {
public:
    static constexpr std::size_t ChunksPerBlock = 16;

    // Called after each block with the number of plain bytes finished so far.
    using Progress = std::function<void(std::uint64_t plainBytesDone)>;

    // `payloadKey`: 32 bytes. `workers`: threads to use, 0 for one per core.
    explicit AuthenticatedPayload(std::string payloadKey, std::size_t workers = 0);

    // Seals everything `in` yields until its end into `out`. Throws ContainerError when a read
    // or a write fails.
    void encrypt(QIODevice& in, QIODevice& out, const Progress& progress = {}) const;

    // Opens exactly `sealedSize` bytes of `in` into `out`. Throws DamagedFile when a chunk fails
    // its check (changed, reordered, foreign, missing or extra data) and ContainerError when the
    // input ends early or a read or write fails.
    void decrypt(QIODevice& in, std::uint64_t sealedSize, QIODevice& out, const Progress& progress = {}) const;

private:
    std::string key;
    std::size_t workerCount;
};
