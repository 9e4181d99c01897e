/*
 * Provides one pairing context per thread, holding the fixed generators g and h, the shared value
 * Z = e(h, g) and a random generator. current() looks the thread up in a mutex-guarded map keyed
 * by thread id and builds a context on first use. Building one decodes the built-in generator
 * constants and seeds the generator from the OS. reseed replaces that seeding with a caller's
 * seed, and randomScalar draws scalars under rngMutex. Contexts are owned through shared_ptr, so
 * clearing the map frees none still held elsewhere.
 */
#include "pre/PairingContext.h"

#include "pre/RandomBytes.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Curve.h"
#include "pre/bls24/Pairing.h"

#include <map>
#include <stdexcept>
#include <thread>

namespace {

// g in G1, Jacobian (X, Y, Z) with Z = 1, 80 bytes per coordinate, big-endian.
const char* const kGeneratorG1Hex =
    // X
    "000ae987d46740bd45e0e247ff42b3ed62b112380401af38a09e79f4f678601218d2cc707b061c52"
    "610e244e0df87650b24d01560efac841e7e05f64d5916ab0ff87c864d5db2e191b523cfef813ad63"
    // Y
    "00082a0a52db5cedb120b172025694f2b27e84fddde42f9b8ef35d6fd0075a9d0296fdbc614c592a"
    "86b5fd3ef16a7c80f6dadbbdbc375bf755f699d7584f47ee2972873dd57ce47895077bf5c2545ebc"
    // Z
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000001";

// h in G2, affine x = x0 + x1 i + (x2 + x3 i) s and y likewise, 80 bytes per coefficient.
const char* const kGeneratorG2Hex =
    // x0
    "000b210395097c18f5a93b981da9e5a499cc2e66ad0202cb11767d3a9ebf4e4bfc3a4ccfcc22e6e1"
    "a3864703f2e6ada772d3e8d10de6a2a1ba514c0956b862f7ccabbe6730e7123b23296c50b34dbbec"
    // x1
    "00082bdeb9323feef7ea5d477edf25d7e028d4985dd6595525c81f123ed71f7dd477ea9660653117"
    "50ce06b802707eb187fb987bbc9e92f1eca74bc0499e96ab45f8882359b9fbe08bfe72c54ed25fd8"
    // x2
    "0010ad8fd2ec82739cecb082951fc06fbd0baa753f2c7add4dbff284f313910f61456ca163122bfd"
    "ea5ad22802f5db96f6686d0435d60ba4f94c39c6c7e81a5ad53c072b016a1880d895ab9de4be7a58"
    // x3
    "000707160ee70059b962cd8c6478e4dcb49221d07f1d74527321960f20940229e6b41d1827828557"
    "723f12492e13a99b5d9662ca8e23295de38e9478450201f92c60fc9c4d38d51836f1ec444ddfd72f"
    // y0
    "000ce6d3ccff08db1d6bcde88342a9534761113591ffe18a786348e045af8499d79d09fac10e6161"
    "a7281b29f270034c6baccf917f595c2274a66550ad537a07083d65df160260998276e70c2e7b60ef"
    // y1
    "0001ea986e1ae850d0ba0534afe7232b0625fb39f7c15569f0d0ee4503f2bf5f2dead8e2888016af"
    "29848145bf85503a23ea47c6a7022b1213796f5fd7895fd5624f4f251baa730f99cfe0a1aa5a7f54"
    // y2
    "00114440eff063c7832edec560c29e0259614ec8f9ddf46b9acb68e54a129d892d1330e08ea6eeae"
    "fc0b58466792f618b4e9996a44e332723c9b6e382b4e7f0f80bf94924dc7c91d7fb3ba76a3bd2d9c"
    // y3
    "00144a743de957e481b456f293e258addd54314b3be719437ea2f0a34e53ab808ccf750092d44ab5"
    "de00199b632cb47736ec6fd310e47c248a55ce4fc73ae129d1d9d70ffecbadc6bf9bc1c7b452304d";

// Reads two characters per byte and accepts only digits and lowercase a–f; anything else throws
// std::logic_error.
std::string hexToBytes(const char* hex)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        throw std::logic_error("bad generator constant");
    };
    std::string out;
    // The loop stops once fewer than two characters remain, so an odd trailing character is
    // dropped.
    for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
        out.push_back(static_cast<char>(nibble(p[0]) * 16 + nibble(p[1])));
    return out;
}

