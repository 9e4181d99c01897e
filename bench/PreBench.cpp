// Proxy re-encryption operations as the file pipeline and the key server run them, and the
// throughput of the AES-CBC chunk cipher over 4096-byte file chunks.
#include "pre/AesCbcChunkCipher.h"
#include "pre/Capsule.h"
#include "pre/KeyMessage.h"
#include "pre/PreparedReEncryptionKey.h"
#include "pre/PublicKey.h"
#include "pre/ReEncryptedCapsule.h"
#include "pre/ReEncryption.h"
#include "pre/ReEncryptionKey.h"
#include "pre/SecretKey.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Fixed seeds, so every run derives the same two key pairs and benchmarks the same inputs.
const char* const kSeedA =
    "0ed3ab4ef88feaa4c22d16d6e2be1ac695f51cdd71661e2c43c2b3d09c9d6ac12627f7e9a0f1b2c3d4e5f60718293a4b5c6d7e8f9"
    "0a1b2c3d4e5f6071829";
const char* const kSeedB =
    "0cfee38fe23aa5281c2b9fc3bd48f33301abc30f30771bfc5c049639a374f7e96de64f1029384756abcdef0123456789abcdef01"
    "23456789abcdef0123";

// Two users, a sealed file key and its re-encrypted form, built once.
struct PreFixture {
    // Members initialize in declaration order and each later one uses earlier ones (public keys
    // from secret keys, capsule from message and pkA, rk from skA and pkB, reEncrypted from rk and
    // capsule), so this order must be kept.
    SecretKey skA = SecretKey::fromSeed(kSeedA);
    SecretKey skB = SecretKey::fromSeed(kSeedB);
    PublicKey pkA = PublicKey::fromSecret(skA);
    PublicKey pkB = PublicKey::fromSecret(skB);
    KeyMessage message = KeyMessage::fromBytes(std::string(32, '\x5a'));
    std::string capsule = Capsule::seal(message, pkA).toBytes();
    std::string rk = makeReEncryptionKey(skA, pkB).toBytes();
    std::string reEncrypted = reEncryptCapsule(rk, capsule);

    static const PreFixture& get()
    {
        // Built on the first call and then shared; each benchmark calls get() before its timed
        // loop, so the key derivation, sealing and re-encryption above are never timed.
        static const PreFixture fixture;
        return fixture;
    }
};

void BM_Seal(benchmark::State& state)
{
    const PreFixture& f = PreFixture::get();
    // DoNotOptimize keeps the result from being discarded as unused, which would let the compiler
    // drop the work being measured.
    for (auto _ : state)
        benchmark::DoNotOptimize(Capsule::seal(f.message, f.pkA));
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);

void BM_OwnerOpen(benchmark::State& state)
{
    const PreFixture& f = PreFixture::get();
    // Deserialized once outside the loop, so only open and the toBytes of its result are timed.
    const Capsule capsule = Capsule::fromBytes(f.capsule);
    for (auto _ : state)
        benchmark::DoNotOptimize(capsule.open(f.skA).toBytes());
}
BENCHMARK(BM_OwnerOpen)->Unit(benchmark::kMillisecond);

void BM_Rekey(benchmark::State& state)
{
    const PreFixture& f = PreFixture::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(makeReEncryptionKey(f.skA, f.pkB).toBytes());
}
BENCHMARK(BM_Rekey)->Unit(benchmark::kMillisecond);

void BM_ReEncrypt(benchmark::State& state)
{
    const PreFixture& f = PreFixture::get();
    // Takes the serialized key and capsule as stored, so each iteration includes whatever decoding
    // reEncryptCapsule does; BM_ReEncryptPrepared decodes the key once before its loop instead.
    for (auto _ : state)
        benchmark::DoNotOptimize(reEncryptCapsule(f.rk, f.capsule));
}
BENCHMARK(BM_ReEncrypt)->Unit(benchmark::kMillisecond);

// The key server's case: the re-encryption key's lines prepared once (its cache).
void BM_ReEncryptPrepared(benchmark::State& state)
{
    const PreFixture& f = PreFixture::get();
    const PreparedReEncryptionKey key = PreparedReEncryptionKey::fromBytes(f.rk);
    for (auto _ : state)
        benchmark::DoNotOptimize(key.reEncrypt(f.capsule));
}
BENCHMARK(BM_ReEncryptPrepared)->Unit(benchmark::kMillisecond);

void BM_ReEncryptedOpen(benchmark::State& state)
{
    const PreFixture& f = PreFixture::get();
    const ReEncryptedCapsule capsule = ReEncryptedCapsule::fromBytes(f.reEncrypted);
    for (auto _ : state)
        benchmark::DoNotOptimize(capsule.open(f.skB).toBytes());
}
BENCHMARK(BM_ReEncryptedOpen)->Unit(benchmark::kMillisecond);

// 1 MiB of file data as 256 chunks of 4096 bytes, one IV per chunk, one keying per file.
void chunkThroughput(benchmark::State& state, AesCbcChunkCipher::Direction direction)
{
    constexpr std::size_t kChunk = 4096;
    constexpr std::size_t kChunks = 256;
    // 256 times 4096 is 1,048,576 bytes, the 1 MiB each iteration covers.
    std::vector<char> data(kChunk * kChunks, '\x33');
    std::string iv(16, '\x01');
    AesCbcChunkCipher cipher(std::string(32, '\x42'), direction);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kChunks; ++i) {
            // Only the first IV byte changes; i runs 0 to 255 and so fits, giving each chunk of a
            // pass a different IV while every pass repeats the same 256.
            iv[0] = static_cast<char>(i);
            cipher.process(iv, data.data() + i * kChunk, kChunk, kChunk, false);
        }
        // Makes the writes to data count as observable, so the cipher work is not optimized away.
        benchmark::ClobberMemory();
    }
    // Each iteration handles data.size() bytes, so the report is a throughput: 1000 iterations
    // count as 1,048,576,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// The same 1 MiB encrypted eight chunks side by side.
void BM_AesCbcChunkEncryptBatched(benchmark::State& state)
{
    constexpr std::size_t kChunk = 4096;
    constexpr std::size_t kChunks = 256;
    constexpr std::size_t kBatch = 8;
    std::vector<char> data(kChunk * kChunks, '\x33');
    // Eight 16-byte IVs back to back; byte j*16 gets chunk index i + j, the same per-chunk first
    // byte the one-at-a-time case uses.
    std::string ivs(kBatch * 16, '\x01');
    AesCbcChunkCipher cipher(std::string(32, '\x42'), AesCbcChunkCipher::Direction::Encrypt);
    for (auto _ : state) {
        // 256 / 8 = 32 calls per pass, each covering 8 chunks, 32 KiB, starting at chunk i.
        for (std::size_t i = 0; i < kChunks; i += kBatch) {
            for (std::size_t j = 0; j < kBatch; ++j)
                ivs[j * 16] = static_cast<char>(i + j);
            cipher.encryptChunks(ivs, data.data() + i * kChunk, kChunk, kBatch);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_AesCbcChunkEncryptBatched);

void BM_AesCbcChunkEncrypt(benchmark::State& state)
{
    chunkThroughput(state, AesCbcChunkCipher::Direction::Encrypt);
}
BENCHMARK(BM_AesCbcChunkEncrypt);

void BM_AesCbcChunkDecrypt(benchmark::State& state)
{
    chunkThroughput(state, AesCbcChunkCipher::Direction::Decrypt);
}
BENCHMARK(BM_AesCbcChunkDecrypt);

} // namespace
