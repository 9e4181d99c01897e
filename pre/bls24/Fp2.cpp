#include "pre/bls24/Fp2.h"

namespace bls24 {

Fp2Wide Fp2Wide::product(const Fp2& x, const Fp2& y) {
  // Karatsuba, unreduced. Operands may be unreduced sums (below 8p): the sums below stay
  // under 16p. With U = p 2^634 > 32 p^2 the products ac and bd are below 64 p^2 < 2U and the
  // cross product below 256 p^2 < 8U, so with offsets 2U and 4U the results stay below 12U
  // without range corrections.
  const FpWide ac = FpWide::product(x.a, y.a);
  const FpWide bd = FpWide::product(x.b, y.b);
  const FpWide cross = FpWide::product(Fp::lazySum(x.a, x.b), Fp::lazySum(y.a, y.b));
  return {FpWide::differencePlus<1>(ac, bd), FpWide::differencePlus<2>(cross, FpWide::sumUnchecked(ac, bd))};
}

Fp2Wide Fp2Wide::square(const Fp2& x) {
  // (a + b i)^2 = (a + b)(a - b) + 2ab i; the factors stay below 2p.
  return {FpWide::product(Fp::lazySum(x.a, x.b), x.a - x.b), FpWide::product(Fp::lazySum(x.a, x.a), x.b)};
}

Fp2 operator*(const Fp2& x, const Fp2& y) { return Fp2Wide::product(x, y).reduce(); }

Fp2 Fp2::mulSimple(const Fp2& x, const Fp2& y) {
  Fp ac = x.a * y.a;
  Fp bd = x.b * y.b;
  Fp cross = Fp::lazySum(x.a, x.b) * Fp::lazySum(y.a, y.b);
  return Fp2(ac - bd, cross - ac - bd);
}

Fp2 Fp2::square() const {
  Fp ab = a * b;
  return Fp2(Fp::lazySum(a, b) * (a - b), ab.dbl());
}

Fp2 Fp2::inverse() const {
  Fp n = (a.square() + b.square()).inverse();
  return Fp2(a * n, -(b * n));
}

Fp2 Fp2::inverseVartime() const {
  Fp n = (a.square() + b.square()).inverseVartime();
  return Fp2(a * n, -(b * n));
}

Fp2 Fp2::pow(const Big& e) const {
  Fp2 acc = one();
  for (int i = e.bitLength() - 1; i >= 0; --i) {
    acc = acc.square();
    if (e.bit(i)) acc = acc * *this;
  }
  return acc;
}

}  // namespace bls24
