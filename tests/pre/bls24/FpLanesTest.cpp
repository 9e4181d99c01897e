// The AVX-512 IFMA field arithmetic against the portable kernel, and the kernel choice.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "pre/bls24/Fp.h"
#include "pre/bls24/FpKernel.h"
#include "pre/bls24/FpKernels.h"
#include "pre/bls24/FpLanes.h"

using namespace bls24;

namespace {

// A run with VELMORA_FP_KERNEL set stands for that kernel: where this machine cannot run
// it, the whole program ends with ctest's "skipped" status (77) and says why, rather than
// passing on another kernel.
class RequestedKernel : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* name = std::getenv("VELMORA_FP_KERNEL");
        if (name == nullptr || *name == '\0')
            return;
        for (FpKernel k : {FpKernel::Portable, FpKernel::Adx, FpKernel::Ifma}) {
            if (std::strcmp(name, fpKernelName(k)) != 0)
                continue;
            if (!fpKernelAvailable(k)) {
                std::printf("skipped: VELMORA_FP_KERNEL=%s, which this build or processor cannot run\n", name);
                std::fflush(stdout);
                std::_Exit(77);
            }
            return;
        }
    }
};
const auto* const requestedKernel = ::testing::AddGlobalTestEnvironment(new RequestedKernel);

Fp fromWords(const std::vector<uint64_t>& words)
{
    Fp out;
    for (int i = 0; i < Fp::kLimbs; ++i)
        out.raw()[i] = i < static_cast<int>(words.size()) ? words[i] : 0;
    return out;
}

// p - 1 in the engine's Montgomery form is simply -1.
const Fp kMinusOne = -Fp::one();

// 16p - 1, the largest operand a product takes.
Fp sixteenPMinusOne()
{
    Fp out;
    unsigned __int128 carry = 0;
    for (int i = 0; i < Fp::kLimbs; ++i) {
        carry += static_cast<unsigned __int128>(detail::kFpModulus[i]) * 16;
        out.raw()[i] = static_cast<uint64_t>(carry);
        carry >>= 64;
    }
    out.raw()[0] -= 1; // the lowest word of 16p is not zero
    return out;
}

// Operands the lanes must take: fully reduced values at the edges, and unreduced values up
// to 16p - 1 (what a product accepts), whose 52-bit limbs reach their bound.
std::vector<Fp> edgeOperands()
{
    std::vector<Fp> out = {Fp::zero(), Fp::one(), kMinusOne, Fp::fromU64(2), -Fp::fromU64(2)};
    out.push_back(Fp::lazySum(kMinusOne, kMinusOne)); // 2p - 2
    out.push_back(sixteenPMinusOne());
    out.push_back(fromWords({(uint64_t(1) << 52) - 1, 0, 0, 0, 0, 0, 0, 0, 0, 0})); // one full limb
    out.push_back(fromWords({~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0),
                             ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), (uint64_t(1) << 56) - 1})); // 2^632 - 1
    return out;
}

std::vector<Fp> randomOperands(int count, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::vector<Fp> out;
    for (int i = 0; i < count; ++i) {
        Fp x;
        for (int w = 0; w < Fp::kLimbs; ++w)
            x.raw()[w] = random();
        out.push_back(Fp::mulPortable(x, Fp::one()) * Fp::one()); // reduced below p
    }
    return out;
}

class FpLanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fpKernelAvailable(FpKernel::Ifma))
            GTEST_SKIP() << "this build or processor has no AVX-512 IFMA kernel";
    }
};

