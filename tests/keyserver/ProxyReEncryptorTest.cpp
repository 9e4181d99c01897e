// The key server's re-encryption with prepared keys: the same bytes as the one-shot library
// function, and a bounded cache of prepared keys found by the key's exact bytes.
#include <gtest/gtest.h> // before cpprest, whose U() macro breaks gtest templates

#include "keyserver/common/ProxyReEncryptor.h"
#include "pre/ReEncryption.h"
#include "tests/keyserver/KeyServerTestSupport.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const KeyServerTest::Vectors& v()
{
    return KeyServerTest::vectors();
}

// Three valid points of the twist: the scenario's re-encryption key and the h*a2 parts of
// the two public keys.
std::vector<std::string> threeKeys()
{
    return {v().reEncryptionKey, v().ownerPublicKey.substr(1920, 640), v().recipientPublicKey.substr(1920, 640)};
}

} // namespace

TEST(ProxyReEncryptor, CachedKeyGivesTheReferenceBytesEveryTime)
{
    ProxyReEncryptor reEncryptor;
    EXPECT_FALSE(reEncryptor.isCached(v().reEncryptionKey));
    EXPECT_EQ(reEncryptor.reEncrypt(v().reEncryptionKey, v().capsule), v().reEncrypted);
    EXPECT_TRUE(reEncryptor.isCached(v().reEncryptionKey));
    EXPECT_EQ(reEncryptor.reEncrypt(v().reEncryptionKey, v().capsule), v().reEncrypted);
    EXPECT_EQ(reEncryptor.reEncrypt(v().reEncryptionKey, v().otherCapsule),
              reEncryptCapsule(v().reEncryptionKey, v().otherCapsule));
    EXPECT_EQ(reEncryptor.cachedKeys(), 1u);
}

// A replaced key never meets the old key's lines: each key gives its own one-shot result.
TEST(ProxyReEncryptor, ReplacedKeyGivesItsOwnResult)
{
    ProxyReEncryptor reEncryptor;
    for (int round = 0; round < 2; ++round) {
        for (const std::string& key : threeKeys())
            EXPECT_EQ(reEncryptor.reEncrypt(key, v().capsule), reEncryptCapsule(key, v().capsule));
    }
}

TEST(ProxyReEncryptor, CacheIsBoundedAndDropsTheLeastRecentlyUsed)
{
    const std::vector<std::string> keys = threeKeys();
    ProxyReEncryptor reEncryptor(2);
    reEncryptor.reEncrypt(keys[0], v().capsule);
    reEncryptor.reEncrypt(keys[1], v().capsule);
    reEncryptor.reEncrypt(keys[0], v().capsule); // keys[1] is now the least recently used
    reEncryptor.reEncrypt(keys[2], v().capsule);
    EXPECT_EQ(reEncryptor.cachedKeys(), 2u);
    EXPECT_TRUE(reEncryptor.isCached(keys[0]));
    EXPECT_FALSE(reEncryptor.isCached(keys[1]));
    EXPECT_TRUE(reEncryptor.isCached(keys[2]));

    ProxyReEncryptor uncached(0);
    EXPECT_EQ(uncached.reEncrypt(keys[0], v().capsule), reEncryptCapsule(keys[0], v().capsule));
    EXPECT_EQ(uncached.cachedKeys(), 0u);
}

TEST(ProxyReEncryptor, InvalidInputIsRefusedAndNotCached)
{
    ProxyReEncryptor reEncryptor;
    std::string offTwist = v().reEncryptionKey;
    offTwist[100] ^= 1;
    struct Case {
        const char* name;
        std::string key, capsule;
    };
    const Case cases[] = {
        {"short key", v().reEncryptionKey.substr(0, 639), v().capsule},
        {"short capsule", v().reEncryptionKey, v().capsule.substr(0, 2159)},
        {"key off the twist", offTwist, v().capsule},
        {"key of zeros", std::string(640, '\0'), v().capsule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(reEncryptor.reEncrypt(c.key, c.capsule), std::invalid_argument);
    }
    EXPECT_EQ(reEncryptor.cachedKeys(), 0u);
    // A valid key with a capsule whose c1 is off the curve: refused, the key stays usable.
    std::string offCurve = v().capsule;
    offCurve[10] ^= 1;
    EXPECT_THROW(reEncryptor.reEncrypt(v().reEncryptionKey, offCurve), std::invalid_argument);
    EXPECT_EQ(reEncryptor.reEncrypt(v().reEncryptionKey, v().capsule), v().reEncrypted);
}

TEST(ProxyReEncryptor, ConcurrentRequestsShareTheCache)
{
    ProxyReEncryptor reEncryptor(2);
    const std::vector<std::string> keys = threeKeys();
    std::vector<std::string> expected;
    for (const std::string& key : keys)
        expected.push_back(reEncryptCapsule(key, v().capsule));
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = reEncryptor.reEncrypt(keys[i % 3], v().capsule); });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], expected[i % 3]) << i;
    EXPECT_EQ(reEncryptor.cachedKeys(), 2u);
}
