/*
 * Streams the chunked format a block at a time: a block is read, its chunks are sealed or opened
 * in parallel by a worker pool, and the result goes to a BlockWriter while the loop switches to
 * the other of two output buffers. Chunk indices continue across blocks through firstChunk. The
 * last flag is known before a block is processed: by a one-byte look-ahead when encrypting, and
 * from chunkCount of the given sealed size when decrypting.
 */
#include "container/AuthenticatedPayload.h"

#include "container/AuthenticatedChunks.h"
#include "container/BlockWriter.h"
#include "container/ChunkWorkers.h"
#include "container/ContainerError.h"
#include "container/ReadFully.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kChunk = AuthenticatedChunks::ChunkSize;
constexpr std::size_t kSealedChunk = AuthenticatedChunks::SealedChunkSize;
constexpr std::size_t kPlainBlock = kChunk * AuthenticatedPayload::ChunksPerBlock;
constexpr std::size_t kSealedBlock = kSealedChunk * AuthenticatedPayload::ChunksPerBlock;

unsigned char* bytes(std::vector<char>& buffer)
{
    return reinterpret_cast<unsigned char*>(buffer.data());
}

// One cipher per worker thread, and the threads themselves only once a file has more than one
// chunk to share out.
class Workers {
public:
    Workers(const std::string& key, std::size_t wanted, std::uint64_t chunks)
        : pool(chunks > 1 ? wanted : 1)
    {
        // The worker index the pool passes to a task picks its own AuthenticatedChunks, so no
        // cipher object is shared between threads.
        for (std::size_t k = 0; k < pool.workers(); ++k)
            ciphers.push_back(std::make_unique<AuthenticatedChunks>(key));
    }
    void run(std::size_t count, const ChunkWorkers::Task& task) { pool.run(count, task); }
    AuthenticatedChunks& cipher(std::size_t worker) { return *ciphers[worker]; }

private:
    ChunkWorkers pool;
    std::vector<std::unique_ptr<AuthenticatedChunks>> ciphers;
};

} // namespace

AuthenticatedPayload::AuthenticatedPayload(std::string payloadKey, std::size_t workers)
    : key(std::move(payloadKey))
    , workerCount(workers == 0 ? ChunkWorkers::machineWorkers() : workers)
{
}

void AuthenticatedPayload::encrypt(QIODevice& in, QIODevice& out, const Progress& progress) const
{
    std::vector<char> plain(kPlainBlock);
    // Two output buffers: one is written while the other is filled.
    std::vector<char> sealed[2] = {std::vector<char>(kSealedBlock), std::vector<char>(kSealedBlock)};
    // The 2 or 1 passed below makes the pool threaded only when this first block holds more than
    // one chunk; a first read of at most 64 KiB is necessarily the whole file.
    std::size_t n = readFully(in, plain.data(), kPlainBlock);
    // A file of more than one chunk is worth the threads; the common small file is not.
    Workers workers(key, workerCount, n > kChunk ? 2 : 1);
    BlockWriter writer(out);
    std::uint64_t firstChunk = 0;
    std::uint64_t done = 0;
    for (int turn = 0;; turn ^= 1) {
        // A full block may be followed by more data; one byte of look-ahead tells.
        char next = 0;
        const bool last = n < kPlainBlock || readFully(in, &next, 1) == 0;
        // Example: a last block of n = 100000 makes 2 chunks (65536 and 34464 bytes); empty input
        // makes one empty chunk; a non-last block is always full, 16 chunks.
        const std::size_t chunks = last ? std::max<std::size_t>(1, (n + kChunk - 1) / kChunk) : n / kChunk;
        std::vector<char>& target = sealed[turn];
        workers.run(chunks, [&](std::size_t worker, std::size_t j) {
            const std::size_t length = std::min(kChunk, n - j * kChunk);
            workers.cipher(worker).seal(firstChunk + j, last && j + 1 == chunks, bytes(plain) + j * kChunk, length,
                                        bytes(target) + j * kSealedChunk);
        });
        // Plain length plus one tag per chunk, e.g. 100000 + 2 × 16 = 100032.
        writer.write(target.data(), n + chunks * AuthenticatedChunks::TagSize);
        firstChunk += chunks;
        done += n;
        if (progress)
            progress(done);
        if (last)
            break;
        // The look-ahead byte starts the next block, so no input byte is lost.
        plain[0] = next;
        n = 1 + readFully(in, plain.data() + 1, kPlainBlock - 1);
    }
    writer.finish();
}

void AuthenticatedPayload::decrypt(QIODevice& in, std::uint64_t sealedSize, QIODevice& out,
                                   const Progress& progress) const
{
    // Rejects an impossible size before anything is read or written, and fixes which global chunk
    // index is the last.
    const std::uint64_t totalChunks = AuthenticatedChunks::chunkCount(sealedSize);
    std::vector<char> sealed(kSealedBlock);
    std::vector<char> plain[2] = {std::vector<char>(kPlainBlock), std::vector<char>(kPlainBlock)};
    Workers workers(key, workerCount, totalChunks);
    BlockWriter writer(out);
    std::uint64_t firstChunk = 0;
    std::uint64_t remaining = sealedSize;
    std::uint64_t done = 0;
    for (int turn = 0; remaining > 0; turn ^= 1) {
        // kSealedBlock is 16 whole sealed chunks, so every block but the last starts and ends on
        // chunk boundaries and sealedLength can use the global index.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kSealedBlock, remaining));
        if (readFully(in, sealed.data(), wanted) != wanted)
            throw ContainerError("The file ended before all of its encrypted data could be read.");
        remaining -= wanted;
        const std::size_t chunks = (wanted + kSealedChunk - 1) / kSealedChunk;
        std::vector<char>& target = plain[turn];
        workers.run(chunks, [&](std::size_t worker, std::size_t j) {
            const std::uint64_t index = firstChunk + j;
            const std::size_t length = AuthenticatedChunks::sealedLength(index, sealedSize);
            workers.cipher(worker).open(index, index + 1 == totalChunks, bytes(sealed) + j * kSealedChunk, length,
                                        bytes(target) + j * kChunk);
        });
        const std::size_t plainLength = wanted - chunks * AuthenticatedChunks::TagSize;
        writer.write(target.data(), plainLength);
        firstChunk += chunks;
        done += plainLength;
        if (progress)
            progress(done);
    }
    writer.finish();
}
