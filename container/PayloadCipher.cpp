/*
 * Encrypts and decrypts the older chunked payload: plain bytes in 4096-byte chunks, each its own
 * AES-CBC chain with an IV from ChunkIvSequence by chunk number, counted from 1. Both directions
 * read a block of up to 256 chunks into one of two alternating buffers. They transform it in place
 * and hand it to a BlockWriter, reporting the running chunk count after each block. Only the final
 * chunk is padded, so encryption always yields a non-zero multiple of 16 bytes.
 */
#include "container/PayloadCipher.h"

#include "container/BlockWriter.h"
#include "container/ContainerError.h"
#include "container/ReadFully.h"
#include "pre/AesCbcChunkCipher.h"

#include <QIODevice>

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t kPadRoom = 16;

} // namespace

PayloadCipher::PayloadCipher(const std::string& fileKey)
    : key(fileKey)
    , ivSequence(fileKey)
{
}

std::uint64_t PayloadCipher::encryptedSize(std::uint64_t plainSize)
{
    // Full chunks keep their size, and the tail is padded up to the next multiple of 16, gaining a
    // whole block when already aligned: 5000 bytes give tail 904 and 4096 + 16 * (56 + 1) = 5008,
    // while 4096 bytes give tail 0 and 4112.
    const std::uint64_t tail = plainSize % ChunkSize;
    return (plainSize - tail) + 16 * (tail / 16 + 1);
}

void PayloadCipher::encrypt(QIODevice& in, QIODevice& out, const Progress& progress) const
{
    AesCbcChunkCipher cipher(key, AesCbcChunkCipher::Direction::Encrypt);
    // Two buffers: one is written while the other is read and encrypted.
    std::vector<char> buffers[2] = {std::vector<char>(BlockSize + kPadRoom), std::vector<char>(BlockSize + kPadRoom)};
    std::string iv(ChunkIvSequence::IvSize, '\0');
    std::uint64_t chunksDone = 0;
    BlockWriter writer(out);
    // Loops until a read comes back short. An input that is an exact multiple of BlockSize takes
    // one more read, which returns 0 bytes and yields only the empty padded chunk.
    for (int turn = 0;; turn ^= 1) {
        std::vector<char>& buffer = buffers[turn];
        const std::size_t n = readFully(in, buffer.data(), BlockSize);
        // The read that reaches the end of the input carries the final, padded chunk (possibly
        // empty); every chunk before it is a full 4096 bytes.
        const bool last = n < BlockSize;
        const std::size_t fullChunks = n / ChunkSize;
        const std::size_t chunks = fullChunks + (last ? 1 : 0);
        // Chunk numbers continue across blocks, so the second block's first chunk is number 257.
        const std::string ivBlock = ivSequence.ivs(chunksDone + 1, chunks);
        // Full chunks are independent CBC chains: encrypt them side by side. The final chunk
        // (only in the last read) is padded.
        cipher.encryptChunks(ivBlock, buffer.data(), ChunkSize, fullChunks);
        std::size_t outLength = fullChunks * ChunkSize;
        if (last) {
            // The final chunk's IV is the slot right after those of the full chunks in ivBlock.
            iv.assign(ivBlock, fullChunks * ChunkIvSequence::IvSize, ChunkIvSequence::IvSize);
            const std::size_t offset = fullChunks * ChunkSize;
            // process pads the tail and returns the ciphertext length, which is added to what is
            // written; a 904-byte tail becomes 912 bytes.
            outLength += cipher.process(iv, buffer.data() + offset, n - offset, buffer.size() - offset, true);
        }
        writer.write(buffer.data(), outLength);
        chunksDone += chunks;
        if (progress)
            progress(chunksDone);
        if (last)
            break;
    }
    writer.finish();
}

void PayloadCipher::checkPayloadSize(std::uint64_t payloadSize)
{
    if (payloadSize == 0)
        throw ContainerError("The file holds no encrypted data after its header.");
    if (payloadSize % 16 != 0)
        throw ContainerError("The file is damaged: its encrypted data is not a whole number of 16-byte blocks.");
}

void PayloadCipher::decrypt(QIODevice& in, std::uint64_t payloadSize, QIODevice& out, const Progress& progress) const
{
    // Impossible sizes are rejected before anything is read or written.
    checkPayloadSize(payloadSize);

    AesCbcChunkCipher cipher(key, AesCbcChunkCipher::Direction::Decrypt);
    std::vector<char> buffers[2] = {std::vector<char>(BlockSize), std::vector<char>(BlockSize)};
    std::string iv(ChunkIvSequence::IvSize, '\0');
    std::uint64_t chunksDone = 0;
    std::uint64_t remaining = payloadSize;
    BlockWriter writer(out);
    for (int turn = 0; remaining > 0; turn ^= 1) {
        std::vector<char>& buffer = buffers[turn];
        // A whole block is read, except for the file's last block, which may be shorter.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, remaining));
        const std::size_t n = readFully(in, buffer.data(), wanted);
        // The input ended before payloadSize bytes arrived.
        if (n != wanted)
            throw ContainerError("The file ended before all of its encrypted data could be read.");
        remaining -= n;
        // Rounded up because the file's last block may end in a partial chunk: 8200 bytes are 3
        // chunks of 4096, 4096 and 8 bytes.
        const std::size_t chunks = (n + ChunkSize - 1) / ChunkSize;
        const std::string ivBlock = ivSequence.ivs(chunksDone + 1, chunks);
        std::size_t outLength = 0;
        for (std::size_t j = 0; j < chunks; ++j) {
            iv.assign(ivBlock, j * ChunkIvSequence::IvSize, ChunkIvSequence::IvSize);
            const std::size_t offset = j * ChunkSize;
            const std::size_t length = std::min(ChunkSize, n - offset);
            // The chunk that ends at the end of the file is the padded one, whatever its length.
            const bool pad = remaining == 0 && j + 1 == chunks;
            if (!pad) {
                outLength += cipher.process(iv, buffer.data() + offset, length, length, false);
                continue;
            }
            try {
                outLength += cipher.process(iv, buffer.data() + offset, length, length, true);
            } catch (const std::exception&) {
                // Only a padding failure gets this message; errors from unpadded chunks propagate
                // as they are.
                throw ContainerError("The file could not be decrypted: the key is wrong or the file is damaged.");
            }
        }
        writer.write(buffer.data(), outLength);
        chunksDone += chunks;
        if (progress)
            progress(chunksDone);
    }
    writer.finish();
}
