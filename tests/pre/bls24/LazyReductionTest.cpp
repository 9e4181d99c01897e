#include <gtest/gtest.h>

#include <vector>

#include "pre/bls24/Bls24.h"

using namespace bls24;

namespace {

constexpr int kWords = FpWide::kWords;

// Deterministic pseudo-random field elements and double-width values.
class WideSampler {
public:
    explicit WideSampler(const std::string& label) { rng.strongInit(label, 7); }
    Fp fp() { return Fp::fromBig(rng.strongBigrand(Curve::get().p)); }
    // An operand below 16p, as the tower's unreduced sums give.
    Fp unreduced()
    {
        Fp a = fp();
        for (int i = rng.strongRng() % 5; i > 0; --i)
            a = Fp::lazySum(a, a);
        return a;
    }
    Fp2 fp2() { return Fp2(unreduced8(), unreduced8()); }
    // Coefficients below 8p.
    Fp unreduced8()
    {
        Fp a = fp();
        for (int i = rng.strongRng() % 4; i > 0; --i)
            a = Fp::lazySum(a, a);
        return a;
    }
    Fp4 fp4() { return Fp4(Fp2::lazySum(reducedFp2(), reducedFp2()), Fp2::lazySum(reducedFp2(), reducedFp2())); }
    Fp2 reducedFp2() { return Fp2(fp(), fp()); }
    // Coefficients below 2p, as Fp24's Karatsuba passes them.
    Fp8 fp8()
    {
        Fp4 parts[4];
        for (auto& part : parts)
            part = Fp4(reducedFp2(), reducedFp2());
        return Fp8::lazySum(Fp8(parts[0], parts[1]), Fp8(parts[2], parts[3]));
    }
    Fp8 reducedFp8() { return Fp8(Fp4(reducedFp2(), reducedFp2()), Fp4(reducedFp2(), reducedFp2())); }
    unsigned byte() { return rng.strongRng(); }

private:
    Csprng rng;
};

// The field value of redc(t) for t = high 2^640 + low: redc gives the Montgomery form
// t / 2^640, which stands for t / 2^1280 = (high + low / 2^640) / 2^640.
Big reducedValue(const uint64_t* t)
{
    const Big& p = Curve::get().p;
    static const Big inverseR = Big::powMod(Big::powMod(Big(2), Big(640), p), p - Big(2), p);
    Big high, low;
    for (int i = 0; i < Fp::kLimbs; ++i) {
        low.limb(i) = t[i];
        high.limb(i) = t[Fp::kLimbs + i];
    }
    return Big::mulMod((high % p + Big::mulMod(low % p, inverseR, p)) % p, inverseR, p);
}

} // namespace

// An operand given by its ten words, as unreduced sums below 16p can hold any of them.
Fp rawOperand(const Big& value)
{
    Fp out;
    for (int i = 0; i < Fp::kLimbs; ++i)
        out.raw()[i] = value.limb(i);
    return out;
}

