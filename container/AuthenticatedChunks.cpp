/*
 * Wraps one AES-GCM cipher per object to seal and open single chunks, and supplies the static size
 * arithmetic that maps a sealed payload length to its chunk count, chunk lengths and plain size.
 * Opening must use the same index and last flag as sealing, since both go into the nonce.
 */
#include "container/AuthenticatedChunks.h"

#include "container/DamagedFile.h"

AuthenticatedChunks::AuthenticatedChunks(const std::string& payloadKey)
    : cipher(payloadKey)
{
}

AuthenticatedChunks::Nonce AuthenticatedChunks::nonce(std::uint64_t index, bool last)
{
    Nonce n{};
    // Bytes 0 to 10: the counter, big-endian (the top three are always zero for a 64-bit index).
    for (int k = 0; k < 8; ++k)
        n[10 - k] = static_cast<unsigned char>(index >> (8 * k));
    n[11] = last ? 1 : 0;
    return n;
}

void AuthenticatedChunks::seal(std::uint64_t index, bool last, const unsigned char* plain, std::size_t length,
                               unsigned char* out)
{
    const Nonce n = nonce(index, last);
    cipher.seal(n.data(), plain, length, out);
}

void AuthenticatedChunks::open(std::uint64_t index, bool last, const unsigned char* sealed, std::size_t length,
                               unsigned char* out)
{
    const Nonce n = nonce(index, last);
    // A length outside TagSize to SealedChunkSize is refused before the cipher sees it; the
    // message counts chunks from 1.
    if (length < TagSize || length > SealedChunkSize || !cipher.open(n.data(), sealed, length, out))
        throw DamagedFile("its chunk " + std::to_string(index + 1) + " does not pass its integrity check");
}

std::uint64_t AuthenticatedChunks::sealedSize(std::uint64_t plainSize)
{
    // Examples: 0 bytes make 1 empty chunk, 16 sealed; 65536 make 1 chunk, 65552; 65537 make 2
    // chunks, 65569.
    const std::uint64_t chunks = plainSize == 0 ? 1 : (plainSize + ChunkSize - 1) / ChunkSize;
    return plainSize + TagSize * chunks;
}

std::uint64_t AuthenticatedChunks::chunkCount(std::uint64_t sealedSize)
{
    if (sealedSize < TagSize)
        throw DamagedFile("it holds no complete encrypted chunk");
    const std::uint64_t chunks = (sealedSize + SealedChunkSize - 1) / SealedChunkSize;
    // Examples: 65569 gives 2 chunks with a last length of 17 (one plain byte); 65568 leaves
    // exactly 16 after a full chunk, which sealing never produces.
    const std::uint64_t lastLength = sealedSize - (chunks - 1) * SealedChunkSize;
    // Only an empty file ends in an empty chunk; anything shorter than a tag was cut.
    if (lastLength < TagSize || (lastLength == TagSize && chunks > 1))
        throw DamagedFile("its encrypted data was cut short or extended");
    return chunks;
}

std::uint64_t AuthenticatedChunks::plainSize(std::uint64_t sealedSize)
{
    return sealedSize - TagSize * chunkCount(sealedSize);
}

std::size_t AuthenticatedChunks::sealedLength(std::uint64_t index, std::uint64_t sealedSize)
{
    const std::uint64_t start = index * SealedChunkSize;
    const std::uint64_t rest = sealedSize - start;
    return static_cast<std::size_t>(rest < SealedChunkSize ? rest : SealedChunkSize);
}
