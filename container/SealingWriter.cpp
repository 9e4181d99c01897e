/*
 * Collects written bytes into chunks of AuthenticatedChunks::ChunkSize and seals each one into
 * output under an increasing index. writeData seals a full chunk only once more bytes arrive, so
 * finish() always still holds the final chunk and can seal it with the last flag. After a failed
 * output write, failed is set, later writes return -1 and finish() throws.
 */
#include "container/SealingWriter.h"

#include "container/ContainerError.h"

#include <algorithm>

SealingWriter::SealingWriter(QIODevice& out, const std::string& payloadKey)
    : output(out)
    , chunks(payloadKey)
    , sealed(AuthenticatedChunks::SealedChunkSize)
{
    held.reserve(AuthenticatedChunks::ChunkSize);
    // Opened at once so producers can write to it directly; Unbuffered passes each write straight
    // to writeData.
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 SealingWriter::readData(char*, qint64)
{
    return -1;
}

qint64 SealingWriter::writeData(const char* data, qint64 size)
{
    if (failed)
        return -1;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    std::size_t remaining = static_cast<std::size_t>(size);
    while (remaining > 0) {
        if (held.size() == AuthenticatedChunks::ChunkSize && !sealHeld(false))
            return -1;
        const std::size_t n = std::min(remaining, AuthenticatedChunks::ChunkSize - held.size());
        held.insert(held.end(), in, in + n);
        in += n;
        remaining -= n;
    }
    return size;
}

bool SealingWriter::sealHeld(bool last)
{
    chunks.seal(index++, last, held.data(), held.size(), sealed.data());
    // A sealed chunk is its plain length plus TagSize, so only that much of sealed is written.
    const qint64 length = static_cast<qint64>(held.size() + AuthenticatedChunks::TagSize);
    held.clear();
    if (output.write(reinterpret_cast<const char*>(sealed.data()), length) != length) {
        failed = true;
        setErrorString(output.errorString());
    }
    return !failed;
}

void SealingWriter::finish()
{
    if (failed || !sealHeld(true))
        throw ContainerError("Writing failed: " + errorString().toStdString());
}
