// Costs of the pairing engine's operations (one core).
#include <benchmark/benchmark.h>

#include "pre/bls24/Bls24.h"
#include "pre/bls24/CompressedCyclotomic.h"
#include "pre/bls24/CompressedCyclotomicLanes.h"
#include "pre/bls24/FpKernel.h"
#include "pre/bls24/FpLanes.h"
#include "pre/bls24/G2Projective.h"

using namespace bls24;

namespace {

// Draws a value below the curve order from a generator seeded with a fixed string ending in salt.
// Each salt therefore yields the same input on every run, and different salts yield different
// inputs.
Big scalar(uint8_t salt)
{
    Csprng rng;
    rng.strongInit(std::string("velmora bench ") + static_cast<char>(salt), 0xFFFFFFFFu);
    return rng.strongBigrand(curveOrder());
}

const GT& z()
{
    // Computed once, on first use, so each benchmark that needs a GT operand skips the pairing in
    // its setup.
    static const GT value = pairing(G2::generator(), G1::generator());
    return value;
}

} // namespace

static void BM_FpMul(benchmark::State& state)
{
    Fp a = Fp::fromBig(scalar(1)), b = Fp::fromBig(scalar(2));
    for (auto _ : state) {
        // Feeding the product back in makes each multiplication depend on the previous one, so the
        // iterations cannot overlap or be dropped.
        a = a * b;
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_FpMul);

// Eight independent products side by side on the AVX-512 IFMA kernel (FpLanes); compare a
// time per product (this / 8) with BM_FpMul.
static void BM_FpLanesMul(benchmark::State& state)
{
    if (!fpKernelAvailable(FpKernel::Ifma)) {
        state.SkipWithError("no AVX-512 IFMA kernel on this build or processor");
        return;
    }
    // Each lane gets its own input: salts 10 and up for the left factors, 20 and up for the right.
    Fp as[FpLanes::kLanes], bs[FpLanes::kLanes];
    for (int j = 0; j < FpLanes::kLanes; ++j) {
        as[j] = Fp::fromBig(scalar(static_cast<uint8_t>(10 + j)));
        bs[j] = Fp::fromBig(scalar(static_cast<uint8_t>(20 + j)));
    }
    FpLanes a = FpLanes::load(as);
    const FpLanes b = FpLanes::load(bs);
    for (auto _ : state) {
        a = a * b;
        benchmark::DoNotOptimize(a);
    }
    // Counting kLanes items per iteration makes the items-per-second rate count single products,
    // not vector operations.
    state.SetItemsProcessed(state.iterations() * FpLanes::kLanes);
}
BENCHMARK(BM_FpLanesMul);

static void BM_FpSquare(benchmark::State& state)
{
    Fp a = Fp::fromBig(scalar(1));
    for (auto _ : state) {
        a = a.square();
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_FpSquare);

// The two halves of a multiplication used by the tower's lazy reduction.
static void BM_FpMulWide(benchmark::State& state)
{
    Fp a = Fp::fromBig(scalar(1)), b = Fp::fromBig(scalar(2));
    // Holds the unreduced double-width product.
    uint64_t wide[2 * Fp::kLimbs];
    for (auto _ : state) {
        Fp::mulWide(wide, a, b);
        benchmark::DoNotOptimize(wide);
        // Flipping a's low bit with a bit of the product makes the next call depend on this one,
        // so the call cannot be moved out of the loop.
        a.raw()[0] ^= wide[3] & 1;
    }
}
BENCHMARK(BM_FpMulWide);

static void BM_FpRedc(benchmark::State& state)
{
    Fp a = Fp::fromBig(scalar(1)), b = Fp::fromBig(scalar(2));
    uint64_t wide[2 * Fp::kLimbs];
    Fp::mulWide(wide, a, b);
    for (auto _ : state) {
        Fp r = Fp::redc(wide);
        benchmark::DoNotOptimize(r);
        // The same feedback, here into redc's input.
        wide[0] ^= r.raw()[0] & 1;
    }
}
BENCHMARK(BM_FpRedc);

static void BM_Fp24Mul(benchmark::State& state)
{
    // The square of z gives a second operand that differs from a.
    GT a = z(), b = z().square();
    for (auto _ : state) {
        a = a * b;
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_Fp24Mul)->Unit(benchmark::kMicrosecond);

static void BM_Fp24Square(benchmark::State& state)
{
    GT a = z();
    for (auto _ : state) {
        a = a.square();
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_Fp24Square)->Unit(benchmark::kMicrosecond);

static void BM_Pairing(benchmark::State& state)
{
    G1 p = mul(G1::generator(), scalar(3));
    for (auto _ : state)
        benchmark::DoNotOptimize(pairing(G2::generator(), p));
}
BENCHMARK(BM_Pairing)->Unit(benchmark::kMillisecond);

static void BM_MillerLoop(benchmark::State& state)
{
    G1 p = mul(G1::generator(), scalar(3));
    for (auto _ : state)
        benchmark::DoNotOptimize(millerLoop(G2::generator(), p));
}
BENCHMARK(BM_MillerLoop)->Unit(benchmark::kMillisecond);

// The Miller loop's steps: the product by a line (general and with its constant term in
// Fp) and the projective doubling that gives the line.
static void BM_Fp24MulBySparse(benchmark::State& state)
{
    GT f = z();
    // Coefficients taken from z give line operands of the right types; only their shapes matter
    // for the timing.
    const Fp8 l0 = z().a;
    const Fp4 l1 = z().b.a;
    for (auto _ : state) {
        f.mulBySparse(l0, l1);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_Fp24MulBySparse)->Unit(benchmark::kMicrosecond);

static void BM_Fp24MulBySparseFp(benchmark::State& state)
{
    GT f = z();
    // The constant term comes from a single Fp coefficient of z, the case the second overload
    // handles.
    const Fp yp = z().a.a.a.a;
    const Fp4 c = z().a.b;
    const Fp4 l1 = z().b.a;
    for (auto _ : state) {
        f.mulBySparse(yp, c, l1);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_Fp24MulBySparseFp)->Unit(benchmark::kMicrosecond);

static void BM_G2ProjectiveDouble(benchmark::State& state)
{
    // The G2 generator in projective coordinates, the form the Miller loop's doubling steps work
    // in.
    G2Projective t(G2::generator());
    for (auto _ : state)
        benchmark::DoNotOptimize(t.dbl());
}
BENCHMARK(BM_G2ProjectiveDouble)->Unit(benchmark::kMicrosecond);

// The pairing and its Miller loop with the G2 argument's lines computed beforehand.
static void BM_PairingPrepared(benchmark::State& state)
{
    G1 p = mul(G1::generator(), scalar(3));
    // The lines are precomputed once, outside the loop, so the timing leaves them out; the
    // difference from BM_Pairing is what precomputing saves per pairing.
    const G2Prepared q(G2::generator());
    for (auto _ : state)
        benchmark::DoNotOptimize(pairing(q, p));
}
BENCHMARK(BM_PairingPrepared)->Unit(benchmark::kMillisecond);

static void BM_MillerLoopPrepared(benchmark::State& state)
{
    G1 p = mul(G1::generator(), scalar(3));
    const G2Prepared q(G2::generator());
    for (auto _ : state)
        benchmark::DoNotOptimize(millerLoop(q, p));
}
BENCHMARK(BM_MillerLoopPrepared)->Unit(benchmark::kMillisecond);

static void BM_FinalExponentiation(benchmark::State& state)
{
    // The Miller loop's output for the generators, the unreduced value the final exponentiation
    // normally receives.
    Fp24 f = millerLoop(G2::generator(), G1::generator());
    for (auto _ : state)
        benchmark::DoNotOptimize(finalExponentiation(f));
}
BENCHMARK(BM_FinalExponentiation)->Unit(benchmark::kMillisecond);

static void BM_CyclotomicSquare(benchmark::State& state)
{
    // z is a pairing value, so it lies in the cyclotomic subgroup that cyclotomic squaring
    // requires.
    GT a = z();
    for (auto _ : state) {
        a = a.cyclotomicSquare();
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_CyclotomicSquare)->Unit(benchmark::kMicrosecond);

// Karabina's compressed squaring, which the final exponentiation's powers by x repeat.
static void BM_CompressedSquare(benchmark::State& state)
{
    CompressedCyclotomic a(z());
    for (auto _ : state) {
        a = a.square();
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_CompressedSquare)->Unit(benchmark::kMicrosecond);

// The same squaring in the AVX-512 IFMA kernel's lanes, as the final exponentiation runs it
// where the processor has them.
static void BM_CompressedSquareLanes(benchmark::State& state)
{
    if (!fpKernelAvailable(FpKernel::Ifma)) {
        state.SkipWithError("no AVX-512 IFMA kernel on this build or processor");
        return;
    }
    // z is compressed first and then spread over the lanes.
    CompressedCyclotomicLanes a{CompressedCyclotomic(z())};
    for (auto _ : state) {
        a = a.square();
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_CompressedSquareLanes)->Unit(benchmark::kMicrosecond);

static void BM_G1Mul(benchmark::State& state)
{
    Big k = scalar(4);
    for (auto _ : state)
        benchmark::DoNotOptimize(mul(G1::generator(), k));
}
BENCHMARK(BM_G1Mul)->Unit(benchmark::kMillisecond);

static void BM_G2Mul(benchmark::State& state)
{
    Big k = scalar(5);
    for (auto _ : state)
        benchmark::DoNotOptimize(mul(G2::generator(), k));
}
BENCHMARK(BM_G2Mul)->Unit(benchmark::kMillisecond);

// A full-length (505-bit) exponent.
static void BM_GTPow(benchmark::State& state)
{
    // scalar(6) % (r >> 8) is less than r/256, so e lies in the top 1/256 of [0, r) and keeps r's
    // full bit length.
    Big e = curveOrder() - scalar(6) % (curveOrder() >> 8) - Big(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(pow(z(), e));
}
BENCHMARK(BM_GTPow)->Unit(benchmark::kMillisecond);

static void BM_InverseModR(benchmark::State& state)
{
    // The same scalar in every iteration, so only the inversion is timed.
    Big a = scalar(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(inverseModR(a));
}
BENCHMARK(BM_InverseModR)->Unit(benchmark::kMicrosecond);
