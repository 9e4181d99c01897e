/*
 * Exercises PayloadCipher through in-memory QBuffers. The round trip runs over many sizes and
 * compares each payload with a reference built one 4096-byte chunk at a time from the one-shot AES
 * and digest helpers, so the streaming cipher must match the chunk format byte for byte. Other
 * tests pin the encryptedSize formula, the cumulative chunk counts passed to the progress
 * callback, the ContainerError thrown for payloads that cannot be decrypted, and the
 * ContainerError thrown when the output device refuses writes.
 */
#include "container/PayloadCipher.h"

#include "ContainerTestSupport.h"
#include "container/ChunkIvSequence.h"
#include "container/ContainerError.h"
#include "pre/Aes.h"
#include "pre/Digest.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One fixed 32-byte key shared by the helpers and tests, so every encrypt and decrypt here agrees
// unless a test passes another key.
const std::string kFileKey = patternBytes(32, 7);

// Feeds the plain bytes through a read-only buffer and collects the payload in a write-only
// buffer; any ContainerError from encrypt propagates to the caller.
std::string encryptBytes(const std::string& plain, const std::string& key = kFileKey)
{
    QByteArray inBytes(plain.data(), static_cast<int>(plain.size()));
    QBuffer in(&inBytes);
    in.open(QIODevice::ReadOnly);
    QByteArray outBytes;
    QBuffer out(&outBytes);
    out.open(QIODevice::WriteOnly);
    PayloadCipher(key).encrypt(in, out);
    return std::string(outBytes.constData(), static_cast<std::size_t>(outBytes.size()));
}

// A declaredSize of 0 falls back to the payload length, so an explicit zero cannot be passed
// through this helper.
std::string decryptBytes(const std::string& payload, const std::string& key = kFileKey, std::uint64_t declaredSize = 0)
{
    QByteArray inBytes(payload.data(), static_cast<int>(payload.size()));
    QBuffer in(&inBytes);
    in.open(QIODevice::ReadOnly);
    QByteArray outBytes;
    QBuffer out(&outBytes);
    out.open(QIODevice::WriteOnly);
    PayloadCipher(key).decrypt(in, declaredSize ? declaredSize : payload.size(), out);
    return std::string(outBytes.constData(), static_cast<std::size_t>(outBytes.size()));
}

// The format written out one chunk at a time with the one-shot helpers: 4096-byte chunks, the
// chunk read at the end of the input padded, IV(i) = AES-ECB(SHA-256(key), B(i)).
std::string referencePayload(const std::string& plain, const std::string& key)
{
    const std::string ivKey = sha256(key);
    std::string out;
    std::size_t offset = 0;
    for (std::uint64_t i = 1;; ++i) {
        // n is the bytes left, capped at one chunk; for an empty input n is 0 and the loop still
        // emits one padded chunk.
        const std::size_t n = std::min<std::size_t>(4096, plain.size() - offset);
        // 4096 bytes always holds a padded chunk: the longest short chunk, 4095 bytes or 4080
        // bytes, pads up to exactly 4096.
        std::vector<char> buffer(4096);
        std::copy(plain.begin() + offset, plain.begin() + offset + n, buffer.begin());
        // Chunk IVs count from 1, each one the counter block encrypted under the SHA-256 of the
        // file key.
        const std::string iv = aesEcbEncrypt(ivKey, ChunkIvSequence::counterBlock(i));
        // Only a short chunk is padded, and written is the byte count produced: 4096 for a full
        // chunk, or n rounded up past the next 16-byte boundary for the last one.
        const int written = aesCbcEncryptChunk(key, iv, buffer.data(), static_cast<int>(n), n != 4096);
        out.append(buffer.data(), static_cast<std::size_t>(written));
        offset += n;
        // The first short chunk ends the payload, so a plain size that is an exact multiple of
        // 4096 ends with a chunk of padding only, e.g. 4096 plain bytes give 4096 + 16.
        if (n != 4096)
            return out;
    }
}

class PayloadRoundTrip : public ::testing::TestWithParam<std::size_t> { };

TEST_P(PayloadRoundTrip, MatchesTheChunkFormatAndDecryptsBack)
{
    const std::size_t size = GetParam();
    // Seeding the pattern with the size gives each parameter different bytes.
    const std::string plain = patternBytes(size, static_cast<unsigned>(size));
    const std::string payload = encryptBytes(plain);
    EXPECT_EQ(payload.size(), PayloadCipher::encryptedSize(size));
    EXPECT_EQ(payload, referencePayload(plain, kFileKey));
    EXPECT_EQ(decryptBytes(payload), plain);
}

// Sizes sit on both sides of the 16-byte AES block, the 4096-byte chunk and the PayloadCipher
// block, plus several blocks followed by a partial chunk.
INSTANTIATE_TEST_SUITE_P(Sizes, PayloadRoundTrip,
                         ::testing::Values(0, 1, 15, 16, 4080, 4095, 4096, 4097, 10000, 8192,
                                           PayloadCipher::BlockSize - 1, PayloadCipher::BlockSize,
                                           PayloadCipher::BlockSize + 1, 3 * PayloadCipher::BlockSize + 4100));

