/*
 * Re-encrypts capsules with prepared keys kept in a least-recently-used cache: a list ordered by
 * use holds the entries and a map from key bytes points into it, both guarded by one mutex.
 * reEncrypt checks sizes, then asks prepared for the key's prepared form.
 */
#include "keyserver/common/ProxyReEncryptor.h"

#include "pre/PreparedReEncryptionKey.h"
#include "pre/PublicKey.h"
#include "pre/ReEncryptionKey.h"

#include <stdexcept>

ProxyReEncryptor::ProxyReEncryptor(std::size_t cacheCapacity)
    : capacity(cacheCapacity)
{
}

ProxyReEncryptor::~ProxyReEncryptor() = default;

std::string ProxyReEncryptor::reEncrypt(const std::string& reEncryptionKey, const std::string& capsule)
{
    if (reEncryptionKey.size() != reEncryptionKeySize)
        throw std::invalid_argument("the re-encryption key has the wrong size");
    if (capsule.size() != capsuleSize)
        throw std::invalid_argument("the capsule has the wrong size");
    return prepared(reEncryptionKey)->reEncrypt(capsule);
}

std::shared_ptr<const PreparedReEncryptionKey> ProxyReEncryptor::prepared(const std::string& reEncryptionKey)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = byKey.find(reEncryptionKey);
        if (found != byKey.end()) {
            // splice moves the hit to the front without invalidating the iterator stored in byKey.
            recent.splice(recent.begin(), recent, found->second);
            return found->second->second;
        }
    }
    // Prepared outside the lock (about a millisecond); an invalid key throws and is not kept.
    auto made = std::make_shared<const PreparedReEncryptionKey>(PreparedReEncryptionKey::fromBytes(reEncryptionKey));
    // With capacity 0 nothing is cached; every call prepares the key afresh.
    if (capacity == 0)
        return made;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = byKey.find(reEncryptionKey);
    if (found != byKey.end()) { // another request prepared it meanwhile
        recent.splice(recent.begin(), recent, found->second);
        return found->second->second;
    }
    recent.emplace_front(reEncryptionKey, made);
    byKey.emplace(reEncryptionKey, recent.begin());
    // Evicts from the back, the least recently used, until the size is within capacity; with
    // capacity 256 the 257th distinct key drops the oldest.
    while (recent.size() > capacity) {
        byKey.erase(recent.back().first);
        recent.pop_back();
    }
    return made;
}

bool ProxyReEncryptor::isCached(const std::string& reEncryptionKey) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return byKey.count(reEncryptionKey) != 0;
}

std::size_t ProxyReEncryptor::cachedKeys() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recent.size();
}

bool ProxyReEncryptor::isValidPublicKey(const std::string& bytes)
{
    // Wrong-length bytes are refused before parsing; a parse that throws counts as invalid, and a
    // parsed key must still pass the subgroup check.
    if (bytes.size() != publicKeySize)
        return false;
    try {
        return PublicKey::fromBytes(bytes).isInSubgroup();
    } catch (const std::exception&) {
        return false;
    }
}

bool ProxyReEncryptor::isValidReEncryptionKey(const std::string& bytes)
{
    if (bytes.size() != reEncryptionKeySize)
        return false;
    try {
        return ReEncryptionKey::fromBytes(bytes).isInSubgroup();
    } catch (const std::exception&) {
        return false;
    }
}