// Z = e(h, g) is the same for every context; one pairing per process is enough.
const bls24::GT& systemZ(const bls24::G1& g, const bls24::G2& h)
{
    // The static is initialised once, thread-safely, by the first caller. Later contexts decode
    // the same constants, so the first caller's g and h are representative.
    static const bls24::GT z = bls24::pairing(h, g);
    return z;
}

// With the time value fixed, reseedWith's only varying input to strongInit is the caller's seed.
constexpr std::uint32_t kSeededTimeValue = 0xFFFFFFFFu;
constexpr std::size_t kSystemSeedBytes = 100;

// Function-local statics are built on first use, avoiding order-of-initialisation problems between
// translation units.
std::mutex& cacheMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::thread::id, std::shared_ptr<PairingContext>>& cache()
{
    static std::map<std::thread::id, std::shared_ptr<PairingContext>> c;
    return c;
}

} // namespace

const std::string& PairingContext::generatorG1Bytes()
{
    // Decoded on first call and reused by every later context.
    static const std::string bytes = hexToBytes(kGeneratorG1Hex);
    return bytes;
}

const std::string& PairingContext::generatorG2Bytes()
{
    static const std::string bytes = hexToBytes(kGeneratorG2Hex);
    return bytes;
}

// zValue is computed from gValue and hValue, so those two must be declared before it in the class.
PairingContext::PairingContext()
    : gValue(bls24::decodeG1(generatorG1Bytes()))
    , hValue(bls24::decodeG2(generatorG2Bytes()))
    , zValue(systemZ(gValue, hValue))
{
    reseedFromSystem();
}

PairingContext::~PairingContext()
{
    // Clears the generator state so its seed material does not stay in freed memory.
    rng.wipe();
}

std::shared_ptr<PairingContext> PairingContext::current()
{
    std::lock_guard<std::mutex> lock(cacheMutex());
    auto& contexts = cache();
    // Bound the memory used by short-lived pool threads: start over once the cache is full.
    // Contexts still held by a thread or an object live on through their shared owners.
    if (contexts.size() >= kCacheLimit)
        contexts.clear();
    const auto id = std::this_thread::get_id();
    auto found = contexts.find(id);
    if (found != contexts.end())
        return found->second;
    // The map and the returned pointer share ownership, so a cache clear leaves this caller's
    // context alive.
    std::shared_ptr<PairingContext> context(new PairingContext());
    contexts.emplace(id, context);
    return context;
}

std::shared_ptr<PairingContext> PairingContext::reseed(const std::string& seed)
{
    // Only the calling thread's context is reseeded; other threads keep their own generators.
    std::shared_ptr<PairingContext> context = current();
    context->reseedWith(seed);
    return context;
}

std::size_t PairingContext::cachedContexts()
{
    // Reads the size under the same lock that current() uses to modify the map.
    std::lock_guard<std::mutex> lock(cacheMutex());
    return cache().size();
}

void PairingContext::reseedFromSystem()
{
    // Unpredictable seeding: raw bytes and the 32-bit time value both come from the OS.
    const std::string raw = randomBytes(kSystemSeedBytes);
    const std::string tod = randomBytes(4);
    // Assembles the four random bytes little-endian: tod[0] is the low byte and tod[3] the high
    // byte.
    const std::uint32_t timeValue = static_cast<std::uint32_t>(static_cast<unsigned char>(tod[0])) |
        static_cast<std::uint32_t>(static_cast<unsigned char>(tod[1])) << 8 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(tod[2])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(tod[3])) << 24;
    // The OS reads happen before the lock, which guards only the generator update itself.
    std::lock_guard<std::mutex> lock(rngMutex);
    rng.strongInit(raw, timeValue);
}

void PairingContext::reseedWith(const std::string& seed)
{
    std::lock_guard<std::mutex> lock(rngMutex);
    rng.strongInit(seed, kSeededTimeValue);
}

bls24::Big PairingContext::randomScalar()
{
    std::lock_guard<std::mutex> lock(rngMutex);
    // Each draw is bounded by the curve order and serialised with reseeding through rngMutex.
    return rng.strongBigrand(bls24::curveOrder());
}
