#include "pre/bls24/Fp8.h"

namespace bls24 {

// Both reduce once per Fp coefficient: the Fp4 products are combined unreduced.
Fp8Wide Fp8Wide::product(const Fp8& x, const Fp8& y) {
  Fp4Wide v0 = Fp4Wide::product(x.a, y.a);
  Fp4Wide v1 = Fp4Wide::product(x.b, y.b);
  Fp4Wide cross = Fp4Wide::product(Fp4::lazySum(x.a, x.b), Fp4::lazySum(y.a, y.b));
  return {v0 + v1.mulS(), cross - v0 - v1};
}

Fp8Wide Fp8Wide::square(const Fp8& x) {
  // (a + b t)^2 = (a^2 + s b^2) + ((a + b)^2 - a^2 - b^2) t from three Fp4 squarings (see
  // Fp4Wide::square): the same eighteen products as two Fp4 products, fewer sums. The
  // squarings' coefficients are below 2U (U = p 2^634), so with offsets 2U and 4U for the
  // differences every result is below 6U < p 2^640 without range corrections.
  const Fp4Wide aa = Fp4Wide::square(x.a);
  const Fp4Wide bb = Fp4Wide::square(x.b);
  const Fp4Wide sum = Fp4Wide::square(x.a + x.b);
  // sum - aa - bb, each coefficient offset by 4U > aa + bb.
  auto cross = [](const Fp2Wide& w, const Fp2Wide& u, const Fp2Wide& v) {
    return Fp2Wide::differencePlus<2>(w, Fp2Wide::sumUnchecked(u, v));
  };
  // s bb = xi bb.b + bb.a s, with xi bb.b = (bb.b.a - bb.b.b) + (bb.b.a + bb.b.b) i.
  const Fp2Wide xiB{FpWide::differencePlus<1>(bb.b.a, bb.b.b), FpWide::sumUnchecked(bb.b.a, bb.b.b)};
  return {{Fp2Wide::sumUnchecked(aa.a, xiB), Fp2Wide::sumUnchecked(aa.b, bb.a)},
          {cross(sum.a, aa.a, bb.a), cross(sum.b, aa.b, bb.b)}};
}

Fp8 operator*(const Fp8& x, const Fp8& y) { return Fp8Wide::product(x, y).reduce(); }

Fp8 Fp8::square() const { return Fp8Wide::square(*this).reduce(); }

Fp8 Fp8::mulSimple(const Fp8& x, const Fp8& y) {
  Fp4 v0 = Fp4::mulSimple(x.a, y.a);
  Fp4 v1 = Fp4::mulSimple(x.b, y.b);
  Fp4 cross = Fp4::mulSimple(Fp4::lazySum(x.a, x.b), Fp4::lazySum(y.a, y.b));
  return Fp8(v0 + v1.mulS(), cross - v0 - v1);
}

Fp8 Fp8::squareSimple(const Fp8& x) {
  Fp4 v = Fp4::mulSimple(x.a, x.b);
  Fp4 c0 = Fp4::mulSimple(Fp4::lazySum(x.a, x.b), Fp4::lazySum(x.a, x.b.mulS())) - v - v.mulS();
  return Fp8(c0, v.dbl());
}

Fp8 Fp8::inverse() const {
  Fp4 n = (a.square() - b.square().mulS()).inverse();
  return Fp8(a * n, -(b * n));
}

Fp8 Fp8::inverseVartime() const {
  Fp4 n = (a.square() - b.square().mulS()).inverseVartime();
  return Fp8(a * n, -(b * n));
}

}  // namespace bls24
