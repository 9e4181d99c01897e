#include <gtest/gtest.h>

#include "pre/bls24/Bls24.h"
#include "tests/pre/bls24/ScalarCases.h"

using namespace bls24;

namespace {

Big sampleScalar(const std::string& label, int index)
{
    Csprng rng;
    rng.strongInit(label, static_cast<uint32_t>(index));
    return rng.strongBigrand(curveOrder());
}

// The G1 cofactor (x - 1)^2 / 3 takes g into the order-r subgroup.
G1 orderRPoint()
{
    const Curve& c = Curve::get();
    Big h1 = (c.x - Big(1)) * (c.x - Big(1)) / Big(3);
    return mulPlain(G1::generator(), h1).normalised();
}

} // namespace

TEST(G1Group, GeneratorOrderAndCurveEquation)
{
    const Curve& c = Curve::get();
    const G1& g = G1::generator();
    EXPECT_TRUE(g.isOnCurve());
    EXPECT_EQ(c.n, c.r * ((c.x - Big(1)) * (c.x - Big(1)) / Big(3)));
    EXPECT_TRUE(mulPlain(g, c.n).isInfinity());
    EXPECT_FALSE(mulPlain(g, c.r).isInfinity());
    G1 p = orderRPoint();
    EXPECT_TRUE(p.isOnCurve());
    EXPECT_TRUE(mulPlain(p, c.r).isInfinity());
}

TEST(G1Group, AdditionLaws)
{
    const G1& g = G1::generator();
    G1 twice = g.dbl();
    EXPECT_TRUE(twice.isOnCurve());
    EXPECT_TRUE((g + g).samePoint(twice));
    EXPECT_TRUE((twice + g).samePoint(g + twice));
    EXPECT_TRUE((g + (-g)).isInfinity());
    EXPECT_TRUE((g + G1::infinity()).samePoint(g));
    EXPECT_TRUE((G1::infinity() + g).samePoint(g));
    EXPECT_TRUE(G1::infinity().dbl().isInfinity());
}

// a P + b Q in one pass equals the two textbook products added, for the generator (not of
// order r), order-r points, equal and opposite points and zero scalars.
TEST(G1Group, MulPlainSumEqualsTwoProductsAdded)
{
    const G1& g = G1::generator();
    const G1 p = orderRPoint();
    const Big a = sampleScalar("sum a", 0), b = sampleScalar("sum b", 0);
    const struct {
        const char* what;
        G1 p, q;
        Big a, b;
    } cases[] = {
        {"g and an order-r point", g, p, a, b}, {"scalars of different lengths", p, g, Big(5), b},
        {"the same point", p, p, a, b},         {"opposite points", p, -p, a, a},
        {"a zero scalar", g, p, Big(), b},      {"both zero", g, p, Big(), Big()},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(mulPlainSum(c.p, c.a, c.q, c.b).samePoint(mulPlain(c.p, c.a) + mulPlain(c.q, c.b))) << c.what;
}

// On points of order r the endomorphism split gives exactly k*P.
TEST(G1Group, MulEqualsTextbookOnOrderRPoints)
{
    G1 p = orderRPoint();
    for (int i = 0; i < 3; ++i) {
        Big k = sampleScalar("g1 mul", i);
        G1 q = mul(p, k);
        EXPECT_TRUE(q.isOnCurve());
        EXPECT_TRUE(q.samePoint(mulPlain(p, k))) << i;
    }
    EXPECT_TRUE(mul(p, Big(1)).samePoint(p));
    EXPECT_TRUE(mul(p, Big(5)).samePoint(mulPlain(p, Big(5))));
    EXPECT_TRUE(mul(p, curveOrder()).isInfinity());
    EXPECT_TRUE(mul(p, Big()).isInfinity());
    EXPECT_TRUE(mul(G1::infinity(), Big(3)).isInfinity());
}

// On g (not of order r) the result differs from k*g but shares its order-r component,
// which is all the pairing sees.
TEST(G1Group, MulOnTheGeneratorKeepsTheOrderRComponent)
{
    Big k = sampleScalar("g1 generator", 1);
    G1 c1 = mul(G1::generator(), k);
    EXPECT_TRUE(c1.isOnCurve());
    EXPECT_EQ(c1.form(), G1::Form::General);
    G1 textbook = mulPlain(G1::generator(), k);
    EXPECT_FALSE(c1.samePoint(textbook));
    EXPECT_EQ(pairing(G2::generator(), c1), pairing(G2::generator(), textbook));
}

// The split itself, on g where it is not k*g: mul(g, u0 + u1 x^4) = u0 g + u1 psi(g) with
// psi(x, y) = (beta x, -y). The pair (u1, u0) = (5, 3) has the joint sparse form
// (1, -1), (0, 0), (1, 1) from the least significant digit.
TEST(G1Group, MulSplitsTheScalarAtXToTheFourth)
{
    const Curve& c = Curve::get();
    const G1& g = G1::generator();
    G1 psiG = G1::fromAffine(c.beta * g.X(), -g.Y());
    EXPECT_TRUE(psiG.isOnCurve());
    struct Case {
        uint64_t u0, u1;
    } cases[] = {{3, 5}, {1, 0}, {7, 1}, {1, 1}, {0x1234567, 0x89abcdef}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.u0);
        Big k = Big(cs.u0) + Big(cs.u1) * c.x4;
        G1 expected = mulPlain(g, Big(cs.u0)) + mulPlain(psiG, Big(cs.u1));
        EXPECT_TRUE(mul(g, k).samePoint(expected));
    }
}

