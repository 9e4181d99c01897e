#include "pre/bls24/Fp4.h"

namespace bls24 {

Fp4 operator*(const Fp4& x, const Fp4& y) {
  Fp2 v0 = x.a * y.a;
  Fp2 v1 = x.b * y.b;
  Fp2 cross = Fp2::lazySum(x.a, x.b) * Fp2::lazySum(y.a, y.b);
  return Fp4(v0 + v1.mulXi(), cross - v0 - v1);
}

Fp4 Fp4::square() const {
  Fp2 v = a * b;
  Fp2 c0 = Fp2::lazySum(a, b) * Fp2::lazySum(a, b.mulXi()) - v - v.mulXi();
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