// The product kernel and the reduction are the two halves of a multiplication: their
// composition must equal it for every operand the tower passes (below 16p), and the fast
// and portable kernels must agree word for word.
TEST(FpWide, ProductThenReductionIsTheMultiplication)
{
    WideSampler s("wide product");
    const Big& p = Curve::get().p;
    const Big ones320 = (Big(1) << 320) - Big(1);
    const Big low = Big(0x0123456789abcdefULL) << 200, high = Big(0x0fedcba987654321ULL) << 250;
    // Operands that stress the kernels' carries: the largest one accepted, all ones up to the
    // bound, each half of the words all ones or zero, and equal, smaller and larger halves
    // (low half a0 against high half a1 of a = a1 2^320 + a0).
    const std::vector<Fp> edges = {
        Fp::zero(),
        rawOperand(p * Big(16) - Big(1)),
        rawOperand((Big(1) << 632) - Big(1)),
        rawOperand(ones320),
        rawOperand(((Big(1) << 312) - Big(1)) << 320),
        rawOperand((Big(1) << 632) - (Big(1) << 320)),
        rawOperand((low << 320) + low),
        rawOperand((high << 320) + low),
        rawOperand((low << 320) + high),
        rawOperand((ones320 >> 8 << 320) + ones320),
        rawOperand(Big(1) << 631),
    };
    for (size_t i = 0; i < edges.size(); ++i) {
        for (size_t j = 0; j < edges.size(); ++j) {
            const Fp &a = edges[i], &b = edges[j];
            uint64_t fast[kWords], portable[kWords];
            Fp::mulWide(fast, a, b);
            Fp::mulWidePortableForTest(portable, a, b);
            ASSERT_TRUE(std::equal(fast, fast + kWords, portable)) << i << " " << j;
            ASSERT_EQ(Fp::redc(fast), a * b) << i << " " << j;
            ASSERT_EQ(Fp::redcPortableForTest(fast), a * b) << i << " " << j;
        }
    }
    const Fp top = Fp::fromBig(p - Big(1));
    Fp top16 = top;
    for (int i = 0; i < 4; ++i)
        top16 = Fp::lazySum(top16, top16);
    std::vector<Fp> values = {Fp::zero(), Fp::one(), top, top16};
    for (int i = 0; i < 300; ++i)
        values.push_back(s.unreduced());
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        for (const Fp& b : {values[i + 1], values[0], values[3], values[i]}) {
            const Fp& a = values[i];
            uint64_t fast[kWords], portable[kWords];
            Fp::mulWide(fast, a, b);
            Fp::mulWidePortableForTest(portable, a, b);
            ASSERT_TRUE(std::equal(fast, fast + kWords, portable)) << i;
            ASSERT_EQ(Fp::redc(fast), a * b) << i;
            ASSERT_EQ(Fp::redcPortableForTest(fast), a * b) << i;
            ASSERT_EQ(FpWide::product(a, b).reduce(), a * b) << i;
        }
    }
}

// The reduction accepts any t < p 2^640, including the extremes of each half.
TEST(FpWide, ReductionCoversItsWholeRange)
{
    const Big& p = Curve::get().p;
    std::vector<std::vector<uint64_t>> cases;
    const uint64_t ones = ~0ULL;
    std::vector<uint64_t> maxLow(kWords, ones);
    for (int i = 0; i < Fp::kLimbs; ++i)
        maxLow[Fp::kLimbs + i] = 0;
    cases.push_back(maxLow); // 2^640 - 1
    cases.push_back(std::vector<uint64_t>(kWords, 0)); // 0
    std::vector<uint64_t> nearTop(kWords, ones); // p 2^640 - 1
    Big pMinus1 = p - Big(1);
    for (int i = 0; i < Fp::kLimbs; ++i)
        nearTop[Fp::kLimbs + i] = pMinus1.limb(i);
    cases.push_back(nearTop);
    std::vector<uint64_t> highOnly(kWords, 0); // (p - 1) 2^640
    for (int i = 0; i < Fp::kLimbs; ++i)
        highOnly[Fp::kLimbs + i] = pMinus1.limb(i);
    cases.push_back(highOnly);
    WideSampler s("wide range");
    for (int n = 0; n < 200; ++n) {
        std::vector<uint64_t> t(kWords);
        for (auto& w : t) {
            w = 0;
            for (int k = 0; k < 8; ++k)
                w = (w << 8) | (s.byte() & 0xff);
        }
        Big high = s.fp().toBig();
        for (int i = 0; i < Fp::kLimbs; ++i)
            t[Fp::kLimbs + i] = high.limb(i);
        cases.push_back(t);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Big expect = reducedValue(cases[i].data());
        ASSERT_EQ(Fp::redc(cases[i].data()).toBig(), expect) << i;
        ASSERT_EQ(Fp::redcPortableForTest(cases[i].data()).toBig(), expect) << i;
    }
}