TEST(PayloadCipherTest, EncryptedSizeFollowsTheChunkFormula)
{
    // header excluded: 4096 + 4096 * full chunks + 16 * (tail / 16 + 1) for the whole file
    EXPECT_EQ(4096 + PayloadCipher::encryptedSize(0), 4112u);
    EXPECT_EQ(4096 + PayloadCipher::encryptedSize(4096), 8208u);
    // 4090 bytes: 16 * (4090 / 16 + 1) = 16 * 256 = 4096, the same as for 4095.
    EXPECT_EQ(4096 + PayloadCipher::encryptedSize(4090), 8192u);
    EXPECT_EQ(4096 + PayloadCipher::encryptedSize(4095), 8192u);
    // 10000 bytes: two full chunks give 8192, and the tail of 1808 gives 16 * (113 + 1) = 1824.
    EXPECT_EQ(PayloadCipher::encryptedSize(10000), 8192u + 1824u);
}

TEST(PayloadCipherTest, ReportsProgressInChunksAfterEachBlock)
{
    // Two blocks plus 5 bytes; the expected counts 256, 512 and 513 show that a block spans 256
    // chunks and that the callback gets the running chunk total after each block and after the
    // short last chunk.
    const std::string plain = patternBytes(2 * PayloadCipher::BlockSize + 5);
    QByteArray inBytes(plain.data(), static_cast<int>(plain.size()));
    QBuffer in(&inBytes);
    in.open(QIODevice::ReadOnly);
    QByteArray outBytes;
    QBuffer out(&outBytes);
    out.open(QIODevice::WriteOnly);
    std::vector<std::uint64_t> seen;
    PayloadCipher(kFileKey).encrypt(in, out, [&](std::uint64_t chunks) { seen.push_back(chunks); });
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{256, 512, 513}));

    QBuffer back(&outBytes);
    back.open(QIODevice::ReadOnly);
    QByteArray plainOut;
    QBuffer sink(&plainOut);
    sink.open(QIODevice::WriteOnly);
    seen.clear();
    // Decryption is given the whole payload length and must report the same running chunk counts
    // as encryption.
    PayloadCipher(kFileKey).decrypt(back, static_cast<std::uint64_t>(outBytes.size()), sink,
                                    [&](std::uint64_t chunks) { seen.push_back(chunks); });
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{256, 512, 513}));
}

struct BadPayload {
    const char* name;
    std::string payload;
    // 0 means the payload's own length.
    std::uint64_t declaredSize;
    std::string key;
};

TEST(PayloadCipherTest, RejectsPayloadsThatCannotBeDecrypted)
{
    const std::string good = encryptBytes(patternBytes(100));
    std::string flippedPadding = good;
    // 100 plain bytes give 112 payload bytes, and offset 95 is the last byte of the sixth block;
    // in CBC it is XORed into the last decrypted byte of the seventh block, where the padding
    // length sits.
    flippedPadding[good.size() - 17] ^= '\xff'; // turns the last padding byte into an invalid one
    const std::string otherKey = patternBytes(32, 99);
    // Each case breaks one precondition of decrypt: non-empty input, whole 16-byte blocks, a
    // declared size no larger than the data, valid padding, and the right key for a payload that
    // is a single padding block.
    const BadPayload cases[] = {
        {"empty", "", 0, kFileKey},
        {"not whole blocks", good + "12345", 0, kFileKey},
        {"shorter than declared", good, good.size() + 16, kFileKey},
        {"damaged padding", flippedPadding, 0, kFileKey},
        {"single block, wrong key", encryptBytes(""), 0, otherKey},
    };
    for (const auto& c : cases) {
        QByteArray inBytes(c.payload.data(), static_cast<int>(c.payload.size()));
        QBuffer in(&inBytes);
        in.open(QIODevice::ReadOnly);
        QByteArray outBytes;
        QBuffer out(&outBytes);
        out.open(QIODevice::WriteOnly);
        const std::uint64_t size = c.declaredSize ? c.declaredSize : c.payload.size();
        EXPECT_THROW(PayloadCipher(c.key).decrypt(in, size, out), ContainerError) << c.name;
    }
}

} // namespace

namespace {

TEST(PayloadCipherTest, AFailedWriteIsReported)
{
    // One size ends inside the first chunk and one spans several blocks, so a failed write is
    // caught in both places.
    for (std::size_t size : {std::size_t{10}, 3 * PayloadCipher::BlockSize}) {
        const std::string plain = patternBytes(size);
        QByteArray inBytes(plain.data(), static_cast<int>(plain.size()));
        QBuffer in(&inBytes);
        in.open(QIODevice::ReadOnly);
        QByteArray outBytes;
        QBuffer out(&outBytes);
        // A read-only buffer makes every write fail; the same device is then reused as the decrypt
        // output.
        out.open(QIODevice::ReadOnly); // refuses every write
        EXPECT_THROW(PayloadCipher(kFileKey).encrypt(in, out), ContainerError) << size;

        // The payload comes from a working encryption, so only the refused write can make decrypt
        // throw.
        const std::string payload = encryptBytes(plain);
        QByteArray payloadBytes(payload.data(), static_cast<int>(payload.size()));
        QBuffer encrypted(&payloadBytes);
        encrypted.open(QIODevice::ReadOnly);
        EXPECT_THROW(PayloadCipher(kFileKey).decrypt(encrypted, payload.size(), out), ContainerError) << size;
    }
}

} // namespace
