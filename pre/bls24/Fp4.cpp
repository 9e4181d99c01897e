#include "pre/bls24/Fp4.h"

namespace bls24 {

// Both reduce once per Fp coefficient: the Fp2 products are combined unreduced.
Fp4Wide Fp4Wide::product(const Fp4& x, const Fp4& y) {
  // Every coefficient of the three Fp2 products is below 12U (U = p 2^634, see
  // Fp2Wide::product), so with offsets 16U and 32U the results stay below 44U < p 2^640
  // without range corrections.
  const Fp2Wide v0 = Fp2Wide::product(x.a, y.a);
  const Fp2Wide v1 = Fp2Wide::product(x.b, y.b);
  const Fp2Wide cross = Fp2Wide::product(Fp2::lazySum(x.a, x.b), Fp2::lazySum(y.a, y.b));
  // v0 + xi v1 with xi v1 = (v1.a - v1.b) + (v1.a + v1.b) i.
  const FpWide c0a = FpWide::sumUnchecked(v0.a, FpWide::differencePlus<4>(v1.a, v1.b));
  const FpWide c0b = FpWide::sumUnchecked(v0.b, FpWide::sumUnchecked(v1.a, v1.b));
  return {{c0a, c0b}, Fp2Wide::differencePlus<5>(cross, Fp2Wide::sumUnchecked(v0, v1))};
}

Fp4Wide Fp4Wide::square(const Fp4& x) {
  // (a + b s)^2 = (a^2 + xi b^2) + ((a + b)^2 - a^2 - b^2) s from three Fp2 squarings, which
  // cost as many products as two Fp2 products but need fewer double-width sums. With U =
  // p 2^634 the bounds are known, so the sums skip the range correction: each squaring's
  // coefficients are below 2p^2 < U / 16, so every result below is under 2U.
  const Fp2Wide aa = Fp2Wide::square(x.a);
  const Fp2Wide bb = Fp2Wide::square(x.b);
  const Fp2Wide sum = Fp2Wide::square(x.a + x.b);
  // xi bb = (bb.a - bb.b) + (bb.a + bb.b) i.
  const FpWide c0a = FpWide::sumUnchecked(aa.a, FpWide::differencePlus<0>(bb.a, bb.b));
  const FpWide c0b = FpWide::sumUnchecked(aa.b, FpWide::sumUnchecked(bb.a, bb.b));
  return {{c0a, c0b}, Fp2Wide::differencePlus<0>(sum, Fp2Wide::sumUnchecked(aa, bb))};
}

Fp4 operator*(const Fp4& x, const Fp4& y) { return Fp4Wide::product(x, y).reduce(); }

Fp4 Fp4::square() const { return Fp4Wide::square(*this).reduce(); }

Fp4 Fp4::mulSimple(const Fp4& x, const Fp4& y) {
  Fp2 v0 = Fp2::mulSimple(x.a, y.a);
  Fp2 v1 = Fp2::mulSimple(x.b, y.b);
  Fp2 cross = Fp2::mulSimple(Fp2::lazySum(x.a, x.b), Fp2::lazySum(y.a, y.b));
  return Fp4(v0 + v1.mulXi(), cross - v0 - v1);
}

Fp4 Fp4::squareSimple(const Fp4& x) {
  Fp2 v = Fp2::mulSimple(x.a, x.b);
  Fp2 c0 = Fp2::mulSimple(Fp2::lazySum(x.a, x.b), Fp2::lazySum(x.a, x.b.mulXi())) - v - v.mulXi();
  return Fp4(c0, v.dbl());
}

Fp4 Fp4::inverse() const {
  Fp2 n = (a.square() - b.square().mulXi()).inverse();
  return Fp4(a * n, -(b * n));
}

Fp4 Fp4::inverseVartime() const {
  Fp2 n = (a.square() - b.square().mulXi()).inverseVartime();
  return Fp4(a * n, -(b * n));
}

}  // namespace bls24
