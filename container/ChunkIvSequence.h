#pragma once

#include <cstdint>
#include <string>

// The CBC initialisation vectors of a file's chunks: IV(i) = AES-256-ECB under SHA-256(file key)
// of B(i), the decimal digits of i right-aligned in 16 bytes after zero bytes. Chunks count from
// 1. IVs are produced many at a time so that the key schedule runs once per batch, not per chunk.
class ChunkIvSequence {
public:
    static constexpr std::size_t IvSize = 16;

    explicit ChunkIvSequence(const std::string& fileKey);

    // B(i): throws std::out_of_range for 0 or for an index of more than 16 digits.
    static std::string counterBlock(std::uint64_t index);

    // IV(first), IV(first + 1), ... IV(first + count - 1), concatenated (16 * count bytes).
    std::string ivs(std::uint64_t first, std::size_t count) const;
    std::string iv(std::uint64_t index) const { return ivs(index, 1); }

private:
    std::string ivKey;
};
