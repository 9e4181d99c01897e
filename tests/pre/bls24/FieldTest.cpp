/*
 * Tests the Fp tower (Fp2, Fp4, Fp8, Fp24) against Big arithmetic modulo p and against algebraic
 * identities: inverses, squaring, the sparse line products, the defining relations, Frobenius,
 * cyclotomic squaring, unreduced sums and the multiplication kernels. Sampler draws every random
 * value from a Csprng seeded by a label, so each run sees the same operands.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pre/bls24/Bls24.h"

using namespace bls24;

namespace {

// Deterministic pseudo-random field elements.
class Sampler {
public:
    // The seed depends only on the label, and every call advances the one stream, so values depend
    // on the order of calls. fp draws below p and scalar draws below curveOrder().
    explicit Sampler(const std::string& label) { rng.strongInit(label, 1); }
    Fp fp() { return Fp::fromBig(rng.strongBigrand(Curve::get().p)); }
    Fp2 fp2() { return Fp2(fp(), fp()); }
    Fp4 fp4() { return Fp4(fp2(), fp2()); }
    Fp8 fp8() { return Fp8(fp4(), fp4()); }
    Fp24 fp24() { return Fp24(fp8(), fp8(), fp8()); }
    Big scalar() { return rng.strongBigrand(curveOrder()); }

private:
    Csprng rng;
};

const GT& zValue()
{
    // The pairing of the two generators, computed once on first use.
    static const GT z = pairing(G2::generator(), G1::generator());
    return z;
}

} // namespace

TEST(Fp, ArithmeticMatchesIntegerArithmetic)
{
    Sampler s("fp arithmetic");
    const Big& p = Curve::get().p;
    for (int i = 0; i < 20; ++i) {
        // a is below r, and b is p - 1 minus another such draw, so b sits near the top of the
        // field.
        Big a = s.scalar(), b = Curve::get().p - Big(1) - s.scalar();
        Fp fa = Fp::fromBig(a), fb = Fp::fromBig(b);
        EXPECT_EQ((fa * fb).toBig(), Big::mulMod(a, b, p));
        EXPECT_EQ(fa.square().toBig(), Big::mulMod(a, a, p));
        EXPECT_EQ((fa + fb).toBig(), (a + b) % p);
        // The expected difference adds p first because Big subtraction below zero throws.
        EXPECT_EQ((fa - fb).toBig(), (a + p - b) % p);
        EXPECT_EQ((-fa).toBig(), p - a);
        EXPECT_EQ(fa.half().dbl(), fa);
    }
}

TEST(Fp, ExtremeValues)
{
    const Big& p = Curve::get().p;
    Fp top = Fp::fromBig(p - Big(1));
    // (p - 1)^2 = p^2 - 2p + 1, which is 1 modulo p.
    EXPECT_EQ(top * top, Fp::one());
    EXPECT_EQ(top.square(), Fp::one());
    EXPECT_EQ(top + Fp::one(), Fp::zero());
    EXPECT_EQ(Fp::zero() - Fp::one(), top);
    EXPECT_EQ((-Fp::zero()), Fp::zero());
    // Values at or above p are reduced.
    EXPECT_EQ(Fp::fromBig(p + Big(5)).toBig(), Big(5));
    EXPECT_TRUE(Fp::fromBig(p).isZero());
    // 2^640 - 1 is built in two halves because 1 << 640 would throw.
    Big max640 = (Big(1) << 639) - Big(1) + (Big(1) << 639);
    EXPECT_EQ(Fp::fromBig(max640).toBig(), max640 % p);
}

// Sums and differences whose carry or borrow decides the result, next to p and to 0.
TEST(Fp, AdditionAndSubtractionAtTheBoundaries)
{
    const Big& p = Curve::get().p;
    const Big half = p >> 1;
    // p is odd, so half + (half + 1) is exactly p and must give 0, while half + half is p - 1.
    // Adding 1 or 2 to p - 1 carries past p.
    const Big values[] = {Big(0), Big(1), Big(2), half, half + Big(1), p - Big(2), p - Big(1)};
    for (const Big& a : values) {
        for (const Big& b : values) {
            Fp fa = Fp::fromBig(a), fb = Fp::fromBig(b);
            EXPECT_EQ((fa + fb).toBig(), (a + b) % p);
            EXPECT_EQ((fa - fb).toBig(), (a + p - b) % p);
            Fp acc = fa;
            acc += fb;
            acc -= fb;
            EXPECT_EQ(acc, fa);
        }
    }
}

TEST(Fp, InverseAndSquareRoot)
{
    Sampler s("fp inverse");
    for (int i = 0; i < 5; ++i) {
        Fp a = s.fp();
        EXPECT_EQ(a * a.inverse(), Fp::one());
        EXPECT_EQ(a.inverse(), a.inverseVartime());
        Fp root;
        // sqrt reports whether a root exists and writes it to root. Either sign is accepted, since
        // both square to the same value.
        ASSERT_TRUE(a.square().sqrt(root));
        EXPECT_TRUE(root == a || root == -a);
    }
    // Zero inverts to zero in both variants rather than failing.
    EXPECT_TRUE(Fp::zero().inverse().isZero());
    EXPECT_TRUE(Fp::zero().inverseVartime().isZero());
    Fp root;
    EXPECT_FALSE((-Fp::one()).sqrt(root)); // p = 3 mod 4: -1 is not a square
}

TEST(Tower, InversesAcrossTheTower)
{
    Sampler s("tower inverse");
    Fp2 a2 = s.fp2();
    EXPECT_EQ(a2 * a2.inverse(), Fp2::one());
    EXPECT_EQ(a2.inverse(), a2.inverseVartime());
    Fp4 a4 = s.fp4();
    EXPECT_EQ(a4 * a4.inverse(), Fp4::one());
    Fp8 a8 = s.fp8();
    EXPECT_EQ(a8 * a8.inverse(), Fp8::one());
    Fp24 a24 = s.fp24();
    EXPECT_EQ(a24 * a24.inverse(), Fp24::one());
    Fp24 b24 = s.fp24();
    EXPECT_EQ((b24 * a24) / a24, b24);
    EXPECT_TRUE(Fp24::zero().inverse().isZero());
}

TEST(Tower, SquaringAgreesWithMultiplication)
{
    Sampler s("tower square");
    Fp2 a2 = s.fp2();
    EXPECT_EQ(a2.square(), a2 * a2);
    Fp4 a4 = s.fp4();
    EXPECT_EQ(a4.square(), a4 * a4);
    Fp8 a8 = s.fp8();
    EXPECT_EQ(a8.square(), a8 * a8);
    Fp24 a24 = s.fp24();
    EXPECT_EQ(a24.square(), a24 * a24);
}

// The Miller loop's sparse products against the full product by the line as an Fp24
// element, over random values and the edge values one and zero.
TEST(Tower, LineProductsAgreeWithFullProducts)
{
    Sampler s("line products");
    struct Case {
        Fp24 f;
        Fp8 l0;
        Fp4 l1;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 4; ++i)
        cases.push_back({s.fp24(), s.fp8(), s.fp4()});
    cases.push_back({Fp24::one(), s.fp8(), s.fp4()});
    cases.push_back({s.fp24(), s.fp8(), Fp4::zero()});
    cases.push_back({s.fp24(), Fp8::zero(), s.fp4()});
    // Every coefficient p - 1: the unreduced sums inside the products at their largest.
    const Fp top = -Fp::one();
    const Fp4 top4(Fp2(top, top), Fp2(top, top));
    const Fp8 top8(top4, top4);
    cases.push_back({Fp24(top8, top8, top8), top8, top4});
    cases.push_back({s.fp24(), top8, s.fp4()});
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // mulBySparse multiplies in place by the element whose first Fp8 is l0, whose second holds
        // l1 as its constant part and whose third is zero.
        Fp24 general = c.f;
        general.mulBySparse(c.l0, c.l1);
        EXPECT_EQ(general, c.f * Fp24(c.l0, Fp8(c.l1), Fp8())) << i;
        // The form whose constant term lies in Fp.
        const Fp yp = c.l0.a.a.a;
        Fp24 withFp = c.f;
        withFp.mulBySparse(yp, c.l0.b, c.l1);
        EXPECT_EQ(withFp, c.f * Fp24(Fp8(Fp4(Fp2(yp)), c.l0.b), Fp8(c.l1), Fp8())) << i;
    }
}

TEST(Tower, DefiningRelations)
{
    // i^2 = -1, sv^2 = 1 + i, t^2 = sv and W^3 = t build each layer on the one below it.
    Fp2 i(Fp::zero(), Fp::one());
    EXPECT_EQ(i * i, -Fp2::one());
    Fp4 sv(Fp2(), Fp2::one());
    EXPECT_EQ(sv * sv, Fp4(Fp2(Fp::one(), Fp::one())));
    Fp8 t(Fp4(), Fp4::one());
    EXPECT_EQ(t * t, Fp8(sv));
    Fp24 w(Fp8(), Fp8::one(), Fp8());
    EXPECT_EQ(w * w * w, Fp24(t, Fp8(), Fp8()));
    // The flat view: coefficient j is the W^j coefficient.
    Fp24 powW = Fp24::one();
    // powW runs through W^0 to W^11, each with a single one at coefficient j. After the loop it is
    // W^12 = t^4 = sv^2 = 1 + i.
    for (int j = 0; j < 12; ++j) {
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(powW.coeff(k), k == j ? Fp2::one() : Fp2()) << j << " " << k;
        powW = powW * w;
    }
    EXPECT_EQ(powW, Fp24(Fp8(Fp4(Fp2(Fp::one(), Fp::one()))), Fp8(), Fp8())); // W^12 = 1 + i
}

TEST(Tower, FrobeniusIsThePowerByP)
{
    Sampler s("frobenius");
    Fp24 a = s.fp24();
    // powVartime by p gives the value that frobenius(1) must equal.
    Fp24 byPower = a.powVartime(Curve::get().p);
    EXPECT_EQ(a.frobenius(1), byPower);
    Fp24 repeated = a;
    for (int n = 1; n <= 12; ++n) {
        repeated = repeated.frobenius(1);
        EXPECT_EQ(a.frobenius(n), repeated) << n;
    }
    EXPECT_EQ(a.frobenius(12), a.conj());
    EXPECT_EQ(a.frobenius(24), a);
}

TEST(Tower, CyclotomicSquaringOnGT)
{
    GT z = zValue();
    // cyclotomicSquare is checked only on elements of GT, z and z^12345, where it must equal a
    // plain square.
    EXPECT_EQ(z.cyclotomicSquare(), z.square());
    GT w = pow(z, Big(12345));
    EXPECT_EQ(w.cyclotomicSquare(), w * w);
    // In GT the conjugate is the inverse.
    EXPECT_EQ(z * z.conj(), GT::one());
}

TEST(Tower, KeyMessageHoldsTheValueInCoefficientZero)
{
    GT m = Fp24::fromFp(Fp::fromBig(Big(5)));
    // fromFp places the value in the real part of coefficient 0 and reduces it, so p + 7 gives the
    // same element as 7.
    EXPECT_EQ(m.coeff(0), Fp2(Fp::fromU64(5)));
    for (int j = 1; j < 12; ++j)
        EXPECT_TRUE(m.coeff(j).isZero());
    EXPECT_TRUE(m.coeff(0).b.isZero());
    EXPECT_EQ(Fp24::fromFp(Fp::fromBig(Curve::get().p + Big(7))), Fp24::fromFp(Fp::fromBig(Big(7))));
}

// Multiplication operands may be unreduced sums below 16p; both kernels must agree with
// integer arithmetic there, including at the extremes.
TEST(Fp, UnreducedOperandsAndKernelsAgree)
{
    Sampler s("fp kernels");
    const Big& p = Curve::get().p;
    Fp top = Fp::fromBig(p - Big(1));
    std::vector<Fp> values = {Fp::zero(), Fp::one(), top};
    for (int i = 0; i < 200; ++i)
        values.push_back(s.fp());
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        // Build operands up to four levels of unreduced doubling (below 16p).
        Fp a = values[i], b = values[i + 1];
        // lazySum adds without reducing. a2 = a + p - 1, and three doublings give a16 = 8(a + p -
        // 1), at most 8(2p - 2) = 16p - 16, below 16p. b16 is the same sum written out in full.
        Fp a2 = Fp::lazySum(a, top), a4 = Fp::lazySum(a2, a2), a8 = Fp::lazySum(a4, a4), a16 = Fp::lazySum(a8, a8);
        Fp b16 = Fp::lazySum(Fp::lazySum(Fp::lazySum(Fp::lazySum(b, top), Fp::lazySum(b, top)),
                                         Fp::lazySum(Fp::lazySum(b, top), Fp::lazySum(b, top))),
                             Fp::lazySum(Fp::lazySum(Fp::lazySum(b, top), Fp::lazySum(b, top)),
                                         Fp::lazySum(Fp::lazySum(b, top), Fp::lazySum(b, top))));
        // The expected operands are 8(a + p - 1) reduced with Big, and mulMod forms their product
        // modulo p.
        Big expectA = (a.toBig() + p - Big(1)) * Big(8) % p;
        Big expectB = (b.toBig() + p - Big(1)) * Big(8) % p;
        Big expect = Big::mulMod(expectA, expectB, p);
        ASSERT_EQ((a16 * b16).toBig(), expect) << i;
        ASSERT_EQ(Fp::mulPortable(a16, b16).toBig(), expect) << i;
        // On reduced operands, operator* and square must equal mulPortable exactly, whichever
        // kernel is active.
        ASSERT_EQ(a * b, Fp::mulPortable(a, b)) << i;
        ASSERT_EQ(a.square(), Fp::mulPortable(a, a)) << i;
    }
}

TEST(Tower, VariableTimeInverseAgrees)
{
    Sampler s("vartime inverse");
    Fp24 a = s.fp24();
    // inverseVartime must equal inverse() at Fp24, Fp8 and Fp4.
    EXPECT_EQ(a.inverseVartime(), a.inverse());
    EXPECT_EQ(a * a.inverseVartime(), Fp24::one());
    Fp8 b = s.fp8();
    EXPECT_EQ(b.inverseVartime(), b.inverse());
    Fp4 c = s.fp4();
    EXPECT_EQ(c.inverseVartime(), c.inverse());
}
