#pragma once

#include "pre/bls24/Big.h"
#include "pre/bls24/Csprng.h"
#include "pre/bls24/Fp24.h"
#include "pre/bls24/G1.h"
#include "pre/bls24/G2.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

// The per-thread bundle of pairing state: a strong random generator and the fixed system
// generators g (in G1), h (in G2) and Z = e(h, g).
//
// Each thread gets its own context from a process-wide cache (current()). Contexts are held
// by shared ownership: keys, capsules and messages keep the context they were made with, and
// emptying the cache never frees a context that a thread or an object still uses.
//
// The engine's arithmetic and byte conversions are pure functions without per-thread state,
// so no lock is needed around them; only the cache and each context's generator are guarded.
class PairingContext {
public:
    // The cache starts over once it holds this many threads' contexts.
    static constexpr std::size_t kCacheLimit = 30;

    // The calling thread's context, created on first use. Never null.
    static std::shared_ptr<PairingContext> current();

    // Re-initialises the calling thread's context generator from exactly the bytes of `seed`
    // (with the time value 0xFFFFFFFF), so that the draws that follow are reproducible, and
    // returns that context. The context keeps its identity: objects holding it stay valid.
    static std::shared_ptr<PairingContext> reseed(const std::string& seed);

    // Number of contexts in the cache.
    static std::size_t cachedContexts();

    // Re-initialises this context's generator from the operating system's generator, ending
    // any predictability left by a seeded derivation.
    void reseedFromSystem();
    // Re-initialises this context's generator from `seed` (see reseed()).
    void reseedWith(const std::string& seed);

    // A scalar in [0, r) from this context's generator.
    bls24::Big randomScalar();

    const bls24::G1& g() const { return gValue; }
    const bls24::G2& h() const { return hValue; }
    const bls24::GT& z() const { return zValue; }

    // The fixed generators as compiled in: g as its 240-byte G1 encoding, h as its 640-byte
    // G2 encoding.
    static const std::string& generatorG1Bytes();
    static const std::string& generatorG2Bytes();

    ~PairingContext();
    PairingContext(const PairingContext&) = delete;
    PairingContext& operator=(const PairingContext&) = delete;

private:
    PairingContext();

    std::mutex rngMutex;
    bls24::Csprng rng;
    bls24::G1 gValue;
    bls24::G2 hValue;
    bls24::GT zValue;
};
