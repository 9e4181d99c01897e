#include "pre/bls24/CompressedCyclotomicLanes.h"

#include "pre/bls24/LaneVector.h"

namespace bls24 {

namespace {

using lanes::LaneVector;

// The lanes hold four Fp2 values, u + v i in lanes 2s (u) and 2s + 1 (v) of slot s; an Fp4
// a + b s is two slots (a, b), an Fp8 A + B t four (A.a, A.b, B.a, B.b).
BLS24_IFMA inline __m512i slots(int s0, int s1, int s2, int s3) {
  return _mm512_set_epi64(2 * s3 + 1, 2 * s3, 2 * s2 + 1, 2 * s2, 2 * s1 + 1, 2 * s1, 2 * s0 + 1, 2 * s0);
}
constexpr __mmask8 slot(int s) { return static_cast<__mmask8>(3u << (2 * s)); }
constexpr __mmask8 kOddLanes = 0xAA;

// u and v of each slot in both of its lanes (in-lane shuffles, cheaper than permutes; the
// masked forms for the reason given at carryOf).
BLS24_IFMA inline LaneVector realParts(const LaneVector& z) {
  LaneVector out;
  for (int k = 0; k < lanes::L; ++k) out.limbs[k] = _mm512_maskz_unpacklo_epi64(0xFF, z.limbs[k], z.limbs[k]);
  return out;
}
BLS24_IFMA inline LaneVector imaginaryParts(const LaneVector& z) {
  LaneVector out;
  for (int k = 0; k < lanes::L; ++k) out.limbs[k] = _mm512_maskz_unpackhi_epi64(0xFF, z.limbs[k], z.limbs[k]);
  return out;
}

// xi z = (u - v) + (u + v) i in every slot (xi = 1 + i); loose.
BLS24_IFMA inline LaneVector timesXi(const LaneVector& z) {
  const LaneVector u = realParts(z), v = imaginaryParts(z);
  return lanes::blend(kOddLanes, u - v, u + v);
}

// The four Fp2 squares (u + v)(u - v) + 2uv i, as one eight-lane product: normalised, below 2p.
BLS24_IFMA inline LaneVector fp2Squares(const LaneVector& z) {
  const LaneVector u = realParts(z), v = imaginaryParts(z);
  const LaneVector left = u + lanes::blend(kOddLanes, v, u);   // u + v | 2u
  const LaneVector right = lanes::blend(kOddLanes, u - v, v);  // u - v | v
  return lanes::normalised(left) * lanes::normalised(right);
}

// For the Fp8 x = A + B t in x: the Fp2 values whose squares make up x^2 besides x's own
// four coefficients z1, z2 (of A) and z4, z5 (of B): [z1 + z2, z4 + z5, z1 + z4, z2 + z5]
// in `sums`, and z1 + z2 + z4 + z5 in slot 0 of `total`.
struct SquareOperands {
  LaneVector sums, total;
};
BLS24_IFMA inline SquareOperands squareOperands(const LaneVector& x) {
  const LaneVector inA = x + lanes::permute(x, slots(1, 0, 3, 2));       // z1 + z2, ., z4 + z5, .
  const LaneVector acrossAB = x + lanes::permute(x, slots(2, 3, 0, 1));  // z1 + z4, z2 + z5, ., .
  return {lanes::permute2(inA, slots(0, 2, 4, 5), acrossAB), acrossAB + lanes::permute(acrossAB, slots(1, 0, 3, 2))};
}

// (A + B t)^2 = P + T t, laid [P.a, P.b, T.a, T.b] (loose, below 18p in magnitude), from the
// squares own = [z1^2, z2^2, z4^2, z5^2], sums = the squares of SquareOperands::sums and the
// square of the total in slot 3 of `total`. With C = A + B:
//   A^2 = (z1^2 + xi z2^2) + ((z1 + z2)^2 - z1^2 - z2^2) s, B^2 and C^2 alike,
//   P = A^2 + s B^2 = (A^2.a + xi B^2.b) + (A^2.b + B^2.a) s,  T = C^2 - A^2 - B^2.
BLS24_IFMA LaneVector fp8Square(const LaneVector& own, const LaneVector& sums, const LaneVector& total) {
  const LaneVector ownSwapped = lanes::permute(own, slots(1, 0, 3, 2));
  const LaneVector realAB = own + timesXi(ownSwapped);  // A^2.a, ., B^2.a, .
  const LaneVector ownPairs = own + ownSwapped;         // z1^2 + z2^2, ., z4^2 + z5^2, .
  const LaneVector imagAB =
      lanes::permute(sums, slots(0, 0, 1, 1)) - lanes::permute(ownPairs, slots(0, 0, 2, 2));  // ., A^2.b, ., B^2.b
  const LaneVector ab = lanes::blend(slot(1) | slot(3), realAB, imagAB);
  const LaneVector sumsSwapped = lanes::permute(sums, slots(0, 1, 3, 2));
  const LaneVector realC = sums + timesXi(sumsSwapped);                                    // ., ., C^2.a, .
  const LaneVector imagC = total - lanes::permute(sums + sumsSwapped, slots(0, 0, 0, 2));  // ., ., ., C^2.b
  const LaneVector cc = lanes::blend(slot(3), realC, imagC);
  const LaneVector p =
      lanes::permute(ab, slots(0, 1, 0, 0)) +
      lanes::blend(slot(0), lanes::permute(ab, slots(0, 2, 0, 0)), lanes::permute(timesXi(ab), slots(3, 0, 0, 0)));
  const LaneVector t = cc - lanes::permute(ab, slots(0, 0, 0, 1)) - lanes::permute(ab, slots(0, 0, 2, 3));
  return lanes::blend(slot(2) | slot(3), p, t);
}

// 3 w + 2 g on the slots in `plus` and 3 w - 2 g on the others, brought below 2p.
BLS24_IFMA inline LaneVector nextCoefficients(const LaneVector& w, const LaneVector& g, __mmask8 plus) {
  const LaneVector twice = g + g;
  LaneVector zero;
  for (__m512i& limb : zero.limbs) limb = _mm512_setzero_si512();
  return lanes::reduced(lanes::normalised(w + w + w + lanes::blend(plus, zero - twice, twice)));
}

}  // namespace

BLS24_IFMA CompressedCyclotomicLanes::CompressedCyclotomicLanes(const CompressedCyclotomic& x) {
  auto load = [](const Fp4& first, const Fp4& second) {
    const Fp in[FpLanes::kLanes] = {first.a.a,  first.a.b,  first.b.a,  first.b.b,
                                    second.a.a, second.a.b, second.b.a, second.b.b};
    return FpLanes::load(in);
  };
  g14 = load(x.g1, x.g4);
  g25 = load(x.g2, x.g5);
}

BLS24_IFMA CompressedCyclotomicLanes CompressedCyclotomicLanes::square() const {
  // The Granger-Scott square's W, W^2, W^4 and W^5 parts (CompressedCyclotomic::square):
  // sq14 = (g1 + g4 t)^2 and sq25 = (g2 + g5 t)^2 in Fp8, then
  //   g1' = 3 s sq25.b + 2 g1,  g4' = 3 sq25.a - 2 g4,  g2' = 3 sq14.a - 2 g2,  g5' = 3 sq14.b + 2 g5.
  const LaneVector x = lanes::fromLanes(g14), y = lanes::fromLanes(g25);
  const SquareOperands ox = squareOperands(x), oy = squareOperands(y);
  // The five eight-lane products: the two elements' own coefficients, their sums, and the
  // two totals side by side.
  const LaneVector ownX = fp2Squares(x), ownY = fp2Squares(y);
  const LaneVector sumsX = fp2Squares(ox.sums), sumsY = fp2Squares(oy.sums);
  const LaneVector totals = fp2Squares(lanes::permute2(ox.total, slots(0, 4, 0, 4), oy.total));
  const LaneVector sq14 = fp8Square(ownX, sumsX, lanes::permute(totals, slots(0, 0, 0, 0)));
  const LaneVector sq25 = fp8Square(ownY, sumsY, lanes::permute(totals, slots(1, 1, 1, 1)));
  // s sq25.b = xi sq25.b.b + sq25.b.a s, then sq25.a, for (g1, g4); sq14 as it is for (g2, g5).
  const LaneVector w14 =
      lanes::blend(slot(0), lanes::permute(sq25, slots(0, 2, 0, 1)), lanes::permute(timesXi(sq25), slots(3, 0, 0, 0)));
  return CompressedCyclotomicLanes(lanes::toLanes(nextCoefficients(w14, x, slot(0) | slot(1))),
                                   lanes::toLanes(nextCoefficients(sq14, y, slot(2) | slot(3))));
}

CompressedCyclotomic CompressedCyclotomicLanes::toCompressed() const {
  Fp first[FpLanes::kLanes], second[FpLanes::kLanes];
  g14.store(first);
  g25.store(second);
  auto fp4 = [](const Fp* c) { return Fp4(Fp2(c[0], c[1]), Fp2(c[2], c[3])); };
  return CompressedCyclotomic(fp4(first), fp4(second), fp4(first + 4), fp4(second + 4));
}

}  // namespace bls24
