#pragma once

#include "container/AuthenticatedChunks.h"

#include <QIODevice>

#include <cstdint>
#include <string>
#include <vector>

// A write-only device that seals what is written to it as a version-2 payload into another
// device, one chunk at a time: for producers that push plain bytes (rewriting an older file
// while its payload is decrypted) rather than being read from. A full chunk is held back until
// more bytes arrive, so that finish() can seal the last chunk as the last one.
class SealingWriter : public QIODevice {
public:
    SealingWriter(QIODevice& out, const std::string& payloadKey);

    // Seals the bytes held as the last chunk (an empty one when nothing was written). Throws
    // ContainerError when a write failed, now or earlier.
    void finish();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool sealHeld(bool last);

    QIODevice& output;
    AuthenticatedChunks chunks;
    std::vector<unsigned char> held;
    std::vector<unsigned char> sealed;
    std::uint64_t index = 0;
    bool failed = false;
};