// Sums and differences of unreduced products, including those that wrap around p 2^640,
// reduce to the same value as the reduced arithmetic.
TEST(FpWide, SumsAndDifferencesStayInRange)
{
    WideSampler s("wide sums");
    for (int i = 0; i < 300; ++i) {
        Fp a[4], b[4];
        for (int k = 0; k < 4; ++k) {
            a[k] = s.unreduced();
            b[k] = s.unreduced();
        }
        FpWide p0 = FpWide::product(a[0], b[0]), p1 = FpWide::product(a[1], b[1]);
        FpWide p2 = FpWide::product(a[2], b[2]), p3 = FpWide::product(a[3], b[3]);
        Fp q0 = a[0] * b[0], q1 = a[1] * b[1], q2 = a[2] * b[2], q3 = a[3] * b[3];
        ASSERT_EQ((p0 - p1 + p2).reduce(), q0 - q1 + q2) << i;
        ASSERT_EQ((p0 - p1 - p2 - p3).reduce(), q0 - q1 - q2 - q3) << i;
        ASSERT_EQ((p0 + p1 + p2 + p3).reduce(), q0 + q1 + q2 + q3) << i;
        ASSERT_EQ(((p0 - p1) + (p2 - p3) + (p0 - p3)).reduce(), (q0 - q1) + (q2 - q3) + (q0 - q3)) << i;
    }
}

// The lazily reduced tower products against the same formulas reduced after every product,
// over random operands with the unreduced coefficients the tower passes.
TEST(Tower, LazyProductsMatchTheSimpleOnes)
{
    WideSampler s("lazy tower");
    for (int i = 0; i < 200; ++i) {
        Fp2 x = s.fp2(), y = s.fp2();
        ASSERT_EQ(x * y, Fp2::mulSimple(x, y)) << i;
        Fp4 u = s.fp4(), v = s.fp4();
        ASSERT_EQ(u * v, Fp4::mulSimple(u, v)) << i;
        // Squarings take reduced operands.
        Fp2 r2 = s.reducedFp2();
        ASSERT_EQ(Fp2Wide::square(r2).reduce(), r2.square()) << i;
        ASSERT_EQ(Fp2Wide::square(r2).reduce(), Fp2::mulSimple(r2, r2)) << i;
        Fp4 r4(s.reducedFp2(), s.reducedFp2());
        ASSERT_EQ(r4.square(), Fp4::squareSimple(r4)) << i;
        ASSERT_EQ(r4.square(), r4 * r4) << i;
        Fp8 f = s.fp8(), g = s.fp8();
        ASSERT_EQ(f * g, Fp8::mulSimple(f, g)) << i;
        Fp8 r8 = s.reducedFp8();
        ASSERT_EQ(r8.square(), Fp8::squareSimple(r8)) << i;
        ASSERT_EQ(r8.square(), r8 * r8) << i;
    }
    for (int i = 0; i < 40; ++i) {
        Fp24 x(s.reducedFp8(), s.reducedFp8(), s.reducedFp8()), y(s.reducedFp8(), s.reducedFp8(), s.reducedFp8());
        ASSERT_EQ(x * y, Fp24::mulSimple(x, y)) << i;
        ASSERT_EQ(x.square(), Fp24::squareSimple(x)) << i;
        ASSERT_EQ(x.square(), x * x) << i;
    }
}

// Squarings whose coefficients sit at the ends of the field (0, 1, p - 1, p - 2), where the
// double-width sums and differences wrap, against the simple formulas and the products.
TEST(Tower, SquaringsWithExtremeCoefficientsMatchTheSimpleOnes)
{
    const Big& p = Curve::get().p;
    const Fp edges[] = {Fp::zero(), Fp::one(), Fp::fromBig(p - Big(1)), Fp::fromBig(p - Big(2))};
    WideSampler s("extreme squares");
    for (int i = 0; i < 256; ++i) {
        // Each coefficient an edge value or, one time in five, a random one.
        auto pick = [&] { return s.byte() % 5 == 4 ? s.fp() : edges[s.byte() % 4]; };
        const Fp2 x(pick(), pick());
        ASSERT_EQ(Fp2Wide::square(x).reduce(), Fp2::mulSimple(x, x)) << i;
        const Fp4 u(Fp2(pick(), pick()), Fp2(pick(), pick()));
        ASSERT_EQ(u.square(), Fp4::squareSimple(u)) << i;
        const Fp8 v(Fp4(Fp2(pick(), pick()), Fp2(pick(), pick())), Fp4(Fp2(pick(), pick()), Fp2(pick(), pick())));
        ASSERT_EQ(v.square(), Fp8::squareSimple(v)) << i;
        ASSERT_EQ(v.square(), Fp8::mulSimple(v, v)) << i;
    }
}

