#include <gtest/gtest.h>

#include <vector>

#include "pre/bls24/Bls24.h"
#include "pre/bls24/CompressedCyclotomic.h"
#include "pre/bls24/CompressedCyclotomicLanes.h"
#include "pre/bls24/FpKernel.h"

using namespace bls24;

namespace {

const GT& zValue()
{
    static const GT z = pairing(G2::generator(), G1::generator());
    return z;
}

// Elements of the cyclotomic subgroup: powers of Z, and one made by the easy part of the
// final exponentiation from an arbitrary element (not of order r).
std::vector<GT> cyclotomicElements()
{
    std::vector<GT> out = {zValue(), pow(zValue(), Big(0xC0FFEEu)), zValue().conj()};
    Fp24 f = Fp24::fromFp(Fp::fromBig(Big(12345))) + Fp24(Fp8(), Fp8(Fp4(Fp2(Fp::fromU64(7), Fp::fromU64(3)))), Fp8());
    Fp24 t = f.conj() * f.inverseVartime();
    out.push_back(t.frobenius(4) * t);
    return out;
}

} // namespace

TEST(CompressedCyclotomic, SquaringsAgreeWithFullSquarings)
{
    for (const GT& x : cyclotomicElements()) {
        for (int count : {1, 2, 33}) {
            CompressedCyclotomic c(x);
            GT expected = x;
            for (int i = 0; i < count; ++i) {
                c = c.square();
                expected = expected.cyclotomicSquare();
            }
            GT recovered;
            ASSERT_TRUE(CompressedCyclotomic::decompress(&c, &recovered, 1)) << count;
            EXPECT_EQ(recovered, expected) << count;
        }
    }
}

TEST(CompressedCyclotomic, BatchRecoveryMatchesOneByOne)
{
    std::vector<GT> elements = cyclotomicElements();
    std::vector<CompressedCyclotomic> compressed;
    for (const GT& x : elements)
        compressed.emplace_back(x);
    std::vector<GT> recovered(elements.size());
    ASSERT_TRUE(
        CompressedCyclotomic::decompress(compressed.data(), recovered.data(), static_cast<int>(elements.size())));
    EXPECT_EQ(recovered, elements);
    EXPECT_TRUE(CompressedCyclotomic::decompress(compressed.data(), recovered.data(), 0));
}

// 1 has all four kept coefficients zero and cannot be recovered; the batch reports it and
// leaves the output alone, and the final exponentiation then takes the uncompressed path.
TEST(CompressedCyclotomic, UnrecoverableElementIsReported)
{
    std::vector<CompressedCyclotomic> compressed = {CompressedCyclotomic(zValue()), CompressedCyclotomic(GT::one())};
    GT marker = zValue().square();
    std::vector<GT> out(2, marker);
    EXPECT_FALSE(CompressedCyclotomic::decompress(compressed.data(), out.data(), 2));
    EXPECT_EQ(out[0], marker);
    EXPECT_EQ(out[1], marker);

    EXPECT_TRUE(finalExponentiation(Fp24::one()).isOne());
    // An element of a proper subfield vanishes in the easy part: the powers by x all start at 1.
    EXPECT_TRUE(finalExponentiation(Fp24::fromFp(Fp::fromBig(Big(5)))).isOne());
}

// The IFMA kernel's lanes square bit for bit as the scalar code, for cyclotomic elements and
// for arbitrary coefficients (the formula is the same algebra either way), over one step
// and over a run as long as the final exponentiation's.
TEST(CompressedCyclotomic, SquaringsInTheIfmaLanesAgreeBitForBit)
{
    if (!fpKernelAvailable(FpKernel::Ifma))
        GTEST_SKIP() << "this build or processor has no AVX-512 IFMA kernel";
    const std::vector<GT> elements = cyclotomicElements();
    std::vector<Fp24> inputs(elements.begin(), elements.end());
    const Fp minusOne = -Fp::one();
    const Fp4 allMinusOne(Fp2(minusOne, minusOne), Fp2(minusOne, minusOne));
    inputs.push_back(Fp24(Fp8(allMinusOne, allMinusOne), Fp8(allMinusOne, allMinusOne), Fp8(allMinusOne, allMinusOne)));
    inputs.push_back(Fp24());
    for (const Fp24& x : inputs) {
        CompressedCyclotomic scalar(x);
        CompressedCyclotomicLanes lanes(scalar);
        EXPECT_TRUE(lanes.toCompressed() == scalar);
        for (int i = 1; i <= 63; ++i) {
            scalar = scalar.square();
            lanes = lanes.square();
            if (i == 1 || i == 2 || i == 63) {
                ASSERT_TRUE(lanes.toCompressed() == scalar) << "after " << i << " squarings";
            }
        }
    }
}
