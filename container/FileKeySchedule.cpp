/*
 * Derives both keys once, at construction, each 32 bytes from HKDF-SHA-256 under its own label.
 */
#include "container/FileKeySchedule.h"

#include "pre/Digest.h"

FileKeySchedule::FileKeySchedule(const std::string& fileKey, const std::string& salt)
    : headerKeyValue(hkdfSha256(fileKey, salt, HeaderLabel, 32))
    , payloadKeyValue(hkdfSha256(fileKey, salt, PayloadLabel, 32))
{
}