// The uncorrected sum and the difference with a fixed offset p 2^(634 + j): the offsets are
// those multiples of p, and both operations reduce to the field's sum and difference for
// operands up to the bounds the squarings rely on (a subtrahend as large as the offset).
TEST(FpWide, UncheckedSumsAndOffsetDifferencesKeepTheValue)
{
    const Big& p = Curve::get().p;
    for (int j = 0; j < 6; ++j) {
        // p 2^(634 + j) = (p 2^(58 + j)) 2^576: nine zero words, then p shifted by 58 + j bits.
        const uint64_t* w = detail::kModulusShifted634[j].w;
        const int shift = 58 + j;
        for (int i = 0; i < 9; ++i)
            ASSERT_EQ(w[i], 0ULL) << j;
        ASSERT_EQ(w[9] & ((1ULL << shift) - 1), 0ULL) << j;
        Big back;
        for (int i = 0; i < Fp::kLimbs; ++i)
            back.limb(i) = (w[9 + i] >> shift) | (w[10 + i] << (64 - shift));
        ASSERT_EQ(back, p) << j;
        ASSERT_EQ(w[19] >> shift, 0ULL) << j;
    }
    WideSampler s("offset differences");
    const Fp top = Fp::fromBig(p - Big(1));
    for (int i = 0; i < 200; ++i) {
        const Fp a = i == 0 ? top : s.fp(), b = i == 0 ? top : s.fp(), c = s.fp(), d = i < 2 ? top : s.fp();
        const FpWide x = FpWide::product(a, b), y = FpWide::product(c, d);
        ASSERT_EQ(FpWide::sumUnchecked(x, y).reduce(), a * b + c * d) << i;
        ASSERT_EQ(FpWide::differencePlus<0>(x, y).reduce(), a * b - c * d) << i;
        ASSERT_EQ(FpWide::differencePlus<1>(x, y).reduce(), a * b - c * d) << i;
        ASSERT_EQ(FpWide::differencePlus<2>(x, y).reduce(), a * b - c * d) << i;
        // A difference of two differences, the deepest nesting the squarings use.
        const FpWide nested = FpWide::differencePlus<2>(FpWide::differencePlus<0>(x, y), FpWide::sumUnchecked(y, y));
        ASSERT_EQ(nested.reduce(), a * b - c * d - (c * d + c * d)) << i;
    }
}

// Products whose operands reach the largest unreduced coefficients each level accepts
// (8p for Fp2, 4p for Fp4, 2p for Fp8, made of p - 1), mixed with edge and random ones.
TEST(Tower, ProductsAtTheirOperandBoundsMatchTheSimpleOnes)
{
    const Big& p = Curve::get().p;
    const Fp top = Fp::fromBig(p - Big(1));
    auto times = [](Fp v, int doublings) {
        for (int i = 0; i < doublings; ++i)
            v = Fp::lazySum(v, v);
        return v;
    };
    WideSampler s("bounded products");
    for (int i = 0; i < 200; ++i) {
        // Largest value, zero, or a random value, each below 2^d p.
        auto pick = [&](int d) {
            switch (s.byte() % 3) {
            case 0:
                return times(top, d);
            case 1:
                return Fp::zero();
            default:
                return times(s.fp(), d);
            }
        };
        const Fp2 x(pick(3), pick(3)), y(pick(3), pick(3));
        ASSERT_EQ(x * y, Fp2::mulSimple(x, y)) << i;
        const Fp4 u(Fp2(pick(2), pick(2)), Fp2(pick(2), pick(2))), v(Fp2(pick(2), pick(2)), Fp2(pick(2), pick(2)));
        ASSERT_EQ(u * v, Fp4::mulSimple(u, v)) << i;
        auto fp8 = [&] {
            return Fp8(Fp4(Fp2(pick(1), pick(1)), Fp2(pick(1), pick(1))),
                       Fp4(Fp2(pick(1), pick(1)), Fp2(pick(1), pick(1))));
        };
        const Fp8 f = fp8(), g = fp8();
        ASSERT_EQ(f * g, Fp8::mulSimple(f, g)) << i;
    }
}
