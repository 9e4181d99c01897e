/*
 * Checks the pairing and the GT group against their defining properties and against slower
 * reference paths: the pairing value z of the two generators, bilinearity, infinity inputs,
 * prepared G2 arguments, windowed exponentiation against square-and-multiply, modular helpers for
 * r, and agreement between threads. The scalars come from seeded Csprng instances, so each run
 * draws the same values. The last test replays the doubling-and-addition walk over the bits of x
 * both projectively and affinely, and checks each projective line against the prepared one.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "pre/bls24/Bls24.h"
#include "pre/bls24/G2Projective.h"
#include "tests/pre/bls24/ScalarCases.h"

using namespace bls24;

namespace {

// A fresh generator seeded by label and index, so each (label, index) pair gives the same scalar
// below r on every run.
Big sampleScalar(const std::string& label, int index)
{
    Csprng rng;
    rng.strongInit(label, static_cast<uint32_t>(index));
    return rng.strongBigrand(curveOrder());
}

const GT& zValue()
{
    // A function-local static, computed once on first use; the other tests compare against it.
    static const GT z = pairing(G2::generator(), G1::generator());
    return z;
}

G1 orderRPoint()
{
    const Curve& c = Curve::get();
    // The generator times (x - 1)^2 / 3; the bilinearity test reduces exponent products mod r on
    // this point's pairing.
    return mulPlain(G1::generator(), (c.x - Big(1)) * (c.x - Big(1)) / Big(3));
}

} // namespace

TEST(Pairing, ValueHasOrderR)
{
    const GT& z = zValue();
    EXPECT_FALSE(z.isOne());
    // z is not one, yet z^r is one.
    EXPECT_TRUE(z.powVartime(curveOrder()).isOne());
}

TEST(Pairing, BilinearInBothArguments)
{
    const G2& h = G2::generator();
    G1 p = orderRPoint();
    GT base = pairing(h, p);
    Big a = sampleScalar("bilinear", 1), b = sampleScalar("bilinear", 2);
    GT left = pairing(mul(h, a), p);
    GT right = pairing(h, mul(p, b));
    EXPECT_EQ(left, pow(base, a));
    EXPECT_EQ(right, pow(base, b));
    // The exponent a b is reduced mod r, since the base has order r.
    EXPECT_EQ(pairing(mul(h, a), mul(p, b)), pow(base, Big::mulMod(a, b, curveOrder())));
    // The generator g itself: e(h, g)^k = e(h, k*g).
    EXPECT_EQ(pairing(h, mulPlain(G1::generator(), Big(12345))), pow(zValue(), Big(12345)));
}

TEST(Pairing, InfinityAndRepresentation)
{
    EXPECT_TRUE(pairing(G2::infinity(), G1::generator()).isOne());
    EXPECT_TRUE(pairing(G2::generator(), G1::infinity()).isOne());
    // A Jacobian representation of g with Z != 1 gives the same value.
    Fp z = Fp::fromU64(7);
    const G1& g = G1::generator();
    // The Jacobian triple (X Z^2, Y Z^3, Z) stands for the affine (X, Y); with Z = 7 that is (49
    // X, 343 Y, 7).
    G1 scaled = G1::fromJacobian(g.X() * z.square(), g.Y() * z.square() * z, z);
    EXPECT_EQ(pairing(G2::generator(), scaled), zValue());
}

// One prepared point serves many pairings with the values of the one-shot pairing.
TEST(Pairing, PreparedArgumentGivesTheSameValues)
{
    const G2 q = mul(G2::generator(), sampleScalar("prepared", 0));
    const G2Prepared prepared(q);
    for (int i = 1; i <= 3; ++i) {
        const G1 p = mul(G1::generator(), sampleScalar("prepared", i));
        // The Miller loop values are compared only after the final exponentiation.
        EXPECT_EQ(finalExponentiation(millerLoop(prepared, p)), finalExponentiation(millerLoop(q, p))) << i;
        EXPECT_EQ(pairing(prepared, p), pairing(q, p)) << i;
    }
    EXPECT_EQ(pairing(G2Prepared(G2::generator()), G1::generator()), zValue());
    EXPECT_TRUE(pairing(G2Prepared(G2::infinity()), G1::generator()).isOne());
    EXPECT_TRUE(pairing(prepared, G1::infinity()).isOne());
}

TEST(GtPow, AgreesWithPlainExponentiation)
{
    const GT& z = zValue();
    struct Case {
        const char* what;
        Big e;
    } cases[] = {
        {"zero", Big()},
        {"one", Big(1)},
        {"small", Big(0xabcdef)},
        {"x", Curve::get().x},
        {"random", sampleScalar("gt pow", 1)},
        {"r - 1", curveOrder() - Big(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pow(z, c.e), z.powVartime(c.e));
    }
    EXPECT_TRUE(pow(z, curveOrder()).isOne());
    Big e = sampleScalar("gt pow", 2);
    // Adding r to the exponent must leave the power unchanged.
    EXPECT_EQ(pow(z, e + curveOrder()), pow(z, e));
    Big wide = (Big(1) << 639) + Big(77);
    // 2^639 + 77 exceeds r, so pow has to handle an exponent above the group order; the reference
    // takes it reduced.
    EXPECT_EQ(pow(z, wide), z.powVartime(wide % curveOrder()));
}

// The windowed exponentiation against square-and-multiply, on z and on another element of
// order r, over the edge scalars of the odd recoding and seeded random ones.
TEST(GtPow, WindowedPowMatchesSquareAndMultiply)
{
    const GT bases[] = {zValue(), zValue().powVartime(sampleScalar("gt windows base", 0))};
    const std::vector<scalarcases::Case> cases = scalarcases::edgeAndRandomScalars("gt windows", 8);
    for (const GT& w : bases) {
        for (const scalarcases::Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Reduced for the reference, since the cases include r, r + 1 and a 640-bit scalar.
            EXPECT_EQ(pow(w, c.k), w.powVartime(c.k % curveOrder()));
        }
    }
}

TEST(GtArithmetic, DivisionUndoesMultiplication)
{
    // m is a field element lifted into Fp24, not a power of z, so division must undo
    // multiplication by mask for such values too.
    GT m = Fp24::fromFp(Fp::fromBig(Big::fromHex("7e333c34f37d7094ae6a6f22050340359926f04af69e98743586e33974c3a1b2")));
    GT mask = pow(zValue(), sampleScalar("gt div", 0));
    EXPECT_EQ((m * mask) / mask, m);
    EXPECT_EQ(mask / mask, GT::one());
    // For mask, a power of z, the inverse equals the conjugate.
    EXPECT_EQ(mask.inverse(), mask.conj());
}

TEST(InverseModR, Table)
{
    const Big& r = curveOrder();
    for (int i = 0; i < 4; ++i) {
        Big a = sampleScalar("inverse", i);
        Big inv = inverseModR(a);
        EXPECT_LT(inv, r);
        EXPECT_EQ(Big::mulMod(a, inv, r), Big(1));
    }
    EXPECT_EQ(inverseModR(Big(1)), Big(1));
    EXPECT_EQ(inverseModR(r - Big(1)), r - Big(1));
    // Inputs are taken mod r: r + 3 behaves as 3, while 0 and r, which have no inverse, give zero.
    EXPECT_EQ(inverseModR(r + Big(3)), inverseModR(Big(3)));
    EXPECT_TRUE(inverseModR(Big()).isZero());
    EXPECT_TRUE(inverseModR(r).isZero());
}

// The side-channel-silent (a b + c) mod r agrees with plain GMP arithmetic, for operands
// below r and up to the full 640 bits.
TEST(MulAddModR, Table)
{
    const Big& r = curveOrder();
    // Built from two halves so that no intermediate needs the bit at position kBits.
    const Big top = (Big(1) << (Big::kBits - 1)) + ((Big(1) << (Big::kBits - 1)) - Big(1)); // 2^640 - 1
    const struct {
        Big a, b, c;
    } cases[] = {
        {sampleScalar("mul add", 0), sampleScalar("mul add", 1), sampleScalar("mul add", 2)},
        {r - Big(1), r - Big(1), r - Big(1)},
        {top, top, top},
        {top, Big(1), Big()},
        {Big(), sampleScalar("mul add", 3), r},
        {Big(1), r, Big()},
    };
    for (const auto& c : cases) {
        const Big got = mulAddModR(c.a, c.b, c.c);
        EXPECT_LT(got, r);
        // The reference reduces a b and c separately mod r, so c = r contributes zero.
        EXPECT_EQ(got, (Big::mulMod(c.a, c.b, r) + c.c % r) % r) << c.a.toHex();
    }
}

// Distinct threads use distinct values concurrently; the constants are built once.
TEST(Concurrency, ParallelOperationsAgreeWithSequentialOnes)
{
    std::vector<Big> scalars;
    for (int i = 0; i < 4; ++i)
        scalars.push_back(sampleScalar("threads", i));
    std::vector<std::string> expected;
    for (const Big& k : scalars) {
        // The expected strings are computed on this thread before any worker starts.
        expected.push_back(encodeGT(pow(pairing(G2::generator(), mul(G1::generator(), k)), k), true) +
                           encodeG2(mul(G2::generator(), k)));
    }
    std::vector<std::future<std::string>> results;
    for (const Big& k : scalars) {
        // k is captured by value, so each thread holds its own copy.
        results.push_back(std::async(std::launch::async, [k] {
            return encodeGT(pow(pairing(G2::generator(), mul(G1::generator(), k)), k), true) +
                encodeG2(mul(G2::generator(), k));
        }));
    }
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].get(), expected[i]) << i;
}

// The projective walk against the affine one that the prepared lines come from: the same
// points, and each line the affine line times its nonzero constant term a.
TEST(Pairing, ProjectiveStepsMatchAffineSteps)
{
    const Big& x = Curve::get().x;
    for (int index : {0, 1, 2}) {
        const G2 q = index == 0 ? G2::generator() : mul(G2::generator(), sampleScalar("projective", index));
        const G2Prepared prepared(q);
        G2Projective t(q);
        G2 affine = q;
        size_t next = 0;
        // Each line consumes the next prepared line in order; the projective c and d must be the
        // prepared c and lambda scaled by the same nonzero a.
        auto check = [&](const G2Projective::Line& line) {
            const G2Prepared::Line& expected = prepared.lines().at(next++);
            EXPECT_FALSE(line.a.isZero());
            EXPECT_EQ(line.c, line.a * expected.c) << index << " line " << next;
            EXPECT_EQ(line.d, line.a * expected.lambda) << index << " line " << next;
        };
        // From the second-highest bit of x down: a doubling per bit, then an addition of q when
        // the bit is set, which is the order of the prepared lines.
        for (int i = x.bitLength() - 2; i >= 0; --i) {
            check(t.dbl());
            affine = affine.dbl();
            if (x.bit(i)) {
                check(t.add(q));
                affine = affine + q;
            }
            ASSERT_EQ(t.toAffine(), affine) << index << " bit " << i;
        }
        // Every prepared line was matched, and the walk ends at x q.
        EXPECT_EQ(next, prepared.lines().size());
        EXPECT_EQ(affine, mul(q, x));
    }
}
