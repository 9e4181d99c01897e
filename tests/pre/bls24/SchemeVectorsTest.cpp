#include <gtest/gtest.h>

#include "pre/bls24/Bls24.h"
#include "tests/pre/bls24/TestVectors.h"

using namespace bls24;

TEST(SchemeVectors, GeneratorsAndZ) {
  EXPECT_EQ(toHex(encodeG1(G1::generator())), TestVectors::text("generators.g"));
  EXPECT_EQ(toHex(encodeG2(G2::generator())), TestVectors::text("generators.h"));
  GT z = pairing(G2::generator(), G1::generator());
  EXPECT_EQ(toHex(encodeGT(z, true)), TestVectors::text("generators.Z"));
}