TEST(G2Group, GeneratorOrderAndTwistEquation)
{
    const G2& h = G2::generator();
    EXPECT_TRUE(h.isOnCurve());
    EXPECT_TRUE(mulPlain(h, curveOrder()).isInfinity());
    EXPECT_TRUE((h + (-h)).isInfinity());
    EXPECT_EQ(h.dbl(), h + h);
    EXPECT_EQ((h.dbl() + h), (h + h.dbl()));
}

TEST(G2Group, MulEqualsTextbook)
{
    const G2& h = G2::generator();
    struct Case {
        const char* what;
        Big k;
    } cases[] = {
        {"zero", Big()},
        {"one", Big(1)},
        {"fifteen", Big(15)},
        {"sixteen", Big(16)},
        {"r - 1", curveOrder() - Big(1)},
        {"random a", sampleScalar("g2 mul", 1)},
        {"random b", sampleScalar("g2 mul", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        G2 got = mul(h, c.k);
        EXPECT_TRUE(got.isOnCurve());
        EXPECT_EQ(got, mulPlain(h, c.k));
    }
    EXPECT_TRUE(mul(h, curveOrder()).isInfinity());
    EXPECT_EQ(mul(h, curveOrder() + Big(2)), h.dbl());
    EXPECT_EQ(mul(h, (Big(1) << 600) + Big(3)), mulPlain(h, (Big(1) << 600) + Big(3)));
    EXPECT_TRUE(mul(G2::infinity(), Big(7)).isInfinity());
}

// The windowed multiplication against double-and-add, on the generator and on another point
// of order r, over the edge scalars of the odd recoding and seeded random ones.
TEST(G2Group, WindowedMulMatchesDoubleAndAdd)
{
    const G2& h = G2::generator();
    const G2 points[] = {h, mulPlain(h, sampleScalar("g2 windows point", 0))};
    const std::vector<scalarcases::Case> cases = scalarcases::edgeAndRandomScalars("g2 windows", 8);
    for (const G2& q : points) {
        for (const scalarcases::Case& c : cases) {
            SCOPED_TRACE(c.what);
            G2 got = mul(q, c.k);
            EXPECT_TRUE(got.isOnCurve());
            EXPECT_EQ(got, mulPlain(q, c.k % curveOrder()));
        }
    }
}

TEST(G2Group, PsiIsMultiplicationByX)
{
    const G2& h = G2::generator();
    G2 q = mul(h, sampleScalar("psi", 0));
    EXPECT_EQ(h.psi(), mulPlain(h, Curve::get().x));
    EXPECT_EQ(q.psi(), mulPlain(q, Curve::get().x));
    EXPECT_TRUE(h.psi().isOnCurve());
}
