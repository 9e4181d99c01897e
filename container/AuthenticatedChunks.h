#pragma once

#include "pre/AesGcm.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The payload of a version-2 ".velm" file, chunk by chunk: buffers in, buffers out, no files
// and no Qt, so that any front end can drive it.
//
// The plain bytes are cut into 64 KiB chunks; only the last may be shorter, and an empty file
// is one empty last chunk. Chunk i (counted from 0) is sealed with AES-256-GCM under the
// payload key with the nonce
//     11-byte big-endian i || 1 if the chunk is the last one, else 0
// and stored as ciphertext followed by its 16-byte tag. So a changed byte, a reordered,
// repeated or foreign chunk, a missing last chunk and bytes after it all fail a tag check.
// The size of the sealed payload alone tells where each chunk starts and which one is last.
class AuthenticatedChunks {
public:
    static constexpr std::size_t ChunkSize = 65536;
    static constexpr std::size_t TagSize = AesGcm::TagSize;
    static constexpr std::size_t SealedChunkSize = ChunkSize + TagSize;
    using Nonce = std::array<unsigned char, AesGcm::NonceSize>;

    // `payloadKey`: 32 bytes. One object per thread.
    explicit AuthenticatedChunks(const std::string& payloadKey);

    static Nonce nonce(std::uint64_t index, bool last);

    // Seals `length` (at most ChunkSize) bytes of chunk `index` into `out`: length + TagSize
    // bytes. `plain` and `out` may be the same buffer.
    void seal(std::uint64_t index, bool last, const unsigned char* plain, std::size_t length, unsigned char* out);
    // Opens the sealed chunk `index` of `length` bytes into `out` (length - TagSize bytes).
    // Throws DamagedFile when its tag does not verify.
    void open(std::uint64_t index, bool last, const unsigned char* sealed, std::size_t length, unsigned char* out);

    // The size of the sealed payload of `plainSize` plain bytes.
    static std::uint64_t sealedSize(std::uint64_t plainSize);
    // How many chunks a sealed payload of `sealedSize` bytes holds. Throws DamagedFile for a
    // size that sealing never produces (a payload cut inside a tag, or after a full chunk).
    static std::uint64_t chunkCount(std::uint64_t sealedSize);
    // The plain size a sealed payload of `sealedSize` bytes opens to (DamagedFile as chunkCount).
    static std::uint64_t plainSize(std::uint64_t sealedSize);
    // The sealed length of chunk `index` of a payload of `sealedSize` bytes.
    static std::size_t sealedLength(std::uint64_t index, std::uint64_t sealedSize);

private:
    AesGcm cipher;
};
