#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

class PreparedReEncryptionKey;

// The server's side of proxy re-encryption: e(rk, c1), c2 for a stored re-encryption key
// and a capsule sent by a recipient, computed by the pre library.
//
// A re-encryption key serves every file its owner shares with its recipient, so the key's
// Miller-loop lines are prepared once and kept in a bounded cache, least recently used out
// first (about 43 KB a key). Entries are found by the key's exact bytes: a key that was
// replaced or withdrawn is no longer read from the store, so its entry is never used again
// and ages out. Safe for concurrent use.
class ProxyReEncryptor {
public:
    static constexpr std::size_t reEncryptionKeySize = 640;
    static constexpr std::size_t capsuleSize = 2160;
    static constexpr std::size_t publicKeySize = 2560;
    static constexpr std::size_t defaultCacheCapacity = 256;

    explicit ProxyReEncryptor(std::size_t cacheCapacity = defaultCacheCapacity);
    ~ProxyReEncryptor();
    ProxyReEncryptor(const ProxyReEncryptor&) = delete;
    ProxyReEncryptor& operator=(const ProxyReEncryptor&) = delete;

    // Throws std::invalid_argument for inputs of the wrong size or that are not valid encodings.
    std::string reEncrypt(const std::string& reEncryptionKey, const std::string& capsule);

    // Whether the key's prepared form is in the cache, and how many keys are.
    bool isCached(const std::string& reEncryptionKey) const;
    std::size_t cachedKeys() const;

    // True for the bytes of a public key whose parts lie in the groups of order r.
    static bool isValidPublicKey(const std::string& bytes);
    // True for the bytes of a re-encryption key that is a point of order r.
    static bool isValidReEncryptionKey(const std::string& bytes);

private:
    using Entry = std::pair<std::string, std::shared_ptr<const PreparedReEncryptionKey>>;

    std::shared_ptr<const PreparedReEncryptionKey> prepared(const std::string& reEncryptionKey);

    const std::size_t capacity;
    mutable std::mutex mutex;
    std::list<Entry> recent; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byKey;
};
