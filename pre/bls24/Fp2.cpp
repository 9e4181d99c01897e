#include "pre/bls24/Fp2.h"

namespace bls24 {

Fp2 operator*(const Fp2& x, const Fp2& y) {
  Fp ac = x.a * y.a;
  Fp bd = x.b * y.b;
  // Operands may be unreduced sums (below 8p): the sums below stay under 16p.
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