// Every pair of operands, eight at a time, through each lane.
template <typename LaneOp, typename ScalarOp>
void expectSameAsPortable(const std::vector<Fp>& xs, const std::vector<Fp>& ys, LaneOp laneOp, ScalarOp scalarOp)
{
    std::vector<Fp> as, bs;
    for (const Fp& x : xs)
        for (const Fp& y : ys)
            as.push_back(x), bs.push_back(y);
    while (as.size() % FpLanes::kLanes != 0)
        as.push_back(Fp::one()), bs.push_back(Fp::one());
    for (size_t i = 0; i < as.size(); i += FpLanes::kLanes) {
        Fp out[FpLanes::kLanes];
        laneOp(FpLanes::load(&as[i]), FpLanes::load(&bs[i])).store(out);
        for (int j = 0; j < FpLanes::kLanes; ++j)
            ASSERT_EQ(out[j], scalarOp(as[i + j], bs[i + j]))
                << "operands " << as[i + j].toBig().toHex() << " and " << bs[i + j].toBig().toHex();
    }
}

} // namespace

TEST_F(FpLanesTest, LoadAndStoreGiveBackTheReducedValue)
{
    std::vector<Fp> values = edgeOperands();
    for (const Fp& r : randomOperands(16, 1))
        values.push_back(r);
    expectSameAsPortable(
        values, {Fp::one()}, [](const FpLanes& a, const FpLanes&) { return a; },
        [](const Fp& a, const Fp&) { return Fp::mulPortable(a, Fp::one()) * Fp::one(); });
}

TEST_F(FpLanesTest, ProductsSumsAndDifferencesMatchThePortableKernel)
{
    const std::vector<Fp> edges = edgeOperands();
    std::vector<Fp> mixed = edges;
    for (const Fp& r : randomOperands(24, 2))
        mixed.push_back(r);
    auto reduced = [](const Fp& x) { return Fp::mulPortable(x, Fp::one()) * Fp::one(); };
    expectSameAsPortable(
        mixed, mixed, [](const FpLanes& a, const FpLanes& b) { return a * b; },
        [](const Fp& a, const Fp& b) { return Fp::mulPortable(a, b); });
    expectSameAsPortable(
        mixed, mixed, [](const FpLanes& a, const FpLanes& b) { return a + b; },
        [&](const Fp& a, const Fp& b) { return reduced(a) + reduced(b); });
    expectSameAsPortable(
        mixed, mixed, [](const FpLanes& a, const FpLanes& b) { return a - b; },
        [&](const Fp& a, const Fp& b) { return reduced(a) - reduced(b); });
}

TEST_F(FpLanesTest, LongChainsStayInRange)
{
    // Values drift up to their bounds in the lanes (products below 2p, differences up to 8p
    // more): a thousand rounds of x = (x y + x x) - y y keep agreeing with the portable kernel.
    std::vector<Fp> xs = randomOperands(8, 3), ys = edgeOperands();
    ys.resize(8, kMinusOne);
    FpLanes x = FpLanes::load(xs.data());
    const FpLanes y = FpLanes::load(ys.data());
    for (int round = 0; round < 1000; ++round) {
        x = (x * y + x * x) - y * y;
        for (int j = 0; j < 8; ++j)
            xs[j] = (xs[j] * ys[j] + xs[j] * xs[j]) - ys[j] * ys[j];
    }
    Fp out[8];
    x.store(out);
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(out[j], xs[j]) << "lane " << j;
}

TEST(FpKernelTest, TheChosenKernelRunsHereAndNamesRoundTrip)
{
    const FpKernel active = activeFpKernel();
    EXPECT_TRUE(fpKernelAvailable(active)) << fpKernelName(active);
    EXPECT_TRUE(fpKernelAvailable(FpKernel::Portable));
    EXPECT_EQ(Fp::hasFastKernel(), active != FpKernel::Portable && fpKernelAvailable(FpKernel::Adx));
    const char* requested = std::getenv("VELMORA_FP_KERNEL");
    if (requested != nullptr && *requested != '\0') {
        EXPECT_STREQ(fpKernelName(active), requested);
    } else if (fpKernelAvailable(FpKernel::Ifma)) {
        EXPECT_EQ(active, FpKernel::Ifma);
    } else if (fpKernelAvailable(FpKernel::Adx)) {
        EXPECT_EQ(active, FpKernel::Adx);
    }
}
