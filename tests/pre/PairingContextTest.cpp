#include <gtest/gtest.h> // before cpprest, whose U() macro breaks gtest templates

#include "pre/PairingContext.h"

#include "pre/SecretKey.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Curve.h"
#include "pre/bls24/Pairing.h"
#include "tests/support/PreVectors.h"

#include <condition_variable>
#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<PairingContext> contextOnNewThread()
{
    return std::async(std::launch::async, [] { return PairingContext::current(); }).get();
}

// Threads that each take their context and then stay alive (keeping their thread id) until
// released.
class ParkedThreads {
public:
    ~ParkedThreads() { release(); }

    std::shared_ptr<PairingContext> addOne()
    {
        std::promise<std::shared_ptr<PairingContext>> ready;
        auto future = ready.get_future();
        threads.emplace_back([this, &ready] {
            ready.set_value(PairingContext::current());
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [this] { return releasing; });
        });
        return future.get();
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            releasing = true;
        }
        released.notify_all();
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }

private:
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable released;
    bool releasing = false;
};

} // namespace

TEST(PairingContext, OneContextPerThread)
{
    const auto first = PairingContext::current();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(PairingContext::current(), first);

    const auto other = contextOnNewThread();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
}

TEST(PairingContext, ReseedKeepsTheContextAndMakesDrawsReproducible)
{
    // The second strong-generator vector is seed A's text with time value 0xFFFFFFFF.
    const std::string seed = vectorBytes("strong_generator/1/raw_hex");
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        expected.push_back(vectorHex("strong_generator/1/first_3_bigrand_mod_r/" + std::to_string(i)));

    auto drawAfterReseed = [&seed] {
        const auto before = PairingContext::current();
        const auto context = PairingContext::reseed(seed);
        EXPECT_EQ(context, before) << "reseed must keep the context object";
        std::vector<std::string> draws;
        for (int i = 0; i < 3; ++i)
            draws.push_back(context->randomScalar().toHex());
        return draws;
    };
    EXPECT_EQ(drawAfterReseed(), expected);
    EXPECT_EQ(drawAfterReseed(), expected);
    EXPECT_EQ(std::async(std::launch::async, drawAfterReseed).get(), expected);
}

TEST(PairingContext, UnseededContextsDrawUnpredictableScalars)
{
    // Two fresh contexts started within the same second must not share a generator state.
    auto firstDraw = [] { return PairingContext::current()->randomScalar(); };
    const bls24::Big a = std::async(std::launch::async, firstDraw).get();
    const bls24::Big b = std::async(std::launch::async, firstDraw).get();
    EXPECT_NE(a, b);
    EXPECT_LT(a, bls24::curveOrder());
}

TEST(PairingContext, DrawsAfterASeedDerivationDoNotFollowTheSeed)
{
    // Without re-seeding, the first draw after deriving A's key would be this value, and any
    // holder of A's public key could reconstruct capsule randomness from it.
    const std::string predictable = vectorHex("seeds/0/next_random_scalars/0");
    auto drawAfterDerivation = [] {
        const SecretKey key = SecretKey::fromSeed(vectorHex("seeds/0/seed_text"));
        EXPECT_EQ(key.a1().toHex(), vectorHex("seeds/0/a1"));
        return PairingContext::current()->randomScalar().toHex();
    };
    const std::string first = drawAfterDerivation();
    const std::string second = std::async(std::launch::async, drawAfterDerivation).get();
    EXPECT_NE(first, predictable);
    EXPECT_NE(second, predictable);
    EXPECT_NE(first, second);
}

TEST(PairingContext, HoldsTheFixedGenerators)
{
    const auto context = PairingContext::current();
    EXPECT_EQ(PairingContext::generatorG1Bytes(), vectorBytes("generators/g"));
    EXPECT_EQ(PairingContext::generatorG2Bytes(), vectorBytes("generators/h"));
    EXPECT_EQ(bls24::encodeG1(context->g()), vectorBytes("generators/g"));
    EXPECT_EQ(bls24::encodeG2(context->h()), vectorBytes("generators/h"));
    EXPECT_EQ(bls24::encodeGT(context->z(), true), vectorBytes("generators/Z"));
    EXPECT_EQ(bls24::encodeGT(contextOnNewThread()->z(), true), vectorBytes("generators/Z"));
}

TEST(PairingContext, CacheStartsOverAtThirtyWithoutFreeingContextsInUse)
{
    ParkedThreads parked;
    // A context in use on another thread while the cache is emptied.
    const std::shared_ptr<PairingContext> inUse = parked.addOne();
    const std::string seed = vectorBytes("strong_generator/1/raw_hex");

    while (PairingContext::cachedContexts() < PairingContext::kCacheLimit)
        parked.addOne();
    ASSERT_EQ(PairingContext::cachedContexts(), PairingContext::kCacheLimit);

    // The next request, from any thread, empties the cache and then adds its own entry.
    const auto fresh = PairingContext::current();
    EXPECT_EQ(PairingContext::cachedContexts(), 1u);

    // The evicted context still works for the thread and objects that hold it, concurrently
    // with new contexts being built.
    auto useEvicted = std::async(std::launch::async, [inUse, seed] {
        inUse->reseedWith(seed);
        return inUse->randomScalar().toHex();
    });
    auto buildNew = std::async(std::launch::async, [] { return PairingContext::current(); });
    EXPECT_EQ(useEvicted.get(), vectorHex("strong_generator/1/first_3_bigrand_mod_r/0"));
    EXPECT_NE(buildNew.get(), inUse);
    EXPECT_EQ(bls24::encodeG2(inUse->h()), vectorBytes("generators/h"));
    parked.release();
}

TEST(PairingContext, ConcurrentFirstUseFromManyThreads)
{
    std::vector<std::future<std::string>> draws;
    for (int i = 0; i < 8; ++i)
        draws.push_back(
            std::async(std::launch::async, [] { return PairingContext::current()->randomScalar().toHex(); }));
    std::vector<std::string> values;
    for (auto& d : draws)
        values.push_back(d.get());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::unique(values.begin(), values.end()), values.end());
}
